// SPDX-License-Identifier: MIT
// How far a run's potentials are from the converged solution: sweeps, the largest change
// of the last sweep, the largest residual and the estimated remaining error, and their
// history. Plain C++, no Qt.
#pragma once

#include "physics/grid_arrays.hpp"
#include "solve/sweep_error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace marovin {

// The estimated largest |V - V_converged| of any cell, V_converged being the converged
// solution for the same fixed cells and border. Every estimate the window shows comes
// from here: the smaller of two rigorous bounds,
//  - `error`, what solve::sweep_error_bound gave for these potentials: their residual
//    (how far the worst free cell is from the mean of its neighbours) times the
//    geometry's gain, computed once per geometry;
//  - the span of the potentials: V_converged lies between the smallest and the largest
//    fixed potential, and so every |V - V_converged| is at most max V - min V. This one
//    decides early in a relaxation, while the residual of a random start is large.
// Infinity when a potential is not finite; 0 without cells.
double estimated_error(const solve::sweep_error& error, const double* potential, std::size_t cells);

// solve::sweep_error_bound for the grids' geometry, set up again only when their fixed
// cells change (the set-up is one converged solve).
class geometry_bound {
  public:
    const solve::sweep_error_bound& operator()(const grid_arrays& grids);

  private:
    std::optional<solve::sweep_error_bound> bound_;
    std::vector<unsigned char> fixed_; // the fixed flags it was set up for
};

// The largest |after[i] - before[i]| over `cells` values.
double largest_change(const double* before, const double* after, std::size_t cells);

struct convergence_point {
    std::uint64_t sweeps = 0;
    double estimated_error = 0;
};

struct convergence_figures {
    std::uint64_t sweeps = 0;          // since "Initialise arrays"
    std::optional<double> last_change; // of the last sweep, when it was measured
    double residual = 0;               // solve::largest_residual
    double estimated_error = 0;        // estimated_error(residual)
};

// Follows the sweeps of the window's grids. Counting the sweeps is all it does unless it
// is watching. Then it records the figures at the refreshes of a run, but no more often
// than once every record_interval (a run refreshes hundreds of times a second, and the
// residual costs about a tenth of the sweeps between two refreshes), and always at a
// run's last sweep: the sweep before such a refresh is measured (a copy of the grid before
// it, compared after it), and the refresh then records. A solve, an initialisation and
// opening the window record at once (record()).
class convergence_tracker {
  public:
    static constexpr std::chrono::milliseconds default_record_interval{100};

    // Longest history kept: beyond it every other point is dropped (the first and the
    // latest stay), so a run of any length keeps a history of bounded size.
    static constexpr std::size_t max_history = 4096;

    // "Initialise arrays": no sweeps, nothing measured, no history.
    void reset();
    // A converged solve replaced the potentials: the last sweep no longer describes them.
    void replaced();

    void watch(bool on);
    bool watching() const { return watching_; }
    // 0 records at every refresh.
    void set_record_interval(std::chrono::milliseconds interval) { interval_ = interval; }

    // Around one sweep. `refresh_follows`: a refresh comes right after it; `last`: it is
    // the last sweep of a run.
    void before_sweep(const grid_arrays& grids, bool refresh_follows, bool last);
    void after_sweep(const grid_arrays& grids);
    // The refresh after the sweep just made should record (a measured sweep).
    bool record_due() const { return record_due_; }

    // The figures of the grids now, added to the history.
    const convergence_figures& record(const grid_arrays& grids);

    std::uint64_t sweeps() const { return sweeps_; }
    const convergence_figures& figures() const { return figures_; }
    const std::vector<convergence_point>& history() const { return history_; }

  private:
    bool watching_ = false;
    bool measuring_ = false;
    bool record_due_ = false;
    std::chrono::milliseconds interval_ = default_record_interval;
    std::chrono::steady_clock::time_point next_record_{};
    std::uint64_t sweeps_ = 0;
    std::optional<double> last_change_;
    std::vector<double> before_;
    geometry_bound bound_;
    convergence_figures figures_;
    std::vector<convergence_point> history_;
};

} // namespace marovin
