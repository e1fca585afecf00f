// SPDX-License-Identifier: MIT
// Runs that end at the converged solution, or honestly near it: sweeps until the error
// against the converged solution is bounded by a given amount, and the multigrid solve.
#pragma once

#include "batch/sweeps.hpp"
#include "field/grids.hpp"
#include "physics/grid_arrays.hpp"
#include "solve/multigrid.hpp"

#include <cstdint>
#include <functional>

namespace marovin {

// Sweeps until the potentials are within `bound` of the converged solution in every cell,
// by the rigorous bound of solve::sweep_error_bound, at most `max_cycles` sweeps. The bound
// costs about two sweeps and is taken only now and then: after a sweep whose count the
// bound's own rate of decrease says may be the last (and never further apart than the
// sweeps allowed, nor closer than 1/64 of the sweeps done, so that the checks cost a few
// per cent at most). The last sweep is always a checked one: the result's residual, error
// bound and contraction estimate belong to the potentials returned.
// `stop`, when given, is asked before each sweep; when it says true the run ends there
// with `stopped` set.
sweep_result run_until_bound(grids& g, double bound, std::uint64_t max_cycles,
                             progress_bar& progress, const std::function<bool()>& stop = {});
// The same for any potentials (W x H, the geometry's layout) swept by `sweep`.
sweep_result run_until_bound(const solve::geometry& geometry, double* potential,
                             const std::function<void()>& sweep, double bound,
                             std::uint64_t max_cycles, progress_bar& progress,
                             const std::function<bool()>& stop = {});

// The progress of a solve drawn on the bar: the estimated error on a logarithmic scale from
// the first one to `tolerance` (solve::options::progress).
std::function<void(int, double)> solve_progress(double tolerance, progress_bar& progress);

// The converged solution from the grids' potentials as the starting guess (the solver's
// result does not depend on it beyond rounding), `tolerance` relative to the largest
// electrode potential, on `threads` threads (solve::options::threads). `stop`, when given,
// is asked after every iteration; when it says true the solve ends there with
// report::stopped set.
solve::report run_solve(grids& g, double tolerance, progress_bar& progress,
                        const std::function<bool()>& stop = {}, int threads = 1);
solve::report run_solve(const solve::geometry& geometry, double* potential, double tolerance,
                        progress_bar& progress, const std::function<bool()>& stop = {},
                        int threads = 1);

} // namespace marovin
