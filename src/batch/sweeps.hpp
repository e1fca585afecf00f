// SPDX-License-Identifier: MIT
// Runs of relaxation sweeps without a window (largest_change, in field/grids.hpp, measures
// how much a sweep changed).
#pragma once

#include "field/grids.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace marovin {

// A one-line progress bar redrawn in place on a terminal. It stays away from short runs:
// nothing is drawn until the run has taken show_after.
class progress_bar {
  public:
    static constexpr std::chrono::milliseconds show_after{500};
    static constexpr std::chrono::milliseconds redraw_every{100};

    // Draws through `show`; without one, nothing is drawn.
    explicit progress_bar(std::function<void(std::string_view)> show);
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
    std::function<void(std::string_view)> show_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point next_;
};

struct sweep_result {
    std::uint64_t sweeps = 0;
    // The largest change of any cell in the last sweep; none without a sweep.
    std::optional<double> last_change;
    // With a bound: whether it was met.
    bool bound_met = false;
    // With --until, for the potentials at the stop: the largest residual of a free cell as
    // a change of potential, the rigorous bound on the error against the converged
    // solution, and the contraction estimate of that error (none until the changes of two
    // checked sweeps give a rate below 1).
    std::optional<double> residual;
    std::optional<double> error_bound;
    std::optional<double> estimated_error;
    // Whether `stop` ended the run early.
    bool stopped = false;
};

// One sweep over the grids; none: relax_cycle.
using sweep_function = std::function<void(grids&)>;

// `cycles` sweeps by `sweep`; only the last one is measured. `stop`, when given, is asked
// before each sweep; when it says true the run ends there with `stopped` set.
sweep_result run_cycles(grids& g, std::uint64_t cycles, progress_bar& progress,
                        const std::function<bool()>& stop = {}, const sweep_function& sweep = {});

} // namespace marovin
