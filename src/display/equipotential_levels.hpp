// SPDX-License-Identifier: MIT
// The potentials around which the equipotential map draws its bands, and the test
// whether a potential lies inside one of the bands.
#pragma once

#include <cstddef>
#include <vector>

namespace marovin {

// Longest level list built. A Number whose list would be longer (one so large that the
// step is tiny, infinity where the step is 0, or a step so small that adding it no
// longer changes the level) would draw impractically slowly or never finish; its levels
// count as a continuum instead.
inline constexpr std::size_t max_levels = 1'000'000;

struct equipotential_levels {
    // -255, then each level the previous one plus 510 / number, while at most 255. Empty
    // when number is not above 0 (zero, negative or not a number): no levels at all.
    std::vector<double> levels;
    // The list would not end within max_levels: every potential from -255 to 255 is a
    // level, and `levels` is empty.
    bool continuum = false;
};

// The levels for the "Number:" value, built once per drawing.
equipotential_levels make_equipotential_levels(double number);

// Whether potential v lies strictly inside the band of some level L: v > L - h and
// v < L + h, evaluated in doubles exactly like that. In a continuum: h > 0 and
// v > -255 - h and v < 255 + h. A NaN v or h is in no band; an infinite h puts every
// finite v in a band when there is a level.
bool in_band(const equipotential_levels& levels, double half_width, double v);

} // namespace marovin
