// SPDX-License-Identifier: MIT
// Colour gradients: a position u (normally 0..1; values outside saturate) to a colour
// value floor(R) + 256 floor(G) + 65536 floor(B). Bands are tested in order, each
// component computed in double in the order written and floored at the end. NaN fails
// every band test and gives red, like u >= 1.
#pragma once

#include <cstdint>

namespace marovin {

// Blue, cyan, green, yellow, red. Every map and the cross-section plot use it.
std::int32_t spectrum_gradient(double u);
// Blue through white to red.
std::int32_t blue_white_red_gradient(double u);
// Blue through black to red.
std::int32_t blue_black_red_gradient(double u);

// Gradient position of a potential: -255 -> 0, 0 -> 0.5, 255 -> 1.
inline double potential_position(double v) { return (v + 255) / 510; }

} // namespace marovin
