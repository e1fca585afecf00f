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
//
// Rounds (ROUNDS=n, default 2) of one set-up and solve, the matrix in the plain reading and
// in the paired one (capacitance.hpp), interleaved so that they see the same load; then the
// paired matrix on two threads, checked to be the same bits, and how far the two readings
// differ against their bounds; last a fingerprint of the paired matrix's bits and bounds, to
// tell whether a change of the code changed a bit of them.
#include "physics/capacitance.hpp"
#include "physics/conductors.hpp"
#include "problems.hpp"
#include "solve/multigrid.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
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

    const physics::conductor_map map = physics::find_conductors(p.view());
    // Rounds of: one set-up and solve, the plain matrix, the paired one (one thread), so
    // that the three see the same load; then the paired matrix on two threads once.
    struct sums {
        double wall = 0, cpu = 0;
        int iterations = 0, runs = 0;
    } one, plain, paired, two;
    auto time = [&](sums& into, auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_seconds();
        into.iterations += work();
        into.wall += seconds_since(start);
        into.cpu += cpu_seconds() - cpu_start;
        ++into.runs;
    };
    bool good = true, same = true;
    physics::capacitance_matrix plain_c, paired_c;
    auto matrix = [&](sums& into, std::size_t paired_memory, int threads,
                      physics::capacitance_matrix& keep) {
        time(into, [&] {
            physics::capacitance_options o;
            o.threads = threads;
            if (paired_memory == 0) o.paired_memory = 0;
            physics::capacitance_matrix c = physics::capacitance(p.view(), map, o);
            good = good && c.failures.empty() && !c.stopped && c.paired == (paired_memory != 0);
            int iterations = 0;
            for (const solve::report& s : c.solves)
                iterations += s.iterations;
            if (!keep.values.empty() && threads > 1)
                same = same && std::memcmp(keep.values.data(), c.values.data(),
                                           c.values.size() * sizeof(double)) == 0;
            if (threads == 1) keep = std::move(c);
            return iterations;
        });
    };
    // ONLY=one, plain or paired: that alone, once, and nothing printed (for a profile or
    // the process's memory).
    if (const char* only = std::getenv("ONLY")) {
        const std::string what = only;
        if (what == "one")
            time(one, [&] {
                std::vector<double> v = p.potential;
                return solve::multigrid_solver(p.geometry()).solve(v.data()).iterations;
            });
        else
            matrix(plain, what == "plain" ? 0 : 1, 1, plain_c);
        return good ? 0 : 1;
    }
    const int rounds = std::getenv("ROUNDS") ? std::max(1, std::atoi(std::getenv("ROUNDS"))) : 2;
    for (int round = 0; round < rounds; ++round) {
        time(one, [&] {
            std::vector<double> v = p.potential;
            const solve::report r = solve::multigrid_solver(p.geometry()).solve(v.data());
            good = good && r.converged;
            return r.iterations;
        });
        matrix(plain, 0, 1, plain_c);
        matrix(paired, 1, 1, paired_c);
    }
    matrix(two, 1, 2, paired_c);
    // How far the two readings differ, against their bounds and relative to sqrt(C_ii C_jj).
    double worst_relative = 0, worst_of_bounds = 0, widest_bound = 0;
    const int size = map.count();
    for (int i = 1; i <= size; ++i)
        for (int j = 1; j <= size; ++j) {
            const std::size_t at = static_cast<std::size_t>(i - 1) * size + (j - 1);
            const double d = std::fabs(plain_c.values[at] - paired_c.values[at]);
            const double scale = std::sqrt(plain_c.at(i, i) * plain_c.at(j, j));
            worst_relative = std::max(worst_relative, d / scale);
            worst_of_bounds =
                std::max(worst_of_bounds, d / (plain_c.bounds[at] + paired_c.bounds[at]));
            widest_bound = std::max(widest_bound, paired_c.bounds[at] / plain_c.bounds[at]);
        }
    auto line = [&](const char* what, const sums& s) {
        std::printf(
            "%-34s %8.3f s wall %8.3f s CPU (%5.2fx, %5.2fx one solve's) %6.1f iterations\n", what,
            s.wall / s.runs, s.cpu / s.runs, (s.wall / s.runs) / (one.wall / one.runs),
            (s.cpu / s.runs) / (one.cpu / one.runs), static_cast<double>(s.iterations) / s.runs);
    };
    std::printf("%d x %d, %d conductors%s, %d rounds:\n", n, n, size, slab ? " over a slab" : "",
                rounds);
    line("one set-up and solve", one);
    line("the matrix, plain reading", plain);
    line("the matrix, paired reading", paired);
    line("the matrix, paired, 2 threads", two);
    std::printf("paired against plain: largest difference %.3g of sqrt(C_ii C_jj), %.3g of the "
                "two bounds' sum; paired bounds at most %.3g of the plain ones\n",
                worst_relative, worst_of_bounds, widest_bound);
    std::printf("the matrices on 1 and 2 threads are %s\n", same ? "the same bits" : "DIFFERENT");
    // A fingerprint of the paired matrix's bits and its bounds, to tell whether a change to the
    // code changed a bit of them (FNV-1a over their bytes).
    std::uint64_t fingerprint = 14695981039346656037ull;
    for (const std::vector<double>* a : {&paired_c.values, &paired_c.bounds})
        for (const double x : *a) {
            unsigned char bytes[sizeof x];
            std::memcpy(bytes, &x, sizeof x);
            for (const unsigned char b : bytes)
                fingerprint = (fingerprint ^ b) * 1099511628211ull;
        }
    std::printf("the paired matrix's bits and bounds: fingerprint %016llx\n",
                static_cast<unsigned long long>(fingerprint));
    return good && same ? 0 : 1;
}
