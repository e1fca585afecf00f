// SPDX-License-Identifier: MIT
// The capacitance matrix of many conductors in a process of its own, for its time: an N x N
// grounded box holding a K x K array of conductors (discs and squares by turns, with a
// dielectric slab over the lower half with "slab"), timed against one set-up and solve of
// the same picture with its conductors at their own potentials, then the matrix on one
// thread and on two (capacitance_options::threads), checked to be the same bits. Prints the
// seconds (wall clock, and CPU of all threads together, steadier on a shared machine) and
// the ratios; docs/performance.md lists what it printed.
//
//   marovin_capacitance_run [N] [K] [slab]       (default 1600 5)
#include "physics/capacitance.hpp"
#include "physics/conductors.hpp"
#include "problems.hpp"
#include "solve/multigrid.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace marovin;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds of the process, all threads together.
double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1600;
    const int k = argc > 2 ? std::atoi(argv[2]) : 5;
    const bool slab = argc > 3 && std::string(argv[3]) == "slab";
    if (n < 16 || k < 1 || k > n / 8 || (argc > 3 && !slab)) {
        std::fprintf(stderr, "usage: %s [N >= 16] [K <= N/8] [slab]\n", argv[0]);
        return 2;
    }
    problems::problem p(n, n);
    if (slab) {
        p.permittivity.assign(p.cells(), 1.0);
        for (int x = 0; x < n; ++x)
            for (int y = n / 2; y < n; ++y)
                p.permittivity[p.at(x, y)] = 4;
    }
    const double pitch = static_cast<double>(n) / k;
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) {
            const double cx = (i + 0.5) * pitch, cy = (j + 0.5) * pitch, r = pitch / 5;
            const double v = 1 + i * k + j;
            if ((i + j) % 2 == 0)
                p.disc(cx, cy, r, v);
            else
                p.rectangle(static_cast<int>(cx - r), static_cast<int>(cy - r),
                            static_cast<int>(cx + r), static_cast<int>(cy + r), v);
        }

    const auto one = std::chrono::steady_clock::now();
    const double one_cpu_start = cpu_seconds();
    const solve::report r = solve::multigrid_solver(p.geometry()).solve(p.potential.data());
    const double one_seconds = seconds_since(one);
    const double one_cpu = cpu_seconds() - one_cpu_start;

    const physics::conductor_map map = physics::find_conductors(p.view());
    bool same = true, good = r.converged;
    std::vector<double> first;
    for (const int threads : {1, 2}) {
        physics::capacitance_options o;
        o.threads = threads;
        const auto many = std::chrono::steady_clock::now();
        const double many_cpu_start = cpu_seconds();
        const physics::capacitance_matrix c = physics::capacitance(p.view(), map, o);
        const double many_seconds = seconds_since(many);
        const double many_cpu = cpu_seconds() - many_cpu_start;
        int iterations = 0;
        for (const solve::report& s : c.solves)
            iterations += s.iterations;
        if (first.empty())
            first = c.values;
        else
            same = same && std::memcmp(first.data(), c.values.data(),
                                       first.size() * sizeof(double)) == 0;
        good = good && c.failures.empty() && !c.stopped;
        std::printf("%d x %d, %d conductors%s: one set-up and solve %.3f s wall, %.3f s CPU "
                    "(%d iterations); the matrix on %d thread%s %.3f s wall, %.3f s CPU (%d "
                    "iterations in all, %zu failed checks): %.2fx one solve's wall, %.2fx its "
                    "CPU\n",
                    n, n, map.count(), slab ? " over a slab" : "", one_seconds, one_cpu,
                    r.iterations, threads, threads > 1 ? "s" : "", many_seconds, many_cpu,
                    iterations, c.failures.size(), many_seconds / one_seconds,
                    many_cpu / one_cpu);
    }
    std::printf("the two matrices are %s\n", same ? "the same bits" : "DIFFERENT");
    return good && same ? 0 : 1;
}
