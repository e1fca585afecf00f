// SPDX-License-Identifier: MIT
#include "physics/edge_solve.hpp"

#include "solve/axisymmetric.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace marovin::physics {

// Sized to the picture rather than the extended grid; grid.to_picture fills it from the extended
// grid's potentials.
std::vector<double> edge_solution::picture_potential() const
{
    std::vector<double> v(static_cast<std::size_t>(grid.picture_width) *
                          static_cast<std::size_t>(grid.picture_height));
    grid.to_picture(potential.data(), v.data());
    return v;
}

solve::extended_geometry extended_grid(const edge_problem& p)
{
    return p.axisymmetric ? solve::extend_axisymmetric(p.picture, p.layer)
                          : solve::extend(p.picture, p.layer);
}

edge_solution solve_edges(const edge_problem& p, const solve::options& o)
{
    edge_solution s;
    s.grid = extended_grid(p);
    const solve::extended_geometry& g = s.grid;
    // Every extended cell starts at 0 before the picture's potentials are written in at its
    // offset.
    s.potential.assign(g.cells(), 0.0);
    g.from_picture(p.potential, s.potential.data());
    const std::size_t picture_cells =
        static_cast<std::size_t>(p.picture.width) * static_cast<std::size_t>(p.picture.height);
    for (const floating_conductor& f : p.floating) {
        floating_conductor moved{{}, f.charge};
        for (const std::size_t i : f.cells) {
            // The bounds test comes first so that fixed[i] is never read past the picture. A
            // picture without fixed flags can have no floating cells.
            if (i >= picture_cells || !p.picture.fixed || !p.picture.fixed[i])
                throw std::invalid_argument("a floating cell is not an electrode cell of the "
                                            "picture");
            // Picture index i is x * H + y, so with H = 10, i = 23 gives x = 2, y = 3, which is
            // then moved by the offsets onto the extended grid.
            const int x = static_cast<int>(i / static_cast<std::size_t>(p.picture.height));
            const int y = static_cast<int>(i % static_cast<std::size_t>(p.picture.height));
            moved.cells.push_back(g.at(x + g.offset_x, y + g.offset_y));
        }
        s.floating.push_back(std::move(moved));
    }
    // The far ring floats only when there is one, it is not asked to be grounded, the problem is
    // planar and no side is grounded.
    const bool far_floats = !g.far_ring.empty() && !p.far_ring_grounded && !p.axisymmetric &&
                            !p.picture.edges.any(solve::edge_kind::grounded);
    // It is appended after the given conductors, so its potential is the last of
    // solution.potentials (read at the end).
    if (far_floats) s.floating.push_back({g.far_ring, 0.0});
    // This one solver serves both the bordered solve and superposition.
    const solve::multigrid_solver solver(g.solver_geometry(), o); // set up on o.threads
    if (far_floats && s.floating.size() == 1) {
        // The far ring alone floats: one bordered solve (the ring's potential one more
        // unknown) instead of superposition's two.
        double far = 0;
        const solve::report r = solver.solve_floating(s.potential.data(), g.far_ring, 0.0, &far, o);
        // A bordered result counts when it converged, made any iteration or was stopped. A
        // non-converged one is still returned, with a failure message.
        if (r.converged || r.iterations > 0 || r.stopped) {
            s.solution.potentials = {far};
            s.solution.solves = {r};
            if (!r.converged) {
                char text[200];
                std::snprintf(text, sizeof text,
                              "The solve with the far ring floating did not converge: relative "
                              "residual %.3g after %d iterations.",
                              r.relative_residual, r.iterations);
                s.solution.failures.push_back(text);
            }
            s.far_potential = far;
            return s;
        }
        // Not determined: superposition says so below.
        g.from_picture(p.potential, s.potential.data());
    }
    const cell_view v = s.view();
    s.solution = solve_with_floating(solver, v, s.floating, s.potential.data(), o);
    // When the ring exists but does not float, it is held at 0. Without a ring, far_potential
    // stays empty.
    if (far_floats) s.far_potential = s.solution.potentials.back();
    else if (!g.far_ring.empty()) s.far_potential = 0.0;
    return s;
}

// An iterative depth-first flood fill over 4-neighbours. A group value is an index into charges.
// Two separate regions of one group become two conductors, each given the whole charge of that
// group.
std::vector<floating_conductor> floating_regions(int width, int height,
                                                 const std::vector<int>& group,
                                                 const std::vector<double>& charges)
{
    std::vector<floating_conductor> out;
    const std::size_t h = static_cast<std::size_t>(height);
    std::vector<char> seen(group.size(), 0);
    std::vector<std::size_t> stack;
    for (std::size_t first = 0; first < group.size(); ++first) {
        if (group[first] < 0 || seen[first]) continue;
        floating_conductor f{{}, charges[static_cast<std::size_t>(group[first])]};
        seen[first] = 1;
        stack.assign(1, first);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            f.cells.push_back(i);
            const int x = static_cast<int>(i / h), y = static_cast<int>(i % h);
            const auto visit = [&](int nx, int ny) {
                if (nx < 0 || ny < 0 || nx >= width || ny >= height) return;
                const std::size_t n = static_cast<std::size_t>(nx) * h + static_cast<std::size_t>(ny);
                // seen stops a cell from being pushed twice. Cells of another group or of -1 stop
                // the fill.
                if (seen[n] || group[n] != group[first]) return;
                seen[n] = 1;
                stack.push_back(n);
            };
            visit(x - 1, y);
            visit(x + 1, y);
            visit(x, y - 1);
            visit(x, y + 1);
        }
        // The fill order is not scan order, so the cells are sorted to give each conductor its
        // cells in ascending index.
        std::sort(f.cells.begin(), f.cells.end());
        out.push_back(std::move(f));
    }
    return out;
}

conductor_map picture_map(const solve::extended_geometry& grid, const conductor_map& extended)
{
    conductor_map m;
    m.width = grid.picture_width;
    m.height = grid.picture_height;
    m.labels.resize(static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height));
    // Labels are read at picture cell (x, y) shifted by the offsets. Cells of the extended grid
    // outside the picture are dropped.
    for (int x = 0; x < m.width; ++x)
        for (int y = 0; y < m.height; ++y)
            m.labels[static_cast<std::size_t>(x) * static_cast<std::size_t>(m.height) +
                     static_cast<std::size_t>(y)] =
                extended.label(x + grid.offset_x, y + grid.offset_y);
    m.conductors = extended.conductors;
    for (conductor& c : m.conductors) {
        c.left -= grid.offset_x;
        c.right -= grid.offset_x;
        c.top -= grid.offset_y;
        c.bottom -= grid.offset_y;
    }
    return m;
}

} // namespace marovin::physics
