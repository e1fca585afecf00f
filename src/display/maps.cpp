// SPDX-License-Identifier: MIT
#include "display/maps.hpp"

#include "display/equipotential_levels.hpp"
#include "gradient/gradients.hpp"

#include <algorithm>
#include <vector>

namespace marovin {

namespace {

// Paints pixel (x, y) of every cell of g in colour_of(x * height + y), the colour of the
// cell at that index of the grids' data, with the same result as set_pixel(s, x, y,
// colour) for x outer and y inner. A surface in pixel coordinates with a one-pixel pen
// (the output display always is) is written a scanline at a time; any other falls back to
// set_pixel, which knows scales and wide dots. (The colour functions take the cells from
// pointers of their own: a pixel, an unsigned int, may alias a grid's int size, which
// the compiler would then read again after every pixel written.)
template <typename ColourOf> void paint_cells(const grids& g, surface& s, ColourOf colour_of)
{
    const std::ptrdiff_t column = g.height();
    if (s.scaled || s.pen_width != 1) {
        for (int x = 0; x < g.width(); ++x)
            for (int y = 0; y < g.height(); ++y)
                set_pixel(s, x, y, colour_of(x * column + y));
        return;
    }
    // Each pixel is written once, so the order of the writes does not change the result;
    // x outer follows the grids' memory. Surface images are RGB32: one QRgb per pixel.
    // Cells beyond the picture are clipped.
    const int width = std::min(g.width(), s.image.width());
    const int height = std::min(g.height(), s.image.height());
    std::vector<QRgb*> lines(std::size_t(std::max(height, 0)));
    for (int y = 0; y < height; ++y)
        lines[y] = reinterpret_cast<QRgb*>(s.image.scanLine(y));
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            lines[y][x] = to_rgb(colour_of(x * column + y));
}

colour_value potential_colour(double v) { return spectrum_gradient(potential_position(v)); }

struct field_scale {
    double min, max;
};

// The smallest and largest field strength, starting at cell (1, 1) (or the nearest cell of
// a grid one cell wide or high) and scanning every cell x outer, y inner; a NaN cell
// changes neither. Not inlined: in the map's painting loop, which calls the gradient, the
// two values live in memory, and GCC 12 then keeps them there through this scan too, one
// store and reload per cell (the map took 15 % longer).
[[gnu::noinline]] field_scale scale_of(const grid_of<double>& e)
{
    const int start_x = std::min(1, e.width() - 1), start_y = std::min(1, e.height() - 1);
    field_scale scale{e[start_x][start_y], e[start_x][start_y]};
    for (const double value : e) { // x outer, y inner: the cells in memory order
        if (value > scale.max) scale.max = value;
        if (value < scale.min) scale.min = value;
    }
    return scale;
}

} // namespace

void draw_voltage_field(const grids& g, surface& picture1)
{
    require_matching_sizes(g);
    paint_cells(g, picture1, [v = g.voltage_grid.data()](std::ptrdiff_t cell) {
        return potential_colour(v[cell]);
    });
}

void draw_equipotentials(const grids& g, surface& picture1, double number, double bandwidth)
{
    require_matching_sizes(g);
    const double half_width = bandwidth / 2;
    const equipotential_levels levels = make_equipotential_levels(number);
    paint_cells(g, picture1,
                [&levels, half_width, potentials = g.voltage_grid.data(),
                 fixed = g.fixed_grid.data()](std::ptrdiff_t cell) {
                    const double v = potentials[cell];
                    // A band takes the cell's own potential's colour, so it shades across its
                    // width.
                    if (fixed[cell] || in_band(levels, half_width, v)) return potential_colour(v);
                    return black;
                });
}

bool draw_field_strength(const grids& g, surface& picture1)
{
    require_matching_sizes(g);
    const auto [min, max] = scale_of(g.field_grid);
    // A flat grid has no scale: the picture keeps what it showed.
    if (max == min) return false;
    paint_cells(g, picture1, [min, max, field = g.field_grid.data()](std::ptrdiff_t cell) {
        return spectrum_gradient((field[cell] - min) / (max - min));
    });
    return true;
}

} // namespace marovin
