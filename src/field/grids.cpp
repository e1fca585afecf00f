// SPDX-License-Identifier: MIT
#include "field/grids.hpp"

#include "field/random.hpp"

#include <array>
#include <cmath>

namespace marovin {

grids::grids(int width, int height)
    : voltage_grid(width, height), fixed_grid(width, height), field_grid(width, height)
{
}

void require_matching_sizes(const grids& g)
{
    const auto same_size = [&](const auto& grid) {
        return grid.width() == g.voltage_grid.width() && grid.height() == g.voltage_grid.height();
    };
    if (!same_size(g.fixed_grid) || !same_size(g.field_grid))
        throw std::invalid_argument("the potential, electrode and field grids differ in size");
}

namespace {

// Calls cell(x, y) for every cell of the border ring of a width x height grid (some more
// than once where the ring is only one or two cells wide).
template <typename Cell> void for_border_ring(int width, int height, Cell cell)
{
    for (int x = 0; x < width; ++x) {
        cell(x, 0);
        cell(x, height - 1);
    }
    for (int y = 0; y < height; ++y) {
        cell(0, y);
        cell(width - 1, y);
    }
}

} // namespace

void initialise_arrays(grids& g, const picture_reader& get_pixel, uniform_random& random)
{
    require_matching_sizes(g);
    auto& v = g.voltage_grid;
    auto& fixed = g.fixed_grid;
    for (int x = 0; x < g.width(); ++x) {
        for (int y = 0; y < g.height(); ++y) {
            // The potential is reset first, so an electrode coloured neither pure red nor pure
            // blue stays at 0.
            v[x][y] = 0;
            const colour_value c = get_pixel(x, y);
            if (c == white) {
                // Free cells start at a random potential scaled to span 510 around 0; for example,
                // next() = 0.75 gives 127.5.
                v[x][y] = 510 * (random.next() - 0.5);
                fixed[x][y] = false;
                continue;
            }
            fixed[x][y] = true;
            if (c == black) continue;
            const auto r = red_of(c), gr = green_of(c), b = blue_of(c);
            // Pure red sets the red value and pure blue sets minus the blue value: (200, 0, 0) is
            // 200 and (0, 0, 90) is -90; black stays 0.
            if (r > 0 && gr == 0 && b == 0) v[x][y] = r;
            if (r == 0 && gr == 0 && b > 0) v[x][y] = -static_cast<double>(b);
        }
    }
    // Run after the picture is read, so the border ring is free at 0 whatever the picture shows
    // there.
    for_border_ring(g.width(), g.height(), [&](int x, int y) {
        v[x][y] = 0;
        fixed[x][y] = false;
    });
}

void calculate_field_strength(grids& g)
{
    require_matching_sizes(g);
    const auto& v = g.voltage_grid;
    const auto& fixed = g.fixed_grid;
    auto& e = g.field_grid;
    for_border_ring(g.width(), g.height(), [&](int x, int y) { e[x][y] = 0; });
    for (int x = 1; x < g.width() - 1; ++x) {
        for (int y = 1; y < g.height() - 1; ++y) {
            // Electrode cells get no field.
            if (fixed[x][y]) {
                e[x][y] = 0;
                continue;
            }
            // The mean of the two one-sided differences, that is the central difference. Example:
            // neighbours 10 and 4 give ex = 3 whatever the cell's own value. On a grid narrower
            // than three cells this loop does not run.
            const double ex = ((v[x + 1][y] - v[x][y]) + (v[x][y] - v[x - 1][y])) / 2;
            const double ey = ((v[x][y + 1] - v[x][y]) + (v[x][y] - v[x][y - 1])) / 2;
            e[x][y] = std::sqrt(ex * ex + ey * ey);
        }
    }
}

double largest_change(const grid_of<double>& before, const grid_of<double>& after)
{
    if (before.width() != after.width() || before.height() != after.height())
        throw std::invalid_argument("the grids to compare differ in size");
    return largest_change(before.data(), after.data(), before.size());
}

double largest_change(const double* b, const double* a, std::size_t cells)
{
    // Several running maxima, so that the comparisons do not wait for one another; with
    // a bound on the change this runs after every sweep.
    constexpr std::size_t lanes = 4;
    // Cells are rounded down to a multiple of the lane count, and the rest are taken into lane 0.
    // Example: 10 cells give 8 in the lanes and 2 left over.
    const std::size_t whole = cells - cells % lanes;
    // Starting at zero makes the result 0 for no cells. A NaN change never replaces a maximum,
    // since std::max keeps its first argument when the comparison is false.
    std::array<double, lanes> largest{};
    for (std::size_t i = 0; i < whole; i += lanes)
        for (std::size_t k = 0; k < lanes; ++k)
            largest[k] = std::max(largest[k], std::fabs(a[i + k] - b[i + k]));
    for (std::size_t i = whole; i < cells; ++i)
        largest[0] = std::max(largest[0], std::fabs(a[i] - b[i]));
    return *std::max_element(largest.begin(), largest.end());
}

} // namespace marovin
