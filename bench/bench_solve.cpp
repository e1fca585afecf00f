// SPDX-License-Identifier: MIT
// The converged solver against the sweeps and against a sparse direct solve, side by side.
//
//   solve_200/gauss_seidel_sweeps: the fast sweeps (relax_cycle) from the same start until
//       they are as close to the exact solution as multigrid-preconditioned conjugate
//       gradients at its default tolerance (the sweeps needed are counted once, untimed);
//   solve_200/sparse_ldlt, solve_1600/sparse_ldlt: Eigen's SimplicialLDLT, assembly,
//       analysis, factorisation and solve;
//   each against the multigrid solver's set-up and solve ("fast").
//   solve_800, solve_1600, solve_4000/multigrid: the solver alone, with its iterations.
#include "bench_states.hpp"
#include "eigen_oracle.hpp"
#include "problems.hpp"
#include "solve/multigrid.hpp"

#include <algorithm>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace marovin::bench {

namespace {

// The benchmark grids' problem as the solver sees it: their electrodes and potentials (the
// border, which no sweep changes, fixed at its value).
problems::problem as_problem(const grids& g)
{
    problems::problem p(grid_size, grid_size);
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y) {
            p.fixed[p.at(x, y)] = g.fixed_grid[x][y];
            p.potential[p.at(x, y)] = g.voltage_grid[x][y];
        }
    return p;
}

// The largest error of potentials against the exact ones.
double largest_error(const std::vector<double>& v, const std::vector<double>& exact)
{
    return problems::largest_difference(v, exact);
}

double largest_error(const grids& g, const std::vector<double>& exact)
{
    double e = 0;
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            e = std::max(e, std::abs(g.voltage_grid[x][y] - exact[x * grid_size + y]));
    return e;
}

void report_counters(benchmark::State& state, const solve::report& r, double error)
{
    state.counters["iterations"] = r.iterations;
    state.counters["estimated_error"] = r.estimated_error;
    state.counters["attainable_error"] = r.attainable_error;
    if (error >= 0) state.counters["true_error"] = error;
}

using problem_maker = std::function<problems::problem()>;

// A problem made when a benchmark first needs it (not when it is only registered), kept
// for the repetitions.
class lazy_problem {
  public:
    explicit lazy_problem(problem_maker make) : make_(std::move(make)) {}
    const problems::problem& get()
    {
        std::call_once(once_, [this] { problem_ = std::make_unique<problems::problem>(make_()); });
        return *problem_;
    }

  private:
    problem_maker make_;
    std::once_flag once_;
    std::unique_ptr<problems::problem> problem_;
};

// The 200 x 200 case: the shapes picture of the sweep benchmarks as the program initialises
// it, its exact solution, the multigrid solver's error and the sweeps that reach it.
struct case_200 {
    std::unique_ptr<grids> start = make_grids(layout::shapes, 1);
    problems::problem problem = as_problem(*start);
    std::vector<double> exact = oracle::solution(problem.geometry(), problem.potential.data());
    double error = 0;
    int sweeps = 0;
    case_200();
};

case_200& the_200_case()
{
    static case_200 c; // made on first use
    return c;
}

// Set-up and solve from the problem's start, every iteration.
bench_function multigrid(std::shared_ptr<lazy_problem> lazy, double (*error)() = nullptr)
{
    return [lazy, error](benchmark::State& state) {
        const problems::problem& p = lazy->get();
        std::vector<double> v;
        solve::report r;
        for (auto _ : state) {
            // The start copied in the timed loop (pausing the timer costs more than the copy).
            v = p.potential;
            const solve::multigrid_solver solver(p.geometry());
            r = solver.solve(v.data());
            benchmark::DoNotOptimize(v.data());
        }
        if (!r.converged) state.SkipWithError("not converged");
        report_counters(state, r, error ? error() : -1.0);
        count_cells(state, static_cast<double>(p.cells()));
    };
}

bench_function sparse_ldlt(std::shared_ptr<lazy_problem> lazy)
{
    return [lazy](benchmark::State& state) {
        const problems::problem& p = lazy->get();
        for (auto _ : state) {
            const oracle::free_cell_system s = oracle::assemble(p.geometry(), p.potential.data());
            std::vector<double> u = oracle::solve_symmetric(s.system);
            benchmark::DoNotOptimize(u.data());
        }
        count_cells(state, static_cast<double>(p.cells()));
    };
}

// relax_cycle from the start until the largest error is at most `target`: the sweeps needed.
int sweeps_to_reach(const grids& start, const std::vector<double>& exact, double target)
{
    auto g = std::make_unique<grids>();
    g->voltage_grid = start.voltage_grid;
    g->fixed_grid = start.fixed_grid;
    for (int sweeps = 1; sweeps <= 1'000'000; ++sweeps) {
        relax_cycle(*g);
        if (largest_error(*g, exact) <= target) return sweeps;
    }
    throw std::runtime_error("the sweeps did not reach the multigrid solver's error");
}

case_200::case_200()
{
    std::vector<double> v = problem.potential;
    solve::multigrid_solver(problem.geometry()).solve(v.data());
    error = largest_error(v, exact);
    sweeps = sweeps_to_reach(*start, exact, error);
}

void gauss_seidel_sweeps(benchmark::State& state)
{
    const case_200& c = the_200_case();
    auto g = std::make_unique<grids>();
    for (auto _ : state) {
        state.PauseTiming();
        g->voltage_grid = c.start->voltage_grid;
        g->fixed_grid = c.start->fixed_grid;
        state.ResumeTiming();
        for (int i = 0; i < c.sweeps; ++i)
            relax_cycle(*g);
        benchmark::ClobberMemory();
    }
    state.counters["sweeps"] = c.sweeps;
    state.counters["true_error"] = largest_error(*g, c.exact);
    count_cells(state, interior_cells);
}

} // namespace

void register_solve_benchmarks()
{
#if defined(__GLIBC__)
    // Keep freed memory in the process: otherwise whether a solve's memory must be faulted
    // in afresh (about 12 us a page on the machine of docs/performance.md, two thirds of a
    // 200 x 200 SimplicialLDLT) depends on which benchmark ran before it. Every solve here
    // is timed with its memory already in place; marovin_solve_run times single solves in
    // processes of their own.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    auto p200 = std::make_shared<lazy_problem>([] { return as_problem(*the_200_case().start); });
    auto error200 = [] { return the_200_case().error; };
    register_pair("solve_200", "gauss_seidel_sweeps", gauss_seidel_sweeps,
                  multigrid(p200, error200));
    register_pair("solve_200", "sparse_ldlt", sparse_ldlt(p200), multigrid(p200, error200));

    auto p1600 =
        std::make_shared<lazy_problem>([] { return problems::random_shapes(1600, 1600, 2); });
    // About 35 s and 1.5 GB for the direct solve: once.
    const benchmark_pair pair1600 =
        register_pair("solve_1600", "sparse_ldlt", sparse_ldlt(p1600), multigrid(p1600));
    pair1600.reference->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
    pair1600.fast->Unit(benchmark::kMillisecond);

    for (int n : {800, 1600, 4000}) {
        auto p = std::make_shared<lazy_problem>([n] { return problems::random_shapes(n, n, 3); });
        auto* b =
            benchmark::RegisterBenchmark(
                ("solve_" + std::to_string(n) + "/random_shapes/multigrid").c_str(), multigrid(p))
                ->Unit(benchmark::kMillisecond);
        if (n == 4000) b->Iterations(1)->Repetitions(1);
    }
}

} // namespace marovin::bench
