// SPDX-License-Identifier: MIT
#include "field/grids.hpp"

#include "field/random.hpp"

#include <cmath>

namespace marovin {

void initialise_arrays(grids& g, const picture_reader& get_pixel, uniform_random& random)
{
    auto& v = g.voltage_grid;
    auto& fixed = g.fixed_grid;
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            v[x][y] = 0;
            const colour_value c = get_pixel(x, y);
            if (c == white) {
                v[x][y] = 510 * (random.next() - 0.5);
                fixed[x][y] = false;
                continue;
            }
            fixed[x][y] = true;
            if (c == black) continue;
            const auto r = red_of(c), gr = green_of(c), b = blue_of(c);
            if (r > 0 && gr == 0 && b == 0) v[x][y] = r;
            if (r == 0 && gr == 0 && b > 0) v[x][y] = -static_cast<double>(b);
        }
    }
    for (int k = 0; k < grid_size; ++k) {
        for (auto [x, y] : {std::pair{k, 0}, {k, last_cell}, {0, k}, {last_cell, k}}) {
            v[x][y] = 0;
            fixed[x][y] = false;
        }
    }
}

void calculate_field_strength(grids& g)
{
    const auto& v = g.voltage_grid;
    const auto& fixed = g.fixed_grid;
    auto& e = g.field_grid;
    for (int k = 0; k < grid_size; ++k) {
        e[k][0] = 0;
        e[k][last_cell] = 0;
        e[0][k] = 0;
        e[last_cell][k] = 0;
    }
    for (int x = 1; x < last_cell; ++x) {
        for (int y = 1; y < last_cell; ++y) {
            if (fixed[x][y]) {
                e[x][y] = 0;
                continue;
            }
            const double ex = ((v[x + 1][y] - v[x][y]) + (v[x][y] - v[x - 1][y])) / 2;
            const double ey = ((v[x][y + 1] - v[x][y]) + (v[x][y] - v[x][y - 1])) / 2;
            e[x][y] = std::sqrt(ex * ex + ey * ey);
        }
    }
}

} // namespace marovin
