// SPDX-License-Identifier: MIT
#include "batch/native_grids.hpp"

#include "batch/outputs.hpp"
#include "field/grids.hpp"

#include <cmath>
#include <cstddef>

namespace marovin {

// Cells are stored by column: cell (x, y) is at x * height + y, as in each function here.
native_grids initialise_native(const surface& picture, uniform_random& random)
{
    native_grids g;
    g.width = picture.image.width();
    g.height = picture.image.height();
    const std::size_t cells = std::size_t(g.width) * std::size_t(g.height);
    g.voltage.assign(cells, 0.0);
    g.field.assign(cells, 0.0);
    // The () zeroes the flags, so every cell starts free.
    g.fixed.reset(new bool[cells]());
    const std::ptrdiff_t h = g.height;
    for (int x = 0; x < g.width; ++x) {
        for (int y = 0; y < g.height; ++y) {
            const std::ptrdiff_t i = x * h + y;
            const colour_value c = get_pixel(picture, x, y);
            // White cells are free and start from a random voltage: 510 * (random.next() - 0.5),
            // which is 0 when next gives 0.5.
            if (c == white) {
                g.voltage[i] = 510 * (random.next() - 0.5);
                continue;
            }
            // Every other colour is fixed: pure red (200, 0, 0) holds +200 and pure blue (0, 0,
            // 90) holds -90, while any mixed colour or black keeps 0.
            g.fixed[i] = true;
            const auto r = red_of(c), gr = green_of(c), b = blue_of(c);
            if (r > 0 && gr == 0 && b == 0) g.voltage[i] = r;
            if (r == 0 && gr == 0 && b > 0) g.voltage[i] = -static_cast<double>(b);
        }
    }
    // This pass runs after the first, so the border is 0 and free whatever its colour;
    // relax_native never updates it, so it stays 0.
    for (int x = 0; x < g.width; ++x)
        for (int y = 0; y < g.height; ++y)
            if (x == 0 || y == 0 || x == g.width - 1 || y == g.height - 1) {
                g.voltage[x * h + y] = 0;
                g.fixed[x * h + y] = false;
            }
    return g;
}

// Updates in place, so v[i - h] and v[i - 1] already hold this sweep's values; the brackets fix
// the order of the sum, and so its rounding.
void relax_native(native_grids& g)
{
    const std::ptrdiff_t h = g.height;
    double* v = g.voltage.data();
    for (std::ptrdiff_t x = 1; x + 1 < g.width; ++x)
        for (std::ptrdiff_t y = 1; y + 1 < h; ++y) {
            const std::ptrdiff_t i = x * h + y;
            if (!g.fixed[i]) v[i] = (((v[i - h] + v[i + 1]) + v[i + h]) + v[i - 1]) / 4;
        }
}

void field_strength_native(native_grids& g)
{
    const std::ptrdiff_t h = g.height;
    const double* v = g.voltage.data();
    for (std::ptrdiff_t x = 0; x < g.width; ++x)
        for (std::ptrdiff_t y = 0; y < h; ++y) {
            const std::ptrdiff_t i = x * h + y;
            if (x == 0 || y == 0 || x + 1 == g.width || y + 1 == h || g.fixed[i]) {
                g.field[i] = 0;
                continue;
            }
            // Each component is the mean of the forward and backward differences: with 10 on the
            // left and 14 on the right, ex is 2.
            const double ex = ((v[i + h] - v[i]) + (v[i] - v[i - h])) / 2;
            const double ey = ((v[i + 1] - v[i]) + (v[i] - v[i - 1])) / 2;
            g.field[i] = std::sqrt(ex * ex + ey * ey);
        }
}

// One row per cell, x outer and y inner, the order the grids are stored in; the reserve assumes
// about 48 bytes per row.
std::string native_csv_text(const native_grids& g)
{
    std::string text = "x,y,potential,field_strength\n";
    text.reserve(g.voltage.size() * 48);
    for (int x = 0; x < g.width; ++x) {
        for (int y = 0; y < g.height; ++y) {
            const std::size_t i = std::size_t(x) * std::size_t(g.height) + std::size_t(y);
            text += std::to_string(x);
            text += ',';
            text += std::to_string(y);
            text += ',';
            text += shortest_text(g.voltage[i]);
            text += ',';
            text += shortest_text(g.field[i]);
            text += '\n';
        }
    }
    return text;
}

} // namespace marovin
