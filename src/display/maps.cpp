// SPDX-License-Identifier: MIT
#include "display/maps.hpp"

#include "display/equipotential_levels.hpp"
#include "gradient/gradients.hpp"

#include <algorithm>
#include <array>

namespace marovin {

namespace {

// Paints pixel (x, y) of every cell in colour_at(x, y), with the same result as
// set_pixel(s, x, y, colour_at(x, y)) for x outer and y inner. A surface in pixel
// coordinates with a one-pixel pen (the output display always is) is written a scanline
// at a time; any other falls back to set_pixel, which knows scales and wide dots.
template <typename ColourAt> void paint_cells(surface& s, ColourAt colour_at)
{
    if (s.scaled || s.pen_width != 1) {
        for (int x = 0; x < grid_size; ++x)
            for (int y = 0; y < grid_size; ++y)
                set_pixel(s, x, y, colour_at(x, y));
        return;
    }
    // Each pixel is written once, so the order of the writes does not change the result;
    // x outer follows the grids' memory. Surface images are RGB32: one QRgb per pixel.
    // Cells beyond the picture are clipped.
    const int width = std::min(grid_size, s.image.width());
    const int height = std::min(grid_size, s.image.height());
    std::array<QRgb*, grid_size> lines{};
    for (int y = 0; y < height; ++y)
        lines[y] = reinterpret_cast<QRgb*>(s.image.scanLine(y));
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            lines[y][x] = to_rgb(colour_at(x, y));
}

colour_value potential_colour(double v) { return spectrum_gradient(potential_position(v)); }

} // namespace

void draw_voltage_field(const grids& g, surface& picture1)
{
    paint_cells(picture1, [&](int x, int y) { return potential_colour(g.voltage_grid[x][y]); });
}

void draw_equipotentials(const grids& g, surface& picture1, double number, double bandwidth)
{
    const double half_width = bandwidth / 2;
    const equipotential_levels levels = make_equipotential_levels(number);
    paint_cells(picture1, [&](int x, int y) {
        const double v = g.voltage_grid[x][y];
        // A band takes the cell's own potential's colour, so it shades across its width.
        if (g.fixed_grid[x][y] || in_band(levels, half_width, v)) return potential_colour(v);
        return black;
    });
}

bool draw_field_strength(const grids& g, surface& picture1)
{
    const auto& e = g.field_grid;
    double max = e[1][1];
    double min = e[1][1];
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            if (e[x][y] > max) max = e[x][y];
            if (e[x][y] < min) min = e[x][y];
        }
    }
    // A flat grid has no scale: the picture keeps what it showed.
    if (max == min) return false;
    paint_cells(picture1,
                [&](int x, int y) { return spectrum_gradient((e[x][y] - min) / (max - min)); });
    return true;
}

} // namespace marovin
