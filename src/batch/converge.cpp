// SPDX-License-Identifier: MIT
#include "batch/converge.hpp"

#include "batch/outputs.hpp"
#include "solve/sweep_error.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace marovin {

namespace {

// The sweeps update this array in place, and the error bound and the change between sweeps are
// read from it.
double* potentials(grids& g) { return g.voltage_grid.data(); }

} // namespace

// Sweeps until the error bound is at most `bound`, the bound is not finite, `max_cycles` sweeps
// have run, or `stop` returns true; the costly copy and bound are computed only at check sweeps,
// spaced by how fast the bound has been falling.
sweep_result run_until_bound(const solve::geometry& geometry, double* potential,
                             const std::function<void()>& sweep, double bound,
                             std::uint64_t max_cycles, progress_bar& progress,
                             const std::function<bool()>& stop)
{
    sweep_result result;
    const solve::sweep_error_bound error_bound(geometry);
    solve::contraction_estimate contraction;
    const std::size_t cells = std::size_t(geometry.width) * std::size_t(geometry.height);
    std::vector<double> before(cells);

    // The checks so far: the sweep and the bound of the last two.
    std::uint64_t checked_at = 0, previous_at = 0;
    double checked = 0, previous = 0, first = 0;
    // Starting at 1 makes the very first sweep a check.
    std::uint64_t next_check = 1;
    auto record = [&](const solve::sweep_error& e) {
        result.residual = e.residual;
        result.error_bound = e.bound;
        result.estimated_error = contraction.error();
        result.bound_met = e.bound <= bound;
    };

    while (result.sweeps < max_cycles) {
        if (stop && stop()) {
            result.stopped = true;
            break;
        }
        // Sweeps before the next check skip the copy and the bound.
        if (result.sweeps + 1 < next_check) {
            sweep();
            ++result.sweeps;
        } else {
            std::copy_n(potential, cells, before.data());
            sweep();
            ++result.sweeps;
            const double change = largest_change(before.data(), potential, cells);
            result.last_change = change;
            contraction.add(result.sweeps, change);
            const solve::sweep_error e = error_bound(potential);
            record(e);
            // Written as a negated comparison so that a NaN bound ends the run as well as an
            // infinite one.
            if (result.bound_met || !(e.bound < std::numeric_limits<double>::infinity())) break;

            previous_at = checked_at;
            previous = checked;
            checked_at = result.sweeps;
            checked = e.bound;
            // The first bound checked is the bar's starting point.
            if (first == 0) first = e.bound;
            // Sweeps still wanted at the rate the bound fell since the last check.
            double wanted = 1;
            // Rate per sweep from the last two checks; e.g. 1e-2 at sweep 10 and 1e-3 at sweep 20
            // give ln 10 / 10 ≈ 0.230, and with bound 2e-6, ln 500 / 0.230 ≈ 26.99, so 27 sweeps
            // are wanted. Before two checks exist, or when the bound did not fall, wanted stays 1.
            if (previous_at > 0 && checked < previous) {
                const double rate = std::log(previous / checked) / double(checked_at - previous_at);
                wanted = std::ceil(std::log(checked / bound) / rate);
            }
            // At least 1 + sweeps/64 sweeps between checks (11 at sweep 640), and never past
            // max_cycles.
            const double least = double(1 + result.sweeps / 64);
            const double left = double(max_cycles - result.sweeps);
            next_check = result.sweeps + std::uint64_t(std::min(std::max(wanted, least), left));
        }
        // E.g. first 1e-2, checked 1e-4 and bound 1e-6 give ln 100 / ln 10000 = 0.5.
        if (progress.due()) {
            // The bound shrinks about geometrically, so the bar follows its logarithm.
            const double fraction = first > bound && checked > 0
                                        ? std::log(first / checked) / std::log(first / bound)
                                        : 0.0;
            progress.draw(fraction, "sweep " + std::to_string(result.sweeps) + ", error bound " +
                                        shortest_text(checked) + ", until " + shortest_text(bound));
        }
    }
    // When no sweep ran (max_cycles 0, or stop at once), the bound of the starting potentials is
    // still reported.
    if (result.sweeps == 0) record(error_bound(potential));
    progress.finish();
    return result;
}

sweep_result run_until_bound(grids& g, double bound, std::uint64_t max_cycles,
                             progress_bar& progress, const std::function<bool()>& stop)
{
    return run_until_bound(
        grid_geometry(g), potentials(g), [&g] { relax_cycle(g); }, bound, max_cycles, progress,
        stop);
}

// The closure holds `progress` by reference, so the bar must outlive the solve it reports on;
// `first` is kept between calls through the mutable lambda.
std::function<void(int, double)> solve_progress(double tolerance, progress_bar& progress)
{
    return [&progress, tolerance, first = 0.0](int iterations, double relative_estimate) mutable {
        if (first == 0) first = relative_estimate;
        if (!progress.due()) return;
        // E.g. first estimate 1, current 1e-3 and tolerance 1e-6 give 0.5 of the bar.
        const double fraction =
            first > tolerance && relative_estimate > 0
                ? std::log(first / relative_estimate) / std::log(first / tolerance)
                : 0.0;
        progress.draw(fraction, "iteration " + std::to_string(iterations) + ", estimated error " +
                                    shortest_text(relative_estimate) + ", until " +
                                    shortest_text(tolerance));
    };
}

solve::report run_solve(const solve::geometry& geometry, double* potential, double tolerance,
                        progress_bar& progress, const std::function<bool()>& stop, int threads)
{
    solve::options o;
    o.tolerance = tolerance;
    o.threads = threads;
    o.stop = stop;
    o.progress = solve_progress(tolerance, progress);
    const solve::multigrid_solver solver(geometry, o); // set up on the same threads
    const solve::report report = solver.solve(potential, o);
    // The bar is finished whether or not the solve converged or was stopped.
    progress.finish();
    return report;
}

solve::report run_solve(grids& g, double tolerance, progress_bar& progress,
                        const std::function<bool()>& stop, int threads)
{
    return run_solve(grid_geometry(g), potentials(g), tolerance, progress, stop, threads);
}

} // namespace marovin
