// SPDX-License-Identifier: MIT
// The solve alone on one thread and on more, interleaved: one N x N grid of random electrode
// shapes (30 % of the cells, as marovin_solve_run), set up once, then solved `rounds` times
// with each of the settings in turn (the order rotating from round to round), from the
// same starting guess. Prints each setting's wall and CPU times (median and best), the
// ratio of the medians to the first setting's, and checks that every setting gives the
// first one's bits. Also each solve's busiest thread: the most time any one thread of the
// process spent on a processor during it (Linux's schedstat). On a loaded machine the wall
// time says how much of the processors the solve was given; the busiest thread's time is
// the least wall time two free processors would take (the waits at the joins come on top).
//
//   marovin_threads_run N rounds THREADS[:FROM] ...
//
// THREADS: solve::options::threads; FROM: solve::options::threaded_points (default the
// solver's own). E.g. `marovin_threads_run 1600 7 1 2` or, for the threshold,
// `marovin_threads_run 200 21 1 2:0 2:1000000000`.
#include "problems.hpp"
#include "solve/multigrid.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Nanoseconds each thread of this process has run, by thread id.
std::map<long, double> thread_times()
{
    std::map<long, double> times;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return times;
    while (const dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns) times[std::atol(e->d_name)] = ns;
    }
    closedir(tasks);
    return times;
}

// The most any thread ran between two readings, in seconds.
double busiest(const std::map<long, double>& before, const std::map<long, double>& after)
{
    double most = 0;
    for (const auto& [id, ns] : after) {
        const auto b = before.find(id);
        most = std::max(most, (ns - (b == before.end() ? 0.0 : b->second)) * 1e-9);
    }
    return most;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace marovin;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s N rounds THREADS[:FROM] ...\n", argv[0]);
        return 2;
    }
    const int n = std::atoi(argv[1]), rounds = std::atoi(argv[2]);
    struct setting {
        std::string name;
        solve::options o;
        std::vector<double> wall, cpu, busiest;
        std::vector<double> v;
    };
    std::vector<setting> settings;
    for (int a = 3; a < argc; ++a) {
        setting s;
        s.name = argv[a];
        s.o.threads = std::atoi(argv[a]);
        if (const char* colon = std::strchr(argv[a], ':'))
            s.o.threaded_points = std::strtoull(colon + 1, nullptr, 10);
        if (s.o.threads < 1) {
            std::fprintf(stderr, "bad setting %s\n", argv[a]);
            return 2;
        }
        settings.push_back(s);
    }
    if (n < 3 || rounds < 1) return 2;
    const problems::problem p = problems::random_shapes(n, n, 3);
    const solve::multigrid_solver solver(p.geometry());
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    std::vector<double> v;
    int iterations = 0;
    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < settings.size(); ++k) {
            setting& s = settings[(k + static_cast<std::size_t>(round)) % settings.size()];
            v = p.potential;
            const std::map<long, double> threads0 = thread_times();
            const auto wall0 = std::chrono::steady_clock::now();
            const double cpu0 = cpu();
            const solve::report r = solver.solve(v.data(), s.o);
            const double cpu1 = cpu();
            const auto wall1 = std::chrono::steady_clock::now();
            s.busiest.push_back(busiest(threads0, thread_times()));
            if (!r.converged) {
                std::fprintf(stderr, "%s did not converge\n", s.name.c_str());
                return 1;
            }
            iterations = r.iterations;
            s.wall.push_back(std::chrono::duration<double>(wall1 - wall0).count());
            s.cpu.push_back(cpu1 - cpu0);
            if (s.v.empty()) s.v = v;
            else if (s.v != v) {
                std::fprintf(stderr, "%s: not the same bits from round to round\n", s.name.c_str());
                return 1;
            }
        }
    auto median = [](std::vector<double> x) {
        std::sort(x.begin(), x.end());
        return x[x.size() / 2];
    };
    std::printf("%d x %d shapes, %d iterations, %d rounds\n", n, n, iterations, rounds);
    const double base = median(settings[0].wall);
    for (const setting& s : settings) {
        const bool same = std::memcmp(s.v.data(), settings[0].v.data(), s.v.size() * 8) == 0;
        std::printf("  %-14s wall median %.4f s (best %.4f), CPU median %.4f s, busiest thread "
                    "median %.4f s; %.2fx the first's wall, %.2fx its busiest thread; %s\n",
                    s.name.c_str(), median(s.wall), *std::min_element(s.wall.begin(), s.wall.end()),
                    median(s.cpu), median(s.busiest), median(s.wall) / base,
                    median(s.busiest) / median(settings[0].busiest),
                    same ? "same bits" : "OTHER BITS");
        if (!same) return 1;
    }
    return 0;
}
