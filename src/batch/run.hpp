// SPDX-License-Identifier: MIT
// One run of marovin-batch as a function: the options in, the files written, the text out
// through the given streams, the exit status back. It keeps no global state, so that many
// runs can be made in one process, one after another or on several threads.
#pragma once

#include "batch/options.hpp"

#include <QString>
#include <QStringList>
#include <functional>
#include <string_view>

namespace marovin {

// Where a run's text goes.
struct batch_streams {
    // The closing summary and --help (stdout). False, with *reason when not null, when the
    // text could not be written.
    std::function<bool(std::string_view text, QString* reason)> out;
    // Messages (stderr), each a whole line.
    std::function<void(std::string_view text)> err;
    // The progress bar's redraws (stderr on a terminal); none: no progress bar.
    std::function<void(std::string_view text)> progress;
    // Asked between sweeps and before the files are put in place; true stops the run with
    // exit_interrupted, leaving no file changed. None: the run is never stopped.
    std::function<bool()> stop_requested;
};

// stdout and stderr, with a progress bar when stderr is a terminal.
batch_streams standard_streams();

// Loads the picture, runs and writes every output; returns the exit status.
int run_batch(const batch_options& options, const batch_streams& streams);

// Shows the help or the version, refuses the usage or runs; returns the exit status. A
// manifest (action::jobs) is refused: this is one run's command line, such as a manifest's
// line (batch/jobs.hpp's run_program runs manifests).
int run_parsed_command(const parsed_command_line& command, const batch_streams& streams);
// parse_command_line, then run_parsed_command.
int run_command_line(const QStringList& arguments, const batch_streams& streams);

} // namespace marovin
