// SPDX-License-Identifier: MIT
// One whole solve of an N x N picture in a process of its own, planar (the grounded box), planar
// through the solver's path for faces of its own (permittivities, all 1: what every
// axisymmetric solve takes), or as the section of a body of revolution (the left side the
// axis, the others grounded), for its
// iterations, time and peak memory: random electrode shapes, or an einzel lens (three rings
// about the axis, the middle one at +1, the outer ones at 0, inside a grounded tube). Prints
// the grid solved, the iterations, the set-up and solve times (CPU and wall) and the peak
// resident memory. scripts/bench.sh runs both kinds; docs/performance.md lists the ratios.
// With `steps`, the steps are timed apart instead (CPU seconds): the extended grid and its
// potentials (axisymmetric only), the solver's set-up, the solve.
//
//   marovin_axisymmetric_run N shapes|lens planar|faces|axisymmetric [steps]
#include "physics/edge_solve.hpp"
#include "problems.hpp"
#include "solve/axisymmetric.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <vector>

int main(int argc, char** argv)
{
    using namespace marovin;
    const int n = argc > 1 ? std::atoi(argv[1]) : 0;
    const std::string kind = argc > 2 ? argv[2] : "", mode = argc > 3 ? argv[3] : "";
    const bool steps = argc > 4 && std::string(argv[4]) == "steps";
    if (n < 16 || (kind != "shapes" && kind != "lens") ||
        (mode != "planar" && mode != "faces" && mode != "axisymmetric") ||
        (argc > 4 && !steps)) {
        std::fprintf(stderr, "usage: %s N shapes|lens planar|faces|axisymmetric [steps]\n",
                     argv[0]);
        return 2;
    }
    problems::problem p(n, n);
    if (kind == "shapes") {
        p = problems::random_shapes(n, n, 3);
    } else {
        // Rings of inner radius n/8, n/16 thick, n/8 long, n/16 apart, centred on the height.
        const int bore = n / 8, wall = std::max(1, n / 16), length = n / 8, gap = n / 16;
        const int first = n / 2 - length / 2 - gap - length;
        for (int ring = 0; ring < 3; ++ring)
            p.rectangle(bore, first + ring * (length + gap), bore + wall - 1,
                        first + ring * (length + gap) + length - 1, ring == 1 ? 1.0 : 0.0);
    }
    auto cpu = [] { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; };
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu();
    physics::edge_problem e;
    e.picture = p.geometry();
    e.potential = p.potential.data();
    std::vector<solve::report> reports;
    std::size_t cells = p.cells();
    std::vector<double> ones;
    if (mode == "faces") {
        ones.assign(p.cells(), 1.0);
        e.picture.permittivity = ones.data();
    }
    if (steps) {
        // The steps solve_edges() takes for a plain section, or the planar solve, apart.
        double grid_time = 0, setup_time = 0, solve_time = 0, t = cpu();
        solve::report r;
        if (mode == "axisymmetric") {
            e.picture.edges.left = solve::edge_kind::mirror;
            const solve::extended_geometry x = solve::extend_axisymmetric(e.picture);
            std::vector<double> potential(x.cells());
            x.from_picture(p.potential.data(), potential.data());
            grid_time = cpu() - t;
            t = cpu();
            const solve::multigrid_solver solver(x.solver_geometry());
            setup_time = cpu() - t;
            t = cpu();
            r = solver.solve(potential.data());
            solve_time = cpu() - t;
            cells = x.cells();
        } else {
            const solve::multigrid_solver solver(e.picture);
            setup_time = cpu() - t;
            t = cpu();
            r = solver.solve(p.potential.data());
            solve_time = cpu() - t;
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%d x %d %s, %s: grid of %zu cells, %d iterations\n"
                    "extended grid %.4f s, set-up %.4f s, solve %.4f s CPU; peak memory %.0f MB, "
                    "%ld page faults\n",
                    n, n, kind.c_str(), mode.c_str(), cells, r.iterations, grid_time,
                    setup_time, solve_time, static_cast<double>(usage.ru_maxrss) / 1024,
                    usage.ru_minflt);
        return r.converged ? 0 : 1;
    }
    if (mode == "axisymmetric") {
        e.picture.edges.left = solve::edge_kind::mirror;
        e.axisymmetric = true;
        const physics::edge_solution s = physics::solve_edges(e);
        reports = s.solution.solves;
        cells = s.grid.cells();
    } else {
        reports.push_back(solve::multigrid_solver(e.picture).solve(p.potential.data()));
    }
    const double cpu1 = cpu();
    const auto wall1 = std::chrono::steady_clock::now();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%d x %d %s, %s: grid of %zu cells", n, n, kind.c_str(), mode.c_str(), cells);
    bool converged = true;
    for (const solve::report& r : reports) {
        std::printf(", %d iterations", r.iterations);
        converged = converged && r.converged;
    }
    std::printf("\n%.4f s CPU (%.4f s wall); peak memory %.0f MB, %ld page faults\n", cpu1 - cpu0,
                std::chrono::duration<double>(wall1 - wall0).count(),
                static_cast<double>(usage.ru_maxrss) / 1024, usage.ru_minflt);
    return converged ? 0 : 1;
}
