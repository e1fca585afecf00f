// SPDX-License-Identifier: MIT
#include "physics/cells.hpp"

#include "solve/stencil.hpp"

namespace marovin::physics {

double face_coefficient(const cell_view& cells, int xa, int ya, int xb, int yb)
{
    // Column faces come first: one coefficient per column, read at the smaller x, so a vertical
    // pair (xa == xb) reads its own column and a horizontal pair reads the left one.
    if (cells.column_face_x)
        return (xa != xb ? cells.column_face_x : cells.column_face_y)[xa < xb ? xa : xb];
    if (cells.face_x) {
        const int x = xa < xb ? xa : xb, y = ya < yb ? ya : yb;
        // Per-face arrays hold each face at the cell with the smaller x and y, the cell to its
        // left or above it.
        return (xa != xb ? cells.face_x : cells.face_y)[cells.index(x, y)];
    }
    // Without these arrays the coefficient is computed from the two cells' fixed flags and
    // permittivities.
    if (!cells.permittivity) return 1.0;
    return solve::face_coefficient(cells.is_fixed(xa, ya), cells.epsilon(xa, ya),
                                   cells.is_fixed(xb, yb), cells.epsilon(xb, yb));
}

} // namespace marovin::physics
