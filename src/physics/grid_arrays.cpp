// SPDX-License-Identifier: MIT
#include "physics/grid_arrays.hpp"

namespace marovin {

namespace {

// An empty span becomes a null pointer, which grid_arrays reads as relative permittivity 1 in
// every cell.
const double* permittivities(std::span<const double> permittivity)
{
    return permittivity.empty() ? nullptr : permittivity.data();
}

// The arrays of grids that are only read: no potential to write.
grid_arrays read_only_arrays(const grids& g, std::span<const double> permittivity)
{
    // The potential stays null here: arrays_of and cells_of set it from voltage_grid, and
    // grid_geometry does not use it.
    return {g.width(),           g.height(),          nullptr,
            g.fixed_grid.data(), g.field_grid.data(), permittivities(permittivity)};
}

} // namespace

solve::geometry grid_arrays::geometry() const
{
    solve::geometry g{width, height, fixed, permittivity};
    g.edges = edges;
    return g;
}

physics::cell_view grid_arrays::view() const
{
    const solve::geometry g = geometry();
    // Built through geometry(), so the view gets the same fixed and permittivity pointers that the
    // solver gets.
    return {g.width, g.height, potential, g.fixed, g.permittivity};
}

grid_arrays arrays_of(grids& g, std::span<const double> permittivity)
{
    grid_arrays a = read_only_arrays(g, permittivity);
    // Only arrays_of takes the grids as non-const, so only its arrays carry a writable potential.
    a.potential = g.voltage_grid.data();
    return a;
}

solve::geometry grid_geometry(const grids& g, std::span<const double> permittivity,
                              const solve::edge_sides& edges)
{
    grid_arrays a = read_only_arrays(g, permittivity);
    a.edges = edges;
    return a.geometry();
}

physics::cell_view cells_of(const grids& g, std::span<const double> permittivity)
{
    physics::cell_view cells = read_only_arrays(g, permittivity).view();
    cells.potential = g.voltage_grid.data();
    return cells;
}

} // namespace marovin
