// SPDX-License-Identifier: MIT
#include "physics/cells.hpp"

namespace marovin::physics {

double face_coefficient(const cell_view& cells, int xa, int ya, int xb, int yb)
{
    if (!cells.permittivity) return 1.0;
    const double ea = cells.epsilon(xa, ya);
    const double eb = cells.epsilon(xb, yb);
    const bool fa = cells.is_fixed(xa, ya);
    const bool fb = cells.is_fixed(xb, yb);
    if (fa && !fb) return eb;
    if (fb && !fa) return ea;
    return 2 * ea * eb / (ea + eb);
}

} // namespace marovin::physics
