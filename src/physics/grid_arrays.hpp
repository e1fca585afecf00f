// SPDX-License-Identifier: MIT
// Where the grids become a problem: the grids (field/grids.hpp) and the permittivities of
// their cells as the plain arrays the solver (solve::geometry) and the physics
// (physics::cell_view) read. Every program goes through here, so that which cells are
// fixed and what the faces between cells are is decided in one place: geometry().
// Plain C++, no Qt.
//
// Layout: cell (x, y) is element x * height + y (x outer, y inner), as the grids store it.
#pragma once

#include "field/grids.hpp"
#include "physics/cells.hpp"
#include "solve/multigrid.hpp"

#include <cstddef>
#include <span>

namespace marovin {

struct grid_arrays {
    int width = 0;
    int height = 0;
    double* potential = nullptr;          // voltage_grid
    const bool* fixed = nullptr;          // fixed_grid: true marks an electrode
    const double* field = nullptr;        // field_grid, as last computed
    const double* permittivity = nullptr; // relative permittivity of each cell; null: 1
    // What lies beyond each side of the picture (solve/edges.hpp); grounded: the grids' border
    // ring is the fixed box.
    solve::edge_sides edges{};

    std::size_t cells() const
    {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    // The problem as the solver sees it: the electrodes of `fixed` and the border ring
    // fixed, the faces from the permittivities (every face 1 without them), and the edges
    // (other than grounded: solve::extend() makes the grid the solver takes).
    solve::geometry geometry() const;
    // The same problem with its potentials, as the physics reads it.
    physics::cell_view view() const;
};

// The one place that reaches into the grids' storage. `permittivity`: one relative
// permittivity per cell (x * height + y), or empty for 1 everywhere (the window has none).
grid_arrays arrays_of(grids& g, std::span<const double> permittivity = {});

// The same for grids that are only read: their problem for the solver, and with their
// potentials for the physics.
solve::geometry grid_geometry(const grids& g, std::span<const double> permittivity = {},
                              const solve::edge_sides& edges = {});
physics::cell_view cells_of(const grids& g, std::span<const double> permittivity = {});

} // namespace marovin
