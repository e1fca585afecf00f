// SPDX-License-Identifier: MIT
#include "solve/weighted_sweep.hpp"

namespace marovin::solve {

// Gauss-Seidel in place: the west cell (x - 1) and the north cell (y - 1) already hold this
// sweep's new values when cell i reads them, so the x-outer, y-inner order fixes the result.
void weighted_sweep(const geometry& g, const face_coefficients& f, double* potential)
{
    const std::size_t h = static_cast<std::size_t>(g.height);
    for (int x = 1; x + 1 < g.width; ++x) {
        for (int y = 1; y + 1 < g.height; ++y) {
            if (is_fixed(g, x, y)) continue;
            const std::size_t i = static_cast<std::size_t>(x) * h + static_cast<std::size_t>(y);
            // along_x[i - h] is the face between columns x - 1 and x, and along_x[i] the face
            // between x and x + 1; along_y works the same way with i - 1. The loops skip the
            // border ring, so i ± h and i ± 1 stay inside the grid.
            const double cw = f.along_x[i - h], ce = f.along_x[i];
            const double cn = f.along_y[i - 1], cs = f.along_y[i];
            potential[i] = (((cw * potential[i - h] + cn * potential[i - 1]) +
                             ce * potential[i + h]) +
                            cs * potential[i + 1]) /
                           (((cw + cn) + ce) + cs);
        }
    }
}

} // namespace marovin::solve
