// SPDX-License-Identifier: MIT
#include "batch/edge_run.hpp"

#include "batch/converge.hpp"
#include "physics/grid_arrays.hpp"
#include "solve/stencil.hpp"
#include "solve/weighted_sweep.hpp"

#include <algorithm>
#include <cmath>

namespace marovin {

const char* edge_name(solve::edge_kind k)
{
    switch (k) {
    case solve::edge_kind::grounded: return "grounded";
    case solve::edge_kind::open: return "open";
    case solve::edge_kind::mirror: return "mirror";
    }
    return "grounded";
}

const char* edge_run::kind(int id) const
{
    for (std::size_t k = 0; k < floating_ids.size(); ++k)
        if (floating_ids[k] == id)
            return far_floats && k + 1 == floating_ids.size() ? "far" : "floating";
    return "fixed";
}

edge_run run_with_edges(const batch_options& o, grids& g, const std::vector<double>& permittivity,
                        const std::vector<int>& group,
                        const std::vector<std::pair<std::size_t, colour_value>>& border,
                        progress_bar& progress, const std::function<bool()>& stop)
{
    edge_run run;
    const int width = g.width(), height = g.height();
    double* voltage = g.voltage_grid.data();
    bool* fixed = g.fixed_grid.data();
    // The outermost cells of sides that are not grounded, by their colours: white free (at 0:
    // a start the solve does not depend on), every other colour an electrode, at +r for pure
    // red, -b for pure blue and 0 otherwise, as initialise_arrays reads the other cells.
    const solve::edge_sides& e = o.edges;
    const auto on_grounded_side = [&](int x, int y) {
        return (x == 0 && e.left == solve::edge_kind::grounded) ||
               (y == 0 && e.top == solve::edge_kind::grounded) ||
               (x == width - 1 && e.right == solve::edge_kind::grounded) ||
               (y == height - 1 && e.bottom == solve::edge_kind::grounded);
    };
    for (const auto& [i, c] : border) {
        if (on_grounded_side(int(i / std::size_t(height)), int(i % std::size_t(height)))) continue;
        const int r = red_of(c), gr = green_of(c), b = blue_of(c);
        fixed[i] = c != white;
        voltage[i] = r > 0 && gr == 0 && b == 0   ? double(r)
                     : r == 0 && gr == 0 && b > 0 ? -double(b)
                                                  : 0.0;
    }
    physics::edge_problem p;
    p.picture = grid_geometry(g, permittivity, o.edges);
    p.potential = voltage;
    p.axisymmetric = o.axisymmetric;
    // The picture's ring on a grounded side is the box, not a floating conductor.
    std::vector<int> inside = group;
    for (int x = 0; x < width && !inside.empty(); ++x)
        for (int y = 0; y < height; ++y)
            if (on_grounded_side(x, y)) inside[std::size_t(x) * std::size_t(height) + std::size_t(y)] = -1;
    std::vector<double> charges;
    // Q / eps0 as the conductors file gives it; axisymmetric: in V m, and the Gauss sums of
    // the grid are in V times cells.
    for (const floating_colour& f : o.floating)
        charges.push_back(o.axisymmetric ? f.charge / o.length_unit() : f.charge);
    p.floating = physics::floating_regions(width, height, inside, charges);
    for (std::size_t k = 0; k < o.floating.size(); ++k)
        if (std::find(inside.begin(), inside.end(), int(k)) == inside.end())
            run.warnings.push_back(QStringLiteral("warning: the floating colour %1 does not "
                                                  "occur inside the picture's box.")
                                       .arg(colour_text(o.floating[k].colour)));
    run.far_floats = o.far_floats();

    if (o.solve) {
        solve::options so;
        so.tolerance = o.tolerance;
        so.threads = o.solve_threads();
        so.stop = stop;
        so.progress = solve_progress(o.tolerance, progress);
        run.solution = physics::solve_edges(p, so);
        progress.finish();
        // The solves as one: V = V0 + sum phi_k U_k.
        solve::report sum;
        sum.converged = !run.solution.solution.solves.empty();
        for (std::size_t k = 0; k < run.solution.solution.solves.size(); ++k) {
            const solve::report& r = run.solution.solution.solves[k];
            const double weight =
                k == 0 ? 1.0 : std::abs(run.solution.solution.potentials.at(k - 1));
            sum.iterations += r.iterations;
            sum.residual = std::max(sum.residual, r.residual * weight);
            sum.estimated_error += r.estimated_error * weight;
            sum.attainable_error += r.attainable_error * weight;
            sum.converged = sum.converged && r.converged;
            sum.tolerance_below_floor = sum.tolerance_below_floor || r.tolerance_below_floor;
            sum.stopped = sum.stopped || r.stopped;
        }
        double scale = 0;
        for (std::size_t i = 0; i < run.solution.grid.cells(); ++i)
            if (run.solution.grid.fixed[i])
                scale = std::max(scale, std::abs(run.solution.potential[i]));
        sum.relative_residual = sum.residual / (scale > 0 ? scale : 1);
        run.solved = sum;
    } else {
        // Sweeps: every fixed cell at a given potential (no floating conductor, the far ring
        // held at 0), the sweep with the extended grid's faces; the picture's window goes
        // back to the grids after every sweep, where the last change is measured.
        physics::edge_solution& s = run.solution;
        s.grid = physics::extended_grid(p);
        s.potential.assign(s.grid.cells(), 0.0);
        s.grid.from_picture(voltage, s.potential.data());
        if (!s.grid.far_ring.empty()) s.far_potential = 0.0;
        const solve::geometry geometry = s.grid.solver_geometry();
        const solve::face_coefficients faces = solve::faces(geometry);
        const std::function<void()> sweep = [&] {
            solve::weighted_sweep(geometry, faces, s.potential.data());
            s.grid.to_picture(s.potential.data(), voltage);
        };
        if (o.until)
            run.sweeps = run_until_bound(geometry, s.potential.data(), sweep, *o.until,
                                         o.max_cycles, progress, stop);
        else
            run.sweeps = run_cycles(g, o.cycles, progress, stop, [&](grids&) { sweep(); });
        s.grid.to_picture(s.potential.data(), voltage);
    }
    run.solution.grid.to_picture(run.solution.potential.data(), voltage);
    run.map = physics::conductors_with_floating(run.view(), run.solution.floating,
                                                &run.floating_ids);
    if (!run.solution.solution.determined)
        run.warnings.push_back(QStringLiteral("warning: nothing holds the potential of the "
                                              "floating conductors (no electrode of a given "
                                              "potential reaches the free space): they are "
                                              "left at 0."));
    if (run.far_floats) {
        // Open space with every fixed conductor at one potential: no field.
        std::optional<double> one;
        bool several = false;
        for (const physics::conductor& c : run.map.conductors) {
            if (c.cells == 0 || std::string_view(run.kind(c.id)) != "fixed") continue;
            if (one && *one != c.potential) several = true;
            one = c.potential;
        }
        if (!several && o.floating.empty())
            run.warnings.push_back(QStringLiteral("warning: every conductor is at one potential "
                                                  "in open space: there is no field, and every "
                                                  "cell is at that potential."));
    }
    return run;
}

} // namespace marovin
