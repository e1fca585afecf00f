// SPDX-License-Identifier: MIT
// What marovin-batch writes: one table, one row per output. A new output is one row: its
// option, its line in --help, and the function that makes the file's bytes from the
// finished run.
#pragma once

#include "batch/options.hpp"
#include "batch/sweeps.hpp"
#include "field/grids.hpp"
#include "solve/multigrid.hpp"

#include "files/write.hpp"
#include "physics/conductor_report.hpp" // shortest_text

#include <QByteArray>
#include <QImage>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marovin {

class run_physics; // batch/physics_outputs.hpp

// Everything an output is made from.
struct finished_run {
    const batch_options& options;
    // After the sweeps, with the field strength calculated.
    const grids& g;
    const sweep_result& sweeps;
    std::uint64_t seed = 0;
    // The physics of the grids, worked out as the outputs ask for it.
    run_physics* physics = nullptr;
    // The permittivity of every cell (x * height + y), empty without dielectrics.
    const std::vector<double>* permittivity = nullptr;
    // How long the sweeps or the solve took, in seconds.
    double seconds = 0;
    // The solver's report when the run solved instead of sweeping.
    const solve::report* solved = nullptr;
    // The loss tangent of every cell (x * height + y), empty without --loss-tangent.
    const std::vector<double>* loss_tangent = nullptr;
};

struct batch_output {
    // The long option, without "--"; its value is the file, called FILE in --help.
    const char* option;
    // Its line in --help.
    const char* help;
    // The file's bytes. Throws output_failure when they cannot be made.
    QByteArray (*contents)(const finished_run& run);
    // For a file that may be too large to hold in memory: its bytes made piece by piece
    // while it is written, instead of `contents`. Null: `contents` is used.
    void (*write)(const finished_run& run, const byte_sink& sink) = nullptr;
};

// Why an output's bytes could not be made (a picture the PNG encoder refuses): the run
// writes no file and names the output's file with this reason.
struct output_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every output, in the order --help lists them and they are written.
std::span<const batch_output> batch_outputs();

// The row of `option` (without "--"), or null.
const batch_output* find_output(std::string_view option);

// The tolerance a solve used, relative to the largest |potential| of a fixed cell (1 when
// all are 0): the one asked for, or the attainable floor when the one asked for was below
// it (solve::report::tolerance_below_floor: rounding puts it out of reach).
double tolerance_used(const batch_options& options, const solve::report& solved,
                      const grids& g);

// Header "x,y,potential,field_strength,ex,ey", then one line per cell, x outer, y inner:
// potentials in colour steps, fields in colour steps per cell. With a volt scale a column
// potential_V follows, with a cell size too field_strength_V_per_m,ex_V_per_m,ey_V_per_m,
// and with permittivities (one per cell, x * 200 + y) an epsilon column last. In an
// axisymmetric run the components are E_r and E_z, named er, ez (er_V_per_m, ez_V_per_m).
struct grid_units {
    std::optional<double> volt_scale;
    std::optional<double> cell_size;
    const std::vector<double>* permittivity = nullptr;
    bool axisymmetric = false;
};
std::string grid_csv_text(const grids& g, const grid_units& units = {});
// The same text given to `sink` a column of cells at a time, so that a large grid's CSV
// (1.3 GB at 4000 x 4000) is never held whole; stops when the sink says false.
void write_grid_csv(const grids& g, const grid_units& units,
                    const std::function<bool(std::string_view)>& sink);

// The PNG file of a picture the program painted, at a fixed resolution. Throws
// output_failure when the picture cannot be encoded.
QByteArray png_file(QImage image);
// A text's bytes as they are, for a file.
QByteArray text_bytes(const std::string& text);
// A square matrix as the CSV files write it: "# TITLE", "id,1,2,...", then for each i from 1
// the row "i,value(i, 1),value(i, 2),..." (shortest_text), each line ending in '\n'.
std::string matrix_csv(const std::string& title, int size, const std::function<double(int, int)>& value);

} // namespace marovin
