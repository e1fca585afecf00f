// SPDX-License-Identifier: MIT
// The command line of marovin-batch: what to load, how to seed, how long to sweep and
// which files to write.
#pragma once

#include "batch/edge_options.hpp"
#include "solve/multigrid.hpp"
#include "batch/exit_status.hpp"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace marovin {

struct batch_output; // a row of the outputs' table, batch/outputs.hpp

inline constexpr std::uint64_t default_cycles = 1000;
// --map-scale at most: a 200 x 200 map becomes 4000 x 4000 pixels.
inline constexpr int max_map_scale = 20;
// Enough for a 200 x 200 grid relaxed from random potentials to settle below 1e-6.
inline constexpr std::uint64_t default_max_cycles = 100000;
inline constexpr double default_tolerance = 1e-12;
// --threads takes 1 .. this.
inline constexpr int max_threads = 4096;
// --dielectric EPS at most. Every permittivity is at least 1 (white is 1), so this is also
// the largest contrast within a picture. The solver's single-precision V-cycle carries
// contrasts up to about 1e30 and fails beyond (docs/solver.md, "Limits": at 1e35 the
// microstrip example no longer converges); the harmonic mean of two faces, 2ab / (a + b),
// overflows near 1e154 and the sweeps then turn potentials into NaN.
inline constexpr double max_permittivity = 1e30;
// The largest magnitude an output multiplies by --volt-scale or divides by --cell-size, so
// that values in V, V/m and C/m stay finite (batch/options.cpp checks the products):
// potentials are at most 255 colour steps, field strengths at most 255 sqrt(2) and their
// components 255 steps per cell, so 512 covers them; a charge is at most the largest
// permittivity times the flux of 4 faces of at most 510 steps each, over at most 2^32 cells.
inline constexpr double max_output_steps = 512;
inline constexpr double max_charge_eps0_steps = max_permittivity * 2040 * 4294967296.0;

// One file to write: which output, and where.
struct requested_output {
    const batch_output* kind = nullptr;
    std::filesystem::path file;
};

// Cells of exactly `colour` in the picture are free cells of relative permittivity `epsilon`.
struct dielectric {
    std::int32_t colour = 0; // R + 256 G + 65536 B, as field/grids.hpp's colour_value
    double epsilon = 1;
};

// Transmission lines (--line-parameters, batch/line_outputs.hpp). ----------------------
// --refine K at most: each cell a K x K block (physics/refine.hpp); --extrapolate solves at
// up to 4K.
inline constexpr int max_refine = 16;

// Cells of a dielectric colour carry a loss tangent: eps becomes eps (1 - j tan_delta).
struct loss_tangent {
    std::int32_t colour = 0; // as dielectric::colour
    double tangent = 0;
};

struct line_options {
    // --refine K: the line parameters from the refined grid of the picture (its cells each a
    // K x K block, the conductors' surfaces on their pixels' edges); none: the run's grid.
    // With --axisymmetric (no line parameters) the capacitance matrix is refined instead
    // (batch/line_outputs.hpp's refined_capacitance_source()).
    std::optional<int> refine;
    // --extrapolate: solved at K, 2K and 4K (K from --refine, else 1) and extrapolated.
    bool extrapolate = false;
    std::vector<loss_tangent> loss_tangents;
    std::optional<double> frequency; // Hz, with the loss tangents
    // The factors the line parameters are solved at: none (the run's grid), K, or K, 2K, 4K.
    std::vector<int> factors() const
    {
        if (!refine && !extrapolate) return {};
        const int k = refine.value_or(1);
        return extrapolate ? std::vector<int>{k, 2 * k, 4 * k} : std::vector<int>{k};
    }
};
// --------------------------------------------------------------------------------------

