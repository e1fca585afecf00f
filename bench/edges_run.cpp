// SPDX-License-Identifier: MIT
// One whole solve with given edges in a process of its own, for its time and peak memory:
// an N x N picture of two wires (discs of radius N/10, centres 4 radii apart, at +1 and -1)
// or of random electrode shapes, with every side grounded, open or mirror. Prints the grid
// solved (the picture and the cells added), the solves and their iterations, the CPU and
// wall times and the peak resident memory. scripts/bench.sh runs it four ways and the
// ratios to grounded-plain are what docs/performance.md lists. `open-unlumped` is open edges with
// the coarse levels' lumping towards fixed points turned off (geometry::lump_towards_fixed),
// the solver as it was before, for a side-by-side comparison. `grounded-plain` solves the
// picture itself with the solver, without solve_edges() and its extension: what a batch run
// with every side grounded does, and so the time the other edges are measured against.
// With `steps` (grounded and mirror edges) the stages are timed apart and their page faults
// counted: the extension and its potentials, the solver's set-up, the solve.
//
//   marovin_edges_run N wires|shapes grounded|grounded-plain|open|open-unlumped|mirror [steps]
#include "physics/edge_solve.hpp"
#include "problems.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    using namespace marovin;
    int n = argc > 1 ? std::atoi(argv[1]) : 0;
    const std::string kind = argc > 2 ? argv[2] : "", edges = argc > 3 ? argv[3] : "";
    const bool steps = argc > 4 && std::string(argv[4]) == "steps";
    solve::edge_kind k = solve::edge_kind::grounded;
    const bool unlumped = edges == "open-unlumped", plain = edges == "grounded-plain";
    if (edges == "open" || unlumped) k = solve::edge_kind::open;
    else if (edges == "mirror") k = solve::edge_kind::mirror;
    else if (edges != "grounded" && !plain) n = 0;
    if (n < 8 || (kind != "wires" && kind != "shapes")) {
        std::fprintf(stderr,
                     "usage: %s N wires|shapes grounded|grounded-plain|open|open-unlumped|mirror\n",
                     argv[0]);
        return 2;
    }
    problems::problem p(n, n);
    if (kind == "shapes") {
        p = problems::random_shapes(n, n, 3);
    } else {
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y)
                for (const double side : {-1.0, 1.0})
                    if (std::hypot(x - (n / 2.0 + side * n / 5.0), y - n / 2.0) <= n / 10.0)
                        p.set(x, y, side);
    }
    auto cpu = [] { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; };
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu();
    physics::edge_problem e;
    e.picture = p.geometry();
    e.picture.edges = {k, k, k, k};
    e.potential = p.potential.data();
    physics::edge_solution s;
    // CPU seconds and minor page faults so far.
    auto mark = [&] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return std::pair<double, long>{cpu(), u.ru_minflt};
    };
    if (steps && k != solve::edge_kind::open) {
        // The stages of what the branches below do, timed apart.
        const auto m0 = mark();
        if (!plain) {
            s.grid = physics::extended_grid(e);
            s.potential.assign(s.grid.cells(), 0.0);
            s.grid.from_picture(e.potential, s.potential.data());
        } else {
            s.potential = p.potential;
        }
        const auto m1 = mark();
        const solve::multigrid_solver solver(plain ? p.geometry() : s.grid.solver_geometry());
        const auto m2 = mark();
        s.solution.solves = {solver.solve(s.potential.data())};
        const auto m3 = mark();
        std::printf("steps (ms, page faults): grid %.3f %ld, set-up %.3f %ld, solve %.3f %ld\n",
                    1e3 * (m1.first - m0.first), m1.second - m0.second,
                    1e3 * (m2.first - m1.first), m2.second - m1.second,
                    1e3 * (m3.first - m2.first), m3.second - m2.second);
    } else if (plain) {
        // The batch's grounded solve: the picture's own grid, no extension.
        s.potential = p.potential;
        s.solution.solves = {solve::multigrid_solver(p.geometry()).solve(s.potential.data())};
    } else if (unlumped) {
        // What solve_edges() does for a lone floating far ring, with the lumping off.
        s.grid = physics::extended_grid(e);
        s.potential.assign(s.grid.cells(), 0.0);
        s.grid.from_picture(e.potential, s.potential.data());
        solve::geometry g = s.grid.solver_geometry();
        g.lump_towards_fixed = false;
        double far = 0;
        s.solution.solves = {solve::multigrid_solver(g).solve_floating(s.potential.data(),
                                                                       s.grid.far_ring, 0.0, &far)};
        s.far_potential = far;
    } else {
        s = physics::solve_edges(e);
    }
    const double cpu1 = cpu();
    const auto wall1 = std::chrono::steady_clock::now();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::size_t free_cells = 0;
    if (plain) {
        for (int x = 1; x + 1 < n; ++x)
            for (int y = 1; y + 1 < n; ++y)
                free_cells += !p.fixed[p.at(x, y)];
    } else {
        for (std::size_t i = 0; i < s.grid.cells(); ++i)
            free_cells += !s.grid.fixed[i];
    }
    const int grid_w = plain ? n : s.grid.width, grid_h = plain ? n : s.grid.height;
    std::printf("%d x %d %s, %s edges: grid %d x %d (%zu cells added, %zu free in all)", n, n,
                kind.c_str(), edges.c_str(), grid_w, grid_h,
                std::size_t(grid_w) * std::size_t(grid_h) - p.cells(), free_cells);
    bool converged = true;
    for (const solve::report& r : s.solution.solves) {
        std::printf(", solve %d iterations", r.iterations);
        converged = converged && r.converged;
    }
    if (s.far_potential) std::printf(", far potential %.6g", *s.far_potential);
    std::printf("\n%.4f s CPU (%.4f s wall); peak memory %.0f MB\n", cpu1 - cpu0,
                std::chrono::duration<double>(wall1 - wall0).count(),
                static_cast<double>(usage.ru_maxrss) / 1024);
    return converged ? 0 : 1;
}
