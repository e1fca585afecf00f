// SPDX-License-Identifier: MIT
#include "window/convergence.hpp"

#include "solve/stencil.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace marovin {
namespace {

// 2 max over whole x in 0..n-1 of x (n - 1 - x), as a double.
double comparison_peak(int n)
{
    // Returns 0 below three cells, since x (n - 1 - x) is 0 for every x. Integer halves: n = 6
    // gives low 2, high 3 and a peak of 12; n = 5 gives 2, 2 and 8.
    if (n < 3) return 0;
    const double low = (n - 1) / 2;
    const double high = (n - 1) - (n - 1) / 2;
    return 2 * low * high;
}

} // namespace

double estimated_error(const solve::geometry& g, const double* potential, double largest_residual)
{
    // A zero residual gives zero error, and a NaN residual is passed on as the result.
    if (largest_residual == 0) return 0;
    if (std::isnan(largest_residual)) return largest_residual;
    // Uses the smaller of the two dimensions' factors. For a 5 by 6 grid the factor is min(8, 12)
    // = 8, so a residual of 1e-3 bounds the error by 8e-3.
    const double factor = std::min(comparison_peak(g.width), comparison_peak(g.height));
    const std::size_t cells = static_cast<std::size_t>(std::max(0, g.width)) *
                              static_cast<std::size_t>(std::max(0, g.height));
    if (cells == 0) return 0;
    const auto [low, high] = std::minmax_element(potential, potential + cells);
    // The estimate never exceeds the spread between the lowest and highest potential.
    return std::min(factor * largest_residual, *high - *low);
}

double largest_change(const double* before, const double* after, std::size_t cells)
{
    // Independent running maxima, so that the comparisons do not wait for one another.
    constexpr std::size_t lanes = 4;
    // The lanes start at zero, so zero cells give a change of 0.
    std::array<double, lanes> largest{};
    std::size_t i = 0;
    for (; i + lanes <= cells; i += lanes)
        for (std::size_t k = 0; k < lanes; ++k)
            largest[k] = std::max(largest[k], std::fabs(after[i + k] - before[i + k]));
    // Runs the leftover cells (fewer than four) through lane 0.
    for (; i < cells; ++i)
        largest[0] = std::max(largest[0], std::fabs(after[i] - before[i]));
    return *std::max_element(largest.begin(), largest.end());
}

void convergence_tracker::reset()
{
    // Clears the sweep count and history too. replaced() keeps both, and neither touches watching_
    // or next_record_.
    sweeps_ = 0;
    last_change_.reset();
    measuring_ = false;
    record_due_ = false;
    figures_ = {};
    history_.clear();
}

void convergence_tracker::replaced()
{
    last_change_.reset();
    measuring_ = false;
    record_due_ = false;
}

void convergence_tracker::watch(bool on)
{
    watching_ = on;
    if (!on) measuring_ = record_due_ = false;
}

void convergence_tracker::before_sweep(const grid_arrays& grids, bool refresh_follows, bool last)
{
    // Measures a sweep only while watched and when a refresh follows it, and then only if it is
    // the last sweep or the record interval has passed. The potentials are copied so after_sweep
    // can compare against them.
    measuring_ =
        watching_ && refresh_follows && (last || std::chrono::steady_clock::now() >= next_record_);
    if (measuring_) before_.assign(grids.potential, grids.potential + grids.cells());
}

void convergence_tracker::after_sweep(const grid_arrays& grids)
{
    ++sweeps_;
    // last_change_ holds a value only after a measured sweep. A refresh after an unmeasured one
    // shows no change.
    if (measuring_)
        last_change_ = largest_change(before_.data(), grids.potential, grids.cells());
    else
        last_change_.reset();
    record_due_ = measuring_;
    measuring_ = false;
}

const convergence_figures& convergence_tracker::record(const grid_arrays& grids)
{
    record_due_ = false;
    // Schedules the next measured sweep one interval after this record.
    next_record_ = std::chrono::steady_clock::now() + interval_;
    const solve::geometry geometry = grids.geometry();
    figures_.sweeps = sweeps_;
    figures_.last_change = last_change_;
    figures_.residual = solve::largest_residual(geometry, grids.potential);
    figures_.estimated_error = estimated_error(geometry, grids.potential, figures_.residual);
    history_.push_back({sweeps_, figures_.estimated_error});
    // Thins the history when it grows past max_history. With six points, indices 0, 2 and 4 are
    // kept, then 5, leaving four. With five points, 0 and 2 are kept, then 4.
    if (history_.size() > max_history) {
        // Keep the points at even places and the latest one.
        std::size_t kept = 0;
        for (std::size_t i = 0; i + 1 < history_.size(); i += 2)
            history_[kept++] = history_[i];
        history_[kept++] = history_.back();
        history_.resize(kept);
    }
    return figures_;
}

} // namespace marovin
