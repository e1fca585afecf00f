// What marovin-batch writes: one table, one row per output. A new output is one row: its
// option, its line in --help, and the function that makes the file's bytes from the
// finished run.
#pragma once

#include "batch/options.hpp"
#include "batch/sweeps.hpp"
#include "field/grids.hpp"

#include <QByteArray>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marovin {

// Everything an output is made from.
struct finished_run {
    const batch_options& options;
    // After the sweeps, with the field strength calculated.
    const grids& g;
    const sweep_result& sweeps;
    std::uint64_t seed = 0;
};

struct batch_output {
    // The long option, without "--"; its value is the file, called FILE in --help.
    const char* option;
    // Its line in --help.
    const char* help;
    // The file's bytes.
    QByteArray (*contents)(const finished_run& run);
};

// Every output, in the order --help lists them and they are written.
std::span<const batch_output> batch_outputs();

// The row of `option` (without "--"), or null.
const batch_output* find_output(std::string_view option);

// The shortest text that reads back as the same double, with a period whatever the
// locale ("0.1", "-255", "1e-17").
std::string shortest_text(double value);

// Header "x,y,potential,field_strength", then one line per cell, x outer, y inner.
std::string grid_csv_text(const grids& g);

} // namespace marovin
