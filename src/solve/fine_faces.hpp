// SPDX-License-Identifier: MIT
// The finest level's faces and prolongation weights, shared by the set-up (Galerkin
// products) and the run-time kernels, which must use the very same weights.
#pragma once

#include "solve/hierarchy.hpp"

namespace marovin::solve::detail {

// ---- The fine level's faces: all 1, from the table, or one per column ----
//
// Each is read with the cell i and its column `col` (i / ny), which the kernels know without
// dividing: the table reads the cell, the column weights the column, and the unit faces
// neither, so the code the first two compile to is that of faces read by cell alone.

struct unit_faces {
    const float* m;
    double x(index, index) const { return 1.0; }
    double y(index, index) const { return 1.0; }
    double inv_d(index i, index) const { return 0.25 * m[i]; }
};

struct table_faces {
    const double* cx;
    const double* cy;
    const float* id;
    double x(index i, index) const { return cx[i]; }
    double y(index i, index) const { return cy[i]; }
    double inv_d(index i, index) const { return id[i]; }
};

// Faces that depend on the column only (fine_level::by_column): the free cells of a column
// all have the same 1 / d, and the mask makes it 0 at fixed ones, as the table holds it.
struct column_faces {
    const double* cx;
    const double* cy;
    const float* id;
    const float* m;
    double x(index, index col) const { return cx[col]; }
    double y(index, index col) const { return cy[col]; }
    double inv_d(index i, index col) const { return id[col] * m[i]; }
};

template <class Action> inline decltype(auto) with_faces(const fine_level& f, Action&& act)
{
    if (f.unit) return act(unit_faces{f.mask.data()});
    if (f.by_column)
        return act(column_faces{f.column_x.data(), f.column_y.data(), f.column_inv_d.data(),
                                f.mask.data()});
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
inline void fine_column(const float* s, const Faces& c, index k0, index x0, index ny, T phi[3][3])
{
    // Faces along x and y of cell k0 + dx ny + dy, which lies in column x0 + dx.
    auto x = [&](index dx, index dy) { return static_cast<T>(c.x(k0 + dx * ny + dy, x0 + dx)); };
    auto y = [&](index dx, index dy) { return static_cast<T>(c.y(k0 + dx * ny + dy, x0 + dx)); };
    auto scale = [&](index i) { return static_cast<T>(s[i]); };
    phi[1][1] = 1;
    phi[2][1] = scale(k0 + ny) * x(0, 0);
    phi[0][1] = scale(k0 - ny) * x(-1, 0);
    phi[1][2] = scale(k0 + 1) * y(0, 0);
    phi[1][0] = scale(k0 - 1) * y(0, -1);
    phi[2][2] = scale(k0 + ny + 1) * (y(1, 0) * phi[2][1] + x(0, 1) * phi[1][2]);
    phi[0][2] = scale(k0 - ny + 1) * (y(-1, 0) * phi[0][1] + x(-1, 1) * phi[1][2]);
    phi[2][0] = scale(k0 + ny - 1) * (y(1, -1) * phi[2][1] + x(0, -1) * phi[1][0]);
    phi[0][0] = scale(k0 - ny - 1) * (y(-1, -1) * phi[0][1] + x(-1, -1) * phi[1][0]);
}

} // namespace marovin::solve::detail
