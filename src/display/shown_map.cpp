// SPDX-License-Identifier: MIT
#include "display/shown_map.hpp"

namespace marovin {

shown_map field_strength_map(const grid_arrays& grids)
{
    shown_map shown;
    shown.map = shown_map::kind::field_strength;
    // A grid narrower or lower than two cells has no cell (1, 1); its range stays 0 to 0.
    if (grids.width < 2 || grids.height < 2) return shown;
    const auto h = static_cast<std::size_t>(grids.height);
    // Cells lie x outer, y inner, so index h + 1 is cell (1, 1).
    double largest = grids.field[h + 1];
    double smallest = largest;
    for (std::size_t i = 0; i < grids.cells(); ++i) {
        if (grids.field[i] > largest) largest = grids.field[i];
        if (grids.field[i] < smallest) smallest = grids.field[i];
    }
    shown.smallest = smallest;
    shown.largest = largest;
    return shown;
}

} // namespace marovin
