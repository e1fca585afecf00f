// SPDX-License-Identifier: MIT
#include "physics/edge_solve.hpp"

#include <stdexcept>
#include <string>

namespace marovin::physics {

std::vector<double> edge_solution::picture_potential() const
{
    std::vector<double> v(static_cast<std::size_t>(grid.picture_width) *
                          static_cast<std::size_t>(grid.picture_height));
    grid.to_picture(potential.data(), v.data());
    return v;
}

edge_solution solve_edges(const edge_problem& p, const solve::options& o)
{
    edge_solution s;
    s.grid = solve::extend(p.picture, p.layer);
    const solve::extended_geometry& g = s.grid;
    s.potential.assign(g.cells(), 0.0);
    g.from_picture(p.potential, s.potential.data());
    const std::size_t picture_cells =
        static_cast<std::size_t>(p.picture.width) * static_cast<std::size_t>(p.picture.height);
    for (const floating_conductor& f : p.floating) {
        floating_conductor moved{{}, f.charge};
        for (const std::size_t i : f.cells) {
            if (i >= picture_cells || !p.picture.fixed || !p.picture.fixed[i])
                throw std::invalid_argument("a floating cell is not an electrode cell of the "
                                            "picture");
            const int x = static_cast<int>(i / static_cast<std::size_t>(p.picture.height));
            const int y = static_cast<int>(i % static_cast<std::size_t>(p.picture.height));
            moved.cells.push_back(g.at(x + g.offset_x, y + g.offset_y));
        }
        s.floating.push_back(std::move(moved));
    }
    const bool far_floats = !g.far_ring.empty() && !p.far_ring_grounded &&
                            !p.picture.edges.any(solve::edge_kind::grounded);
    if (far_floats) s.floating.push_back({g.far_ring, 0.0});
    const solve::multigrid_solver solver(g.solver_geometry());
    const cell_view v = s.view();
    s.solution = solve_with_floating(solver, v, s.floating, s.potential.data(), o);
    if (far_floats) s.far_potential = s.solution.potentials.back();
    else if (!g.far_ring.empty()) s.far_potential = 0.0;
    return s;
}

} // namespace marovin::physics
