// SPDX-License-Identifier: MIT
// The files made from the physical results of a finished run (physics/analysis.hpp): the
// conductors, their charges, the capacitance matrix, the summary and the field lines.
#pragma once

#include <QByteArray>

namespace marovin {

struct finished_run;

// The outputs' files (batch/outputs.hpp).
QByteArray conductors_csv(const finished_run& run);
QByteArray capacitance_csv(const finished_run& run);
// One JSON object on one line, newline-terminated.
QByteArray summary_json(const finished_run& run);
QByteArray field_lines_png(const finished_run& run);

} // namespace marovin
