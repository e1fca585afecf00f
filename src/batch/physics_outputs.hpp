// SPDX-License-Identifier: MIT
// The physical results of a finished run: the conductors, their charges, the field's
// components and the capacitance matrix, and the files made from them.
#pragma once

#include "field/grids.hpp"
#include "physics/capacitance.hpp"
#include "physics/cells.hpp"
#include "physics/charges.hpp"
#include "physics/conductors.hpp"
#include "physics/field_components.hpp"

#include <QByteArray>
#include <optional>
#include <string>
#include <vector>

namespace marovin {

struct finished_run;

// The physics of the grids as the run left them. The grids and the permittivities must
// outlive it.
class run_physics {
  public:
    // `permittivity`: one relative permittivity per cell (x * 200 + y), or empty for none.
    run_physics(const grids& g, const std::vector<double>& permittivity);
    run_physics(const run_physics&) = delete;
    run_physics& operator=(const run_physics&) = delete;

    const physics::cell_view& cells() const { return cells_; }
    const physics::conductor_map& conductors() const { return map_; }
    const physics::charge_report& charges() const { return charges_; }
    const physics::field_components& field() const { return field_; }
    // The largest residual of a free cell as a change of potential (solve/stencil.hpp).
    double residual() const { return residual_; }
    // Solved on first use: one converged solve per conductor.
    const physics::capacitance_matrix& capacitance();
    bool capacitance_solved() const { return matrix_.has_value(); }

  private:
    physics::cell_view cells_;
    physics::conductor_map map_;
    physics::charge_report charges_;
    physics::field_components field_;
    double residual_ = 0;
    std::optional<physics::capacitance_matrix> matrix_;
};

// The outputs' files (batch/outputs.hpp).
QByteArray conductors_csv(const finished_run& run);
QByteArray capacitance_csv(const finished_run& run);
// One JSON object on one line, newline-terminated.
QByteArray summary_json(const finished_run& run);
QByteArray field_lines_png(const finished_run& run);

} // namespace marovin
