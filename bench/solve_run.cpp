// SPDX-License-Identifier: MIT
// One whole solve in a process of its own, for its time and peak memory: an N x N grid of
// random electrode shapes (30 % of the cells) or concentric circles, set up and solved
// once; prints the iterations, the report, the CPU and wall times and the process's peak
// resident memory (which includes the problem's own arrays: potentials and flags). With
// "ldlt" the same problem goes to Eigen's SimplicialLDLT instead (assembly, analysis,
// factorisation and solve), also once in a process of its own. With a number of threads
// the set-up and the solve run on that many (solve::options::threads, default 1).
//
//   marovin_solve_run [N] [shapes|circles] [ldlt|THREADS]       (default 4000 shapes 1)
#include "eigen_oracle.hpp"
#include "problems.hpp"
#include "solve/multigrid.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    using namespace marovin;
    const int n = argc > 1 ? std::atoi(argv[1]) : 4000;
    const std::string kind = argc > 2 ? argv[2] : "shapes";
    const bool ldlt = argc > 3 && std::string(argv[3]) == "ldlt";
    solve::options o;
    o.threads = argc > 3 && !ldlt ? std::atoi(argv[3]) : 1;
    if (n < 1 || (kind != "shapes" && kind != "circles") || o.threads < 1) {
        std::fprintf(stderr, "usage: %s [N] [shapes|circles] [ldlt|THREADS]\n", argv[0]);
        return 2;
    }
    problems::problem p = kind == "shapes" ? problems::random_shapes(n, n, 3)
                                           : problems::concentric(n, 0.1 * n, 0.45 * n, 255);
    auto cpu = [] { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; };
    // The system's share of the CPU time (page faults: the system clears each fresh page
    // when it is first written).
    auto system = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_stime.tv_sec) +
               1e-6 * static_cast<double>(usage.ru_stime.tv_usec);
    };
    auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    auto peak_mb = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_maxrss) / 1024;
    };
    if (ldlt) {
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = cpu();
        const oracle::free_cell_system s = oracle::assemble(p.geometry(), p.potential.data());
        bool solved = true;
        try {
            const std::vector<double> u = oracle::solve_symmetric(s.system);
            for (const double value : u)
                solved = solved && std::isfinite(value);
        } catch (const std::runtime_error&) {
            solved = false;
        }
        const double cpu1 = cpu();
        const auto wall1 = std::chrono::steady_clock::now();
        std::printf("%d x %d %s, SimplicialLDLT: %.4f s CPU (%.4f s wall); peak memory %.0f MB "
                    "(%s)\n",
                    n, n, kind.c_str(), cpu1 - cpu0, seconds(wall0, wall1), peak_mb(),
                    solved ? "solved" : "failed");
        return solved ? 0 : 1;
    }
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu(), system0 = system();
    const solve::multigrid_solver solver(p.geometry(), o);
    const double cpu1 = cpu(), system1 = system();
    const auto wall1 = std::chrono::steady_clock::now();
    const solve::report r = solver.solve(p.potential.data(), o);
    const double cpu2 = cpu(), system2 = system();
    const auto wall2 = std::chrono::steady_clock::now();
    std::printf("%d x %d %s, %d thread%s: %d iterations, converged %s%s, residual %.3g, estimated "
                "error %.3g, attainable %.3g\n",
                n, n, kind.c_str(), o.threads, o.threads == 1 ? "" : "s", r.iterations,
                r.converged ? "yes" : "no", r.tolerance_below_floor ? " (at the floor)" : "",
                r.residual, r.estimated_error, r.attainable_error);
    std::printf("set-up %.4f s CPU (%.4f s system; %.4f s wall), solve %.4f s CPU (%.4f s system; "
                "%.4f s wall), total %.4f s CPU (%.4f s wall); peak memory %.0f MB\n",
                cpu1 - cpu0, system1 - system0, seconds(wall0, wall1), cpu2 - cpu1,
                system2 - system1, seconds(wall1, wall2), cpu2 - cpu0, seconds(wall0, wall2),
                peak_mb());
    return r.converged ? 0 : 1;
}
