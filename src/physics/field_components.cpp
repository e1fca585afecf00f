// SPDX-License-Identifier: MIT
#include "physics/field_components.hpp"

namespace marovin::physics {

field_components electric_field(const cell_view& v)
{
    field_components f;
    f.width = v.width;
    f.height = v.height;
    f.ex.assign(v.cells(), 0.0);
    f.ey.assign(v.cells(), 0.0);
    // Starting at 1 and stopping one short of each side skips the border, which keeps the 0 from
    // assign, as do fixed cells.
    for (int x = 1; x < v.width - 1; ++x) {
        for (int y = 1; y < v.height - 1; ++y) {
            if (v.is_fixed(x, y)) continue;
            const double c = v.at(x, y);
            const std::size_t i = v.index(x, y);
            // Summing the two one-sided differences before halving, rather than taking (V[x+1] -
            // V[x-1]) / 2, matches the field strength's rounding exactly.
            f.ex[i] = -(((v.at(x + 1, y) - c) + (c - v.at(x - 1, y))) / 2);
            f.ey[i] = -(((v.at(x, y + 1) - c) + (c - v.at(x, y - 1))) / 2);
        }
    }
    return f;
}

} // namespace marovin::physics
