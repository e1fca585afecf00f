// SPDX-License-Identifier: MIT
#include "physics/convergence.hpp"

#include "solve/stencil.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace marovin {
// The result is the bound capped at the span of the potentials. For example, a bound of 0.3 with
// potentials from 0 to 0.1 gives 0.1. A non-finite span (a NaN or inf cell) or bound gives
// INFINITY; an empty grid gives 0.
double estimated_error(const solve::sweep_error& error, const double* potential, std::size_t cells)
{
    if (cells == 0) return 0;
    const auto [low, high] = std::minmax_element(potential, potential + cells);
    const double span = *high - *low;
    if (!std::isfinite(span) || !std::isfinite(error.bound)) return INFINITY;
    return std::min(error.bound, span);
}

// The bound is cached and rebuilt only when the width, height or any fixed flag changes. The flags
// are copied here so the next call can compare against them.
const solve::sweep_error_bound& geometry_bound::operator()(const grid_arrays& grids)
{
    // bool holds 0 or 1, so the flags compare byte for byte.
    static_assert(sizeof(bool) == 1);
    // The size check comes first, so memcmp never reads past either array.
    const bool same = bound_ && bound_->width() == grids.width &&
                      bound_->height() == grids.height && fixed_.size() == grids.cells() &&
                      std::memcmp(fixed_.data(), grids.fixed, fixed_.size()) == 0;
    if (!same) {
        bound_.emplace(grids.geometry());
        fixed_.resize(grids.cells());
        std::memcpy(fixed_.data(), grids.fixed, fixed_.size());
    }
    return *bound_;
}

// Each lane keeps its own maximum over every fourth cell; the leftover cells go into lane 0. With
// 6 cells, lanes cover 0..3 and lane 0 also takes 4 and 5. No cells gives 0.
double largest_change(const double* before, const double* after, std::size_t cells)
{
    // Independent running maxima, so that the comparisons do not wait for one another.
    constexpr std::size_t lanes = 4;
    std::array<double, lanes> largest{};
    std::size_t i = 0;
    for (; i + lanes <= cells; i += lanes)
        for (std::size_t k = 0; k < lanes; ++k)
            largest[k] = std::max(largest[k], std::fabs(after[i + k] - before[i + k]));
    for (; i < cells; ++i)
        largest[0] = std::max(largest[0], std::fabs(after[i] - before[i]));
    return *std::max_element(largest.begin(), largest.end());
}

void convergence_tracker::reset()
{
    // Unlike replaced(), this also clears the sweep count, the figures and the history.
    sweeps_ = 0;
    last_change_.reset();
    measuring_ = false;
    record_due_ = false;
    figures_ = {};
    history_.clear();
}

void convergence_tracker::replaced()
{
    // Only the measurement in flight is dropped, because before_ no longer matches the grid. The
    // counts and history stay.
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
    // A sweep is measured only while watching and before a refresh, and only when it is the last
    // sweep or the record interval has elapsed. That keeps the full copy of the potentials rare.
    measuring_ =
        watching_ && refresh_follows && (last || std::chrono::steady_clock::now() >= next_record_);
    if (measuring_) before_.assign(grids.potential, grids.potential + grids.cells());
}

void convergence_tracker::after_sweep(const grid_arrays& grids)
{
    ++sweeps_;
    // When the sweep was not measured, the change is cleared so an older change is not reported
    // for it.
    if (measuring_)
        last_change_ = largest_change(before_.data(), grids.potential, grids.cells());
    else
        last_change_.reset();
    // A record is due only after a measured sweep.
    record_due_ = measuring_;
    measuring_ = false;
}

const convergence_figures& convergence_tracker::record(const grid_arrays& grids)
{
    record_due_ = false;
    // Setting the next time here is what throttles the measuring in before_sweep.
    next_record_ = std::chrono::steady_clock::now() + interval_;
    figures_.sweeps = sweeps_;
    figures_.last_change = last_change_;
    // The bound's residual is solve::largest_residual's, evaluated the same way (unit
    // faces, the same sums in the same order); taken from it, the grid is read once.
    const solve::sweep_error error = bound_(grids)(grids.potential);
    figures_.residual = error.residual;
    figures_.estimated_error = estimated_error(error, grids.potential, grids.cells());
    history_.push_back({sweeps_, figures_.estimated_error});
    // Thinning roughly halves the history. Size 5 keeps places 0, 2 and 4 (the latest). Size 6
    // keeps 0, 2, 4 and 5, so the newest point always survives.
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