struct batch_options {
    std::filesystem::path picture;
    // Without one, the time of day.
    std::optional<std::uint64_t> seed;
    std::uint64_t cycles = default_cycles;
    // Sweep until the potentials are within this of the converged solution in every cell, by
    // the rigorous bound of solve::sweep_error_bound (batch/converge.hpp), at most
    // max_cycles sweeps.
    std::optional<double> until;
    std::uint64_t max_cycles = default_max_cycles;
    // The files to write, each to its own file, in the order of the outputs' table.
    std::vector<requested_output> outputs;
    // The equipotential map's "Number:" and "Bandwidth:" values.
    double number = 10;
    double bandwidth = 10;
    // The converged solution by the multigrid solver instead of sweeps, to `tolerance`
    // relative to the largest electrode potential.
    bool solve = false;
    double tolerance = default_tolerance;
    // --threads N: the threads each converged solve runs on (solve::options::threads; the
    // results have the same bits for any number). 0: not given, which is the machine's
    // cores for a run of its own (solve_threads()) and 1 for a line of --jobs, whose runs
    // are the ones side by side.
    int threads = 0;
    int solve_threads() const;
    // The grid takes the picture's size instead of the window's 200 x 200.
    bool native_size = false;
    // The size of a cell in metres and the volts of one colour step, for results in SI units.
    std::optional<double> cell_size;
    std::optional<double> volt_scale;
    // Every map is enlarged this many times (nearest neighbour).
    int map_scale = 1;
    // Picture colours that are dielectrics, in the order given.
    std::vector<dielectric> dielectrics;
    // --summary -: the summary as JSON on stdout instead of the text summary.
    bool summary_to_stdout = false;
    // What lies beyond each side of the picture (--edge): all grounded unless given.
    solve::edge_sides edges{};
    // Colours whose regions are floating conductors (--floating), in the order given.
    std::vector<floating_colour> floating;
    // Transmission lines: --refine, --extrapolate, --loss-tangent, --frequency.
    line_options lines;
    // The far ring of open edges floats (no grounded side): the conductors' charges sum to 0
    // and the potential far away is solved for. Never in an axisymmetric run, whose far ring
    // is held at 0.
    bool far_floats() const
    {
        return edges.any(solve::edge_kind::open) && !edges.any(solve::edge_kind::grounded) &&
               !axisymmetric;
    }

    // ---- Bodies of revolution (--axisymmetric) ----
    // The picture is the section (r, z) of a body of revolution (solve/axisymmetric.hpp): the
    // left face of column 0 is the axis, x is r, y is z. `edges.left` is then a mirror (the
    // axis: no flux crosses it), which --edge cannot name; charges and capacitances are in
    // coulombs and eps0 m, pF (not per metre).
    bool axisymmetric = false;
    // The cell size an axisymmetric run's charges and capacitances are given with: --cell-size,
    // or 1 m without it (lengths in cells).
    double length_unit() const { return cell_size.value_or(1.0); }
};

// Many runs from one manifest (batch/jobs.hpp): "--jobs MANIFEST [-j N] [--line K]".
struct jobs_options {
    std::filesystem::path manifest;
    // Runs at once; at least 1.
    unsigned parallel = 1;
    // Only this line of the manifest (counted from 1); a blank or comment line runs nothing.
    std::optional<std::size_t> line;
};

struct parsed_command_line {
    enum class action { run, jobs, help, version, usage_error };
    action what = action::usage_error;
    batch_options options; // action::run
    jobs_options jobs;     // action::jobs
    // The text for action::help and action::version, the reason for action::usage_error.
    QString text;
};

// Reads the arguments, program name first, as argument_texts (files/paths.hpp) gives them:
// file names keep the bytes the user gave, UTF-8 or not.
parsed_command_line parse_command_line(const QStringList& arguments);

// A whole decimal number without sign, blanks or anything after it; none for anything else.
std::optional<std::uint64_t> whole_number(const QString& text);

// A colour named on the command line, "#RRGGBB": its value as the pictures' pixels are read
// (r + 256 g + 65536 b), or none when the text is not '#' and six hexadecimal digits.
std::optional<std::int32_t> colour_of(const QString& text);
// What a colour means in a picture already: the options that give colours a meaning of
// their own (dielectrics, floating conductors) cannot take white or pure red or blue.
enum class colour_meaning { none, free_space, electrode };
colour_meaning meaning_of(std::int32_t colour);

// A decimal number with nothing before or after it (std::from_chars' form, no blanks);
// none for anything else, infinities and NaN included.
std::optional<double> decimal_number(const QString& text);

// An option that gives a painted colour a meaning and a number, "#RRGGBB=NUMBER" (or just
// "#RRGGBB" when the number may be left out): the colour, which must not already mean
// something (white, pure red, pure blue), and the text after "=", if any, for the caller
// to read by its own rule (decimal_number and the option's range). `number_name` names the
// number in messages ("permittivity"), `example` shows the form ("#00FF00=4.5"). On a
// fault returns none and sets *reason.
struct material_colour {
    std::int32_t colour = 0;
    std::optional<QString> number; // none when the text had no "="
};
std::optional<material_colour> material_colour_value(const QString& text, const QString& number_name,
                                                     bool number_needed, const QString& example,
                                                     QString* reason);

} // namespace marovin
