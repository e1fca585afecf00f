// SPDX-License-Identifier: MIT
// The exit statuses of marovin-batch, for one run and for a manifest of runs.
#pragma once

namespace marovin {

// Exit statuses, also listed in --help.
inline constexpr int exit_success = 0;
inline constexpr int exit_input_output = 1;  // unreadable picture or unwritable output
inline constexpr int exit_usage = 2;         // bad option, value or combination
inline constexpr int exit_not_converged = 3; // --until bound not met within --max-cycles, or
                                             // --solve not converged
inline constexpr int exit_interrupted = 130; // stopped by SIGINT or SIGTERM (128 + SIGINT)

} // namespace marovin
