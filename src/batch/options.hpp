// The command line of marovin-batch: what to load, how to seed, how long to sweep and
// which files to write.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace marovin {

// Exit statuses, also listed in --help.
inline constexpr int exit_success = 0;
inline constexpr int exit_input_output = 1;  // unreadable picture or unwritable output
inline constexpr int exit_usage = 2;         // bad option, value or combination
inline constexpr int exit_not_converged = 3; // --until bound not met within --max-cycles

inline constexpr std::uint64_t default_cycles = 1000;
// Enough for a 200 x 200 grid relaxed from random potentials to settle below 1e-6.
inline constexpr std::uint64_t default_max_cycles = 100000;

struct batch_options {
    QString picture;
    // Without one, the time of day.
    std::optional<std::uint64_t> seed;
    std::uint64_t cycles = default_cycles;
    // Sweep until the largest change in one sweep is below this, at most max_cycles times.
    std::optional<double> until;
    std::uint64_t max_cycles = default_max_cycles;
    // The outputs; an empty path is not written.
    QString export_file;
    QString grid_file;
    QString voltage_map_file;
    QString field_map_file;
    QString equipotentials_file;
    QString cross_section_plot_file;
    // The equipotential map's "Number:" and "Bandwidth:" values.
    double number = 10;
    double bandwidth = 10;
};

struct parsed_command_line {
    enum class action { run, help, version, usage_error };
    action what = action::usage_error;
    batch_options options;
    // The text for action::help and action::version, the reason for action::usage_error.
    QString text;
};

// Reads the arguments, program name first.
parsed_command_line parse_command_line(const QStringList& arguments);

} // namespace marovin
