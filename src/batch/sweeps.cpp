#include "batch/sweeps.hpp"

#include "batch/outputs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

namespace marovin {

progress_bar::progress_bar(bool shown)
    : shown_(shown), next_(std::chrono::steady_clock::now() + show_after)
{
}

progress_bar::~progress_bar() { finish(); }

bool progress_bar::due()
{
    if (!shown_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return false;
    next_ = now + redraw_every;
    return true;
}

void progress_bar::draw(double fraction, const std::string& text)
{
    constexpr int width = 30;
    const int filled = int(std::clamp(fraction, 0.0, 1.0) * width);
    std::string line = "\r[";
    line.append(std::size_t(filled), '#');
    line.append(std::size_t(width - filled), ' ');
    line += "] ";
    line += text;
    // Erase what a longer earlier text left behind.
    line += "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void progress_bar::finish()
{
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

sweep_result run_cycles(grids& g, std::uint64_t cycles, progress_bar& progress)
{
    sweep_result result;
    if (cycles == 0) return result;
    for (std::uint64_t i = 1; i < cycles; ++i) {
        relax_cycle(g);
        if (progress.due())
            progress.draw(double(i) / double(cycles),
                          "sweep " + std::to_string(i) + " of " + std::to_string(cycles));
    }
    // Only the last sweep is measured: the copy costs about as much as a sweep.
    const auto before = std::make_unique<grid_of<double>>(g.voltage_grid);
    relax_cycle(g);
    result.sweeps = cycles;
    result.last_change = largest_change(*before, g.voltage_grid);
    progress.finish();
    return result;
}

sweep_result run_until(grids& g, double bound, std::uint64_t max_cycles, progress_bar& progress)
{
    sweep_result result;
    const auto before = std::make_unique<grid_of<double>>();
    double first_change = 0;
    while (result.sweeps < max_cycles) {
        *before = g.voltage_grid;
        relax_cycle(g);
        ++result.sweeps;
        const double change = largest_change(*before, g.voltage_grid);
        result.last_change = change;
        if (change < bound) {
            result.bound_met = true;
            break;
        }
        if (result.sweeps == 1) first_change = change;
        if (progress.due()) {
            // The change shrinks about geometrically, so the bar follows its logarithm.
            const double fraction =
                first_change > bound && change > 0
                    ? std::log(first_change / change) / std::log(first_change / bound)
                    : 0.0;
            progress.draw(fraction, "sweep " + std::to_string(result.sweeps) + ", change " +
                                        shortest_text(change) + ", until " + shortest_text(bound));
        }
    }
    progress.finish();
    return result;
}

} // namespace marovin
