// SPDX-License-Identifier: MIT
// The procedures exactly as a straightforward reading gives them: one cell at a time,
// x outer and y inner, every level tested for every cell, at whatever size the grids
// have. The tests compare the fast forms with these bit for bit and pixel for pixel, and
// the benchmarks time them side by side.
#pragma once

#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "gradient/gradients.hpp"

#include <cmath>

namespace marovin::reference {

// One Gauss-Seidel sweep over the interior cells, x outer, y inner.
inline void plain_sweep(grids& g)
{
    auto& v = g.voltage_grid;
    const auto& fixed = g.fixed_grid;
    for (int x = 1; x < g.width() - 1; ++x)
        for (int y = 1; y < g.height() - 1; ++y)
            if (!fixed(x, y)) v(x, y) = (v(x - 1, y) + v(x, y + 1) + v(x + 1, y) + v(x, y - 1)) / 4;
}

// The field strength cell by cell: 0 on the border ring and at electrodes, otherwise
// the magnitude of the mean of the forward and backward differences.
inline void per_cell_field_strength(grids& g)
{
    const auto& v = g.voltage_grid;
    for (int x = 0; x < g.width(); ++x) {
        for (int y = 0; y < g.height(); ++y) {
            const bool border = x == 0 || y == 0 || x == g.width() - 1 || y == g.height() - 1;
            if (border || g.fixed_grid(x, y)) {
                g.field_grid(x, y) = 0;
                continue;
            }
            const double ex = ((v(x + 1, y) - v(x, y)) + (v(x, y) - v(x - 1, y))) / 2;
            const double ey = ((v(x, y + 1) - v(x, y)) + (v(x, y) - v(x, y - 1))) / 2;
            g.field_grid(x, y) = std::sqrt(ex * ex + ey * ey);
        }
    }
}

inline void per_pixel_voltage_field(const grids& g, surface& s)
{
    for (int x = 0; x < g.width(); ++x)
        for (int y = 0; y < g.height(); ++y)
            set_pixel(s, x, y, spectrum_gradient((g.voltage_grid(x, y) + 255) / 510));
}

// The band test level by level, with the step added to the previous level. Only for
// numbers whose level loop ends.
inline bool level_loop_in_band(double number, double h, double v)
{
    bool coloured = false;
    const double step = 510 / number;
    for (double level = -255; level <= 255; level += step)
        if (v > level - h && v < level + h) coloured = true;
    return coloured;
}

inline void per_pixel_equipotentials(const grids& g, surface& s, double number, double bandwidth)
{
    const double h = bandwidth / 2;
    for (int x = 0; x < g.width(); ++x) {
        for (int y = 0; y < g.height(); ++y) {
            const double v = g.voltage_grid(x, y);
            colour_value colour = black;
            if (level_loop_in_band(number, h, v)) colour = spectrum_gradient((v + 255) / 510);
            if (g.fixed_grid(x, y)) colour = spectrum_gradient((v + 255) / 510);
            set_pixel(s, x, y, colour);
        }
    }
}

// The scale starts at cell (1, 1), or at the nearest cell of a grid too narrow or too
// low to have one.
inline void per_pixel_field_strength(const grids& g, surface& s)
{
    const auto& e = g.field_grid;
    const int start_x = std::min(1, g.width() - 1), start_y = std::min(1, g.height() - 1);
    double max = e(start_x, start_y), min = e(start_x, start_y);
    for (int x = 0; x < g.width(); ++x) {
        for (int y = 0; y < g.height(); ++y) {
            if (e(x, y) > max) max = e(x, y);
            if (e(x, y) < min) min = e(x, y);
        }
    }
    if (max == min) return;
    for (int x = 0; x < g.width(); ++x)
        for (int y = 0; y < g.height(); ++y)
            set_pixel(s, x, y, spectrum_gradient((e(x, y) - min) / (max - min)));
}

} // namespace marovin::reference
