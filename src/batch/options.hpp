// The command line of marovin-batch: what to load, how to seed, how long to sweep and
// which files to write.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace marovin {

struct batch_output; // a row of the outputs' table, batch/outputs.hpp

// Exit statuses, also listed in --help.
inline constexpr int exit_success = 0;
inline constexpr int exit_input_output = 1;  // unreadable picture or unwritable output
inline constexpr int exit_usage = 2;         // bad option, value or combination
inline constexpr int exit_not_converged = 3; // --until bound not met within --max-cycles
inline constexpr int exit_interrupted = 130;  // stopped by SIGINT or SIGTERM (128 + SIGINT)

inline constexpr std::uint64_t default_cycles = 1000;
// Enough for a 200 x 200 grid relaxed from random potentials to settle below 1e-6.
inline constexpr std::uint64_t default_max_cycles = 100000;

// One file to write: which output, and where.
struct requested_output {
    const batch_output* kind = nullptr;
    std::filesystem::path file;
};

struct batch_options {
    std::filesystem::path picture;
    // Without one, the time of day.
    std::optional<std::uint64_t> seed;
    std::uint64_t cycles = default_cycles;
    // Sweep until the largest change in one sweep is below this, at most max_cycles times.
    std::optional<double> until;
    std::uint64_t max_cycles = default_max_cycles;
    // The files to write, each to its own file, in the order of the outputs' table.
    std::vector<requested_output> outputs;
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

// Reads the arguments, program name first, as argument_texts (files/paths.hpp) gives them:
// file names keep the bytes the user gave, UTF-8 or not.
parsed_command_line parse_command_line(const QStringList& arguments);

} // namespace marovin
