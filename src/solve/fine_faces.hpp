// SPDX-License-Identifier: MIT
// The finest level's faces and prolongation weights, shared by the set-up (Galerkin
// products) and the run-time kernels, which must use the very same weights.
#pragma once

#include "solve/hierarchy.hpp"

namespace marovin::solve::detail {

// ---- The fine level's faces: all 1, or from the table ----

struct unit_faces {
    const float* m;
    double x(index) const { return 1.0; }
    double y(index) const { return 1.0; }
    double inv_d(index i) const { return 0.25 * m[i]; }
};

struct table_faces {
    const double* cx;
    const double* cy;
    const float* id;
    double x(index i) const { return cx[i]; }
    double y(index i) const { return cy[i]; }
    double inv_d(index i) const { return id[i]; }
};

template <class Action> inline decltype(auto) with_faces(const fine_level& f, Action&& act)
{
    if (f.unit) return act(unit_faces{f.mask.data()});
    return act(table_faces{f.cx.data(), f.cy.data(), f.inv_d.data()});
}

// The column of the coarse point on fine cell k0 of the finest level, from the cells' scales
// s (1 / the denominators of column()) and the faces: the same weights column() gives from
// the 5-point rows, computed where they are needed instead of stored. The coupling of two
// cells is the face between them: along x at the lower of the two indices in cx, along y
// in cy.
//
// In double for the set-up's Galerkin products, in float (T) for the V-cycle's restriction,
// which works in single precision (see coarse_level).
template <class T = double, class Faces>
inline void fine_column(const float* s, const Faces& c, index k0, index ny, T phi[3][3])
{
    auto x = [&](index i) { return static_cast<T>(c.x(i)); };
    auto y = [&](index i) { return static_cast<T>(c.y(i)); };
    auto scale = [&](index i) { return static_cast<T>(s[i]); };
    phi[1][1] = 1;
    phi[2][1] = scale(k0 + ny) * x(k0);
    phi[0][1] = scale(k0 - ny) * x(k0 - ny);
    phi[1][2] = scale(k0 + 1) * y(k0);
    phi[1][0] = scale(k0 - 1) * y(k0 - 1);
    phi[2][2] = scale(k0 + ny + 1) * (y(k0 + ny) * phi[2][1] + x(k0 + 1) * phi[1][2]);
    phi[0][2] = scale(k0 - ny + 1) * (y(k0 - ny) * phi[0][1] + x(k0 - ny + 1) * phi[1][2]);
    phi[2][0] = scale(k0 + ny - 1) * (y(k0 + ny - 1) * phi[2][1] + x(k0 - 1) * phi[1][0]);
    phi[0][0] = scale(k0 - ny - 1) * (y(k0 - ny - 1) * phi[0][1] + x(k0 - ny - 1) * phi[1][0]);
}

} // namespace marovin::solve::detail
