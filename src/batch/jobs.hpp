// SPDX-License-Identifier: MIT
// Many runs from one manifest (batch/manifest.hpp: its lines and their words): the runs
// are made on several threads of one process, each run on one thread with exactly the
// files it would write alone.
#pragma once

#include "batch/run.hpp"

#include <QString>
#include <QStringList>
#include <cstddef>
#include <filesystem>
#include <optional>

namespace marovin {

// "--jobs MANIFEST [-j N] [--line K]", program name first, as parse_command_line reads it;
// none with *error for bad usage or a command line without --jobs.
std::optional<jobs_options> parse_jobs_command_line(const QStringList& arguments, QString* error);

// The text --help adds about manifests.
QString jobs_help_text();

// Reads the manifest, refuses two runs that write one file (or one run's output that is
// another's picture) before any run starts, and runs the rest, `options.parallel` at once.
// Out: one line per run, in the manifest's order, "line N: status S: " and the run's
// summary and messages on one line ("; " between them). The messages also go to err
// behind "line N: ". A line that cannot be split or is bad usage is reported like a run
// with status 2 and does not stop the others. When streams.stop_requested says true, runs
// not started are not started and running ones stop without changing any file.
// Returns the highest status of the runs, exit_interrupted when stopped, exit_usage for
// clashing lines and exit_input_output for an unreadable manifest.
int run_jobs(const jobs_options& options, const batch_streams& streams);

// The program: reads the command line once (parse_command_line), then runs the manifest
// (run_jobs) or the one run (run_parsed_command); returns the exit status.
int run_program(const QStringList& arguments, const batch_streams& streams);

} // namespace marovin
