// SPDX-License-Identifier: MIT
// The grids as the plain arrays the solver and the physics read. Plain C++, no Qt.
//
// Layout: cell (x, y) is element x * height + y (x outer, y inner), as the grids store it.
#pragma once

#include "field/grids.hpp"
#include "physics/cells.hpp"
#include "solve/multigrid.hpp"

#include <cstddef>

namespace marovin {

struct grid_arrays {
    int width = 0;
    int height = 0;
    double* potential = nullptr;   // voltage_grid
    const bool* fixed = nullptr;   // fixed_grid: true marks an electrode
    const double* field = nullptr; // field_grid, as last computed

    std::size_t cells() const
    {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    // The window has no permittivities: every face coefficient is 1.
    solve::geometry geometry() const { return {width, height, fixed, nullptr}; }
    physics::cell_view view() const { return {width, height, potential, fixed, nullptr}; }
};

// The one place in the window that reaches into the grids' storage.
inline grid_arrays arrays_of(grids& g)
{
    return {grid_size, grid_size, &g.voltage_grid[0][0], &g.fixed_grid[0][0], &g.field_grid[0][0]};
}

} // namespace marovin
