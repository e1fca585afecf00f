// SPDX-License-Identifier: MIT
#include "display/equipotential_levels.hpp"

#include <algorithm>

namespace marovin {

namespace {
constexpr double lowest_level = -255;
constexpr double highest_level = 255;
constexpr double level_range = 510;
} // namespace

equipotential_levels make_equipotential_levels(double number)
{
    equipotential_levels result;
    // Zero, a negative number and NaN give no levels. (A negative number gives a negative
    // step, whose counted loop runs no level; 0 and NaN give no step at all.)
    if (!(number > 0)) return result;
    const double step = level_range / number;
    // A step this far below 510 / max_levels (0 included) cannot reach 255 within the cap:
    // each addition to a level below 256 rounds by at most 2^-46, under 1.5e-8 over the
    // whole list, while the margin leaves the sum at least 5e-7 short. Skip building it.
    if (step <= level_range / max_levels * (1 - 1e-9)) {
        result.continuum = true;
        return result;
    }
    result.levels.reserve(std::min(double(max_levels), level_range / step + 2));
    // Each level is formed by adding the step to the previous one, so rounding may end the
    // list below 255 (Number 7 gives seven levels, the last about 182.14).
    for (double level = lowest_level; level <= highest_level; level += step) {
        if (result.levels.size() == max_levels) {
            result.levels = {};
            result.continuum = true;
            break;
        }
        result.levels.push_back(level);
    }
    return result;
}

bool in_band(const equipotential_levels& levels, double half_width, double v)
{
    const double h = half_width;
    if (levels.continuum) return h > 0 && v > lowest_level - h && v < highest_level + h;
    // The levels rise along the list, so neither L - h nor L + h ever falls (rounding is
    // monotonic, though either may repeat). The levels whose band holds v therefore form
    // one run: those with L + h > v are a tail of the list, those with L - h < v a head.
    // The two meet exactly when the first level of the tail also has L - h < v.
    // With a NaN v or h no comparison holds, the search finds no level and the answer is
    // false, as it is for every level tested one by one.
    const auto first_above =
        std::upper_bound(levels.levels.begin(), levels.levels.end(), v,
                         [h](double potential, double level) { return potential < level + h; });
    return first_above != levels.levels.end() && v > *first_above - h;
}

} // namespace marovin
