// SPDX-License-Identifier: MIT
// Where a problem's physics is computed: the chain conductors -> charges -> field -> field
// lines, and the capacitance matrix, for the potentials of one problem (grid_arrays.hpp).
// Each part is worked out when it is first asked for, and once: at 4000 x 4000 cells the
// field's components alone take 256 MB, which a caller wanting only the charges should not
// pay for. The window, the batch and the tools all ask here. Plain C++, no Qt.
#pragma once

#include "physics/capacitance.hpp"
#include "physics/cells.hpp"
#include "physics/charges.hpp"
#include "physics/conductors.hpp"
#include "physics/field_components.hpp"
#include "physics/field_lines.hpp"
#include "physics/grid_arrays.hpp"
#include "solve/multigrid.hpp"

#include <optional>
#include <span>

namespace marovin::physics {

class analysis {
  public:
    // The problem of the arrays, as their potentials are now. The arrays' storage must
    // outlive the analysis and keep its potentials while it is used.
    explicit analysis(const grid_arrays& arrays);
    // The same for grids that are only read; `permittivity` as grid_arrays.hpp's.
    analysis(const grids& g, std::span<const double> permittivity);
    analysis(const analysis&) = delete;
    analysis& operator=(const analysis&) = delete;

    const cell_view& cells() const { return cells_; }
    const solve::geometry& geometry() const { return geometry_; }

    const conductor_map& conductors();
    // Charges (Q / eps0, by conductor id) and their checks.
    const charge_report& charges();
    const field_components& field();
    // The largest residual of a free cell as a change of potential (solve/stencil.hpp).
    double residual();
    // One converged solve per conductor.
    const capacitance_matrix& capacitance();
    bool capacitance_solved() const { return matrix_.has_value(); }
    // Field lines from the conductors' charges; traced at each call.
    field_line_set field_lines(const field_line_options& options = {});

  private:
    solve::geometry geometry_;
    cell_view cells_;
    std::optional<conductor_map> map_;
    std::optional<charge_report> charges_;
    std::optional<field_components> field_;
    std::optional<double> residual_;
    std::optional<capacitance_matrix> matrix_;
};

} // namespace marovin::physics
