// SPDX-License-Identifier: MIT
// The finest level's faces and prolongation weights, shared by the set-up (Galerkin
// products) and the run-time kernels, which must use the very same weights.
#pragma once

#include "solve/hierarchy.hpp"

namespace marovin::solve::detail {

// ---- The fine level's faces: all 1, from the table, one per column, or by column and row ----
//
// Each is read with the cell i and its column `col` (i / ny), which the kernels know without
// dividing: the table reads the cell, the column weights the column, and the unit faces
// neither, so the code the first two compile to is that of faces read by cell alone.

struct unit_faces {
    static constexpr bool row_exceptions = false;
    const float* m;
    double x(index, index) const { return 1.0; }
    double y(index, index) const { return 1.0; }
    double inv_d(index i, index) const { return 0.25 * m[i]; }
};

struct table_faces {
    static constexpr bool row_exceptions = false;
    const double* cx;
    const double* cy;
    const float* id;
    double x(index i, index) const { return cx[i]; }
    double y(index i, index) const { return cy[i]; }
    double inv_d(index i, index) const { return id[i]; }
};

// Faces that depend on the column only (fine_level::by_column): the free cells of a column
// all have the same 1 / d, and the mask makes it 0 at fixed ones, as the table holds it.
//
// With `ry` (fine_level::by_rows) the first and last row of every column are exceptions: a
// mirror plane along a row, whose faces to the pad row beyond it are 0. x() and y() stay
// the columns' faces, which are the faces wherever the kernels read them with a value
// beside them that counts: along x in rows 1 .. ny - 2, along y between two of those rows.
// The faces to the first and the last row (y_exact()) differ, but they lead to a fixed cell
// of the grid's ring, where the V-cycle's vectors, the directions and the prolongation's
// scales are 0: they matter to the diagonal alone. So the kernels run down a column as
// without exceptions and then form the two cells beside the ring again (ends()) with their
// own faces and their own 1 / d (inv_d_exact(), the table's, per cell): every value is then
// the table's, bit for bit, at a column's cost. The exceptions are checked at run time
// rather than made a type of their own, which would compile every kernel once more.
struct column_faces {
    static constexpr bool row_exceptions = true;
    const double* cx;
    const double* cy;
    const float* id;
    const float* m;
    const double* ry = nullptr;     // ny factors 1 or 0 (fine_level::row_y), or none
    const float* id_cell = nullptr; // 1 / d per cell (fine_level::inv_d) with ry
    index ny = 0;
    double x(index, index col) const { return cx[col]; }
    double y(index, index col) const { return cy[col]; }
    double inv_d(index i, index col) const { return id[col] * m[i]; }
    bool ends() const { return ry != nullptr; }
    double y_exact(index i, index col) const { return ry ? cy[col] * ry[i - col * ny] : cy[col]; }
    double y_in_row(index col, index row) const { return ry ? cy[col] * ry[row] : cy[col]; }
    double inv_d_exact(index i, index col) const { return ry ? id_cell[i] : inv_d(i, col); }
};

// The face (x, y)-(x, y+1) of cell i in column col, exactly (y() but for column_faces with
// exceptions), and the same with the row given (below row 0, the grid's ring, the column's
// face: read by no equation); 1 / d exactly.
template <class Faces> inline double exact_y(const Faces& c, index i, index col)
{
    if constexpr (Faces::row_exceptions) return c.y_exact(i, col);
    else return c.y(i, col);
}
template <class Faces> inline double exact_y(const Faces& c, index i, index col, index row)
{
    if constexpr (Faces::row_exceptions) return row >= 0 ? c.y_in_row(col, row) : c.y(i, col);
    else return c.y(i, col);
}
template <class Faces> inline double exact_inv_d(const Faces& c, index i, index col)
{
    if constexpr (Faces::row_exceptions) return c.inv_d_exact(i, col);
    else return c.inv_d(i, col);
}

// Faces read exactly everywhere, for the passes that are not the solve's (the set-up's, the
// first and last residual) and the two cells of a column beside the ring.
template <class Faces> struct exact_faces {
    static constexpr bool row_exceptions = false;
    const Faces& c;
    double x(index i, index col) const { return c.x(i, col); }
    double y(index i, index col) const { return exact_y(c, i, col); }
    double inv_d(index i, index col) const { return exact_inv_d(c, i, col); }
};

template <class Action> inline decltype(auto) with_faces(const fine_level& f, Action&& act)
{
    if (f.unit) return act(unit_faces{f.mask.data()});
    if (f.by_column || f.by_rows) {
        // One call of act for both: each call is a copy of every kernel (they are inlined
        // whole into the entry points).
        column_faces c{f.column_x.data(), f.column_y.data(), f.column_inv_d.data(),
                       f.mask.data()};
        if (f.by_rows) c.ry = f.row_y.data(), c.id_cell = f.inv_d.data(), c.ny = f.ny;
        return act(c);
    }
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
