// SPDX-License-Identifier: MIT
// The electric field's components, E = -grad V, in potential per cell. Plain C++, no Qt.
#pragma once

#include "physics/cells.hpp"

#include <vector>

namespace marovin::physics {

struct field_components {
    int width = 0;
    int height = 0;
    std::vector<double> ex; // layout x * height + y; x grows to the right
    std::vector<double> ey; // y grows downwards, as the rows do

    double x_at(int x, int y) const { return ex[index(x, y)]; }
    double y_at(int x, int y) const { return ey[index(x, y)]; }
    std::size_t index(int x, int y) const
    {
        return static_cast<std::size_t>(x) * static_cast<std::size_t>(height) +
               static_cast<std::size_t>(y);
    }
};

// In every free interior cell each component is minus the mean of the forward and the
// backward difference, evaluated as the field strength is:
//   ex = -(((V[x+1][y] - V[x][y]) + (V[x][y] - V[x-1][y])) / 2), likewise ey,
// so sqrt(ex^2 + ey^2) equals the field strength bit for bit. Border and fixed cells
// get 0 in both, as in the field strength.
field_components electric_field(const cell_view& cells);

} // namespace marovin::physics
