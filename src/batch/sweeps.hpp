// Runs of relaxation sweeps without a window (largest_change, in field/grids.hpp, measures
// how much a sweep changed).
#pragma once

#include "field/grids.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace marovin {

// A one-line progress bar redrawn in place on a terminal. It stays away from short runs:
// nothing is drawn until the run has taken show_after.
class progress_bar {
  public:
    static constexpr std::chrono::milliseconds show_after{500};
    static constexpr std::chrono::milliseconds redraw_every{100};

    explicit progress_bar(bool shown);
    progress_bar(const progress_bar&) = delete;
    progress_bar& operator=(const progress_bar&) = delete;
    ~progress_bar();

    // Whether to redraw now; cheap enough to ask after every sweep.
    bool due();
    // fraction in 0..1 fills the bar; text follows it.
    void draw(double fraction, const std::string& text);
    // Clears the line, if anything was drawn.
    void finish();

  private:
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point next_;
};

struct sweep_result {
    std::uint64_t sweeps = 0;
    // The largest change of any cell in the last sweep; none without a sweep.
    std::optional<double> last_change;
    // With a bound: whether the last change fell below it.
    bool bound_met = false;
};

// `cycles` sweeps; only the last one is measured.
sweep_result run_cycles(grids& g, std::uint64_t cycles, progress_bar& progress);

// Sweeps until the largest change in one sweep is below `bound`, at most `max_cycles`.
sweep_result run_until(grids& g, double bound, std::uint64_t max_cycles, progress_bar& progress);

} // namespace marovin
