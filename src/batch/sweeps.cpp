// SPDX-License-Identifier: MIT
#include "batch/sweeps.hpp"

#include "batch/outputs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

namespace marovin {

// next_ starts half a second after construction, so due() first says true only once the run has
// lasted show_after.
progress_bar::progress_bar(std::function<void(std::string_view)> show)
    : show_(std::move(show)), next_(std::chrono::steady_clock::now() + show_after)
{
}

// Clears a bar still on the line when the owner leaves early, so the terminal is not left with a
// half-drawn line.
progress_bar::~progress_bar() { finish(); }

bool progress_bar::due()
{
    if (!show_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    // Each true answer moves the next redraw 100 ms on, so at most ten redraws a second reach the
    // terminal however fast the sweeps are.
    next_ = now + redraw_every;
    return true;
}

void progress_bar::draw(double fraction, const std::string& text)
{
    constexpr int width = 30;
    // Clamping keeps filled in 0..30, so neither append gets a negative count; fraction 0.5 gives
    // 15 '#' then 15 spaces.
    const int filled = int(std::clamp(fraction, 0.0, 1.0) * width);
    // The carriage return moves the cursor back to the line's start, so each draw overwrites the
    // previous one.
    std::string line = "\r[";
    line.append(std::size_t(filled), '#');
    line.append(std::size_t(width - filled), ' ');
    line += "] ";
    line += text;
    // Erase what a longer earlier text left behind.
    line += "\x1b[K";
    show_(line);
    drawn_ = true;
}

void progress_bar::finish()
{
    if (!drawn_) return;
    show_("\r\x1b[K");
    drawn_ = false;
}

namespace {

void sweep_once(grids& g, const sweep_function& sweep)
{
    if (sweep)
        sweep(g);
    else
        relax_cycle(g);
}

} // namespace

sweep_result run_cycles(grids& g, std::uint64_t cycles, progress_bar& progress,
                        const std::function<bool()>& stop, const sweep_function& sweep)
{
    sweep_result result;
    // Zero cycles: no sweep, stop is never asked, last_change stays empty and stopped false.
    if (cycles == 0) return result;
    // Runs the first cycles - 1 sweeps unmeasured; the last is done below with a copy. For cycles
    // = 3, i = 1 and 2 here, then sweep 3 is measured.
    for (std::uint64_t i = 1; i < cycles; ++i) {
        if (stop && stop()) {
            // stop is asked before sweep i, so i - 1 sweeps were done.
            result.sweeps = i - 1;
            result.stopped = true;
            progress.finish();
            return result;
        }
        sweep_once(g, sweep);
        if (progress.due())
            progress.draw(double(i) / double(cycles),
                          "sweep " + std::to_string(i) + " of " + std::to_string(cycles));
    }
    // Also asked before the measured sweep, when cycles - 1 sweeps are done.
    if (stop && stop()) {
        result.sweeps = cycles - 1;
        result.stopped = true;
        progress.finish();
        return result;
    }
    // Only the last sweep is measured: the copy costs about as much as a sweep.
    const auto before = std::make_unique<grid_of<double>>(g.voltage_grid);
    sweep_once(g, sweep);
    result.sweeps = cycles;
    result.last_change = largest_change(*before, g.voltage_grid);
    progress.finish();
    return result;
}

} // namespace marovin
