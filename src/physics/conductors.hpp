// SPDX-License-Identifier: MIT
// The electrode cells grouped into conductors. Plain C++, no Qt.
//
// A conductor is a set of 4-connected fixed cells of exactly the same potential (cells
// touching only at a corner are not connected; touching electrodes of different
// potentials are different conductors). The border ring and every electrode cell at
// potential 0, connected or not, together form the ground, the reference, with id 0.
// Every other conductor has an id 1, 2, ... in scan order (x outer, y inner) of its
// first cell. A non-zero electrode touching the border ring is still its own conductor.
#pragma once

#include "physics/cells.hpp"

#include <vector>

namespace marovin::physics {

inline constexpr int free_label = -1; // label of a free cell
inline constexpr int ground_id = 0;   // label of the ground's cells

struct conductor {
    int id = 0;
    double potential = 0; // the ground's is 0
    int cells = 0;
    // Bounding box, inclusive cell indices.
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct conductor_map {
    int width = 0;
    int height = 0;
    // Per cell (layout x * height + y): free_label, ground_id or a conductor's id.
    std::vector<int> labels;
    // conductors[k] has id k; conductors[0] is the ground.
    std::vector<conductor> conductors;

    int label(int x, int y) const
    {
        return labels[static_cast<std::size_t>(x) * static_cast<std::size_t>(height) +
                      static_cast<std::size_t>(y)];
    }
    // The number of conductors besides the ground.
    int count() const { return static_cast<int>(conductors.size()) - 1; }
};

// Reads width, height, potential and fixed of the view (W, H >= 1).
conductor_map find_conductors(const cell_view& cells);

} // namespace marovin::physics
