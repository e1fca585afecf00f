// SPDX-License-Identifier: MIT
// Which map the output display shows, with what its legend needs. Plain C++, no Qt.
#pragma once

#include "physics/grid_arrays.hpp"

namespace marovin {

struct shown_map {
    enum class kind { none, voltage, field_strength, equipotentials };
    kind map = kind::none;
    // field_strength: the smallest and largest field strength the map was scaled between.
    double smallest = 0;
    double largest = 0;
    // equipotentials: the "Number:" and "Bandwidth:" values it was drawn with.
    double number = 0;
    double bandwidth = 0;
};

// The smallest and largest field strength of the last calculation, found as the
// field-strength map finds them: both start at cell (1, 1), and a scan of every cell
// (x outer, y inner) takes each larger or smaller value (a NaN changes neither).
shown_map field_strength_map(const grid_arrays& grids);

} // namespace marovin
