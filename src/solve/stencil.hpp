// SPDX-License-Identifier: MIT
// The coefficients of the discrete field problem, in one place: the solver, the charges
// and any sweep with dielectrics use exactly these.
//
// The face between neighbouring cells i and j carries the flux c_ij (V_i - V_j), and a free
// cell's equation is sum over its four faces of c_ij (V_j - V_i) = 0. With permittivities:
//   - two free cells:          c_ij = 2 eps_i eps_j / (eps_i + eps_j)   (harmonic mean),
//   - a free and a fixed cell: c_ij = eps of the free cell (an electrode or the border has no
//                              permittivity of its own),
//   - two fixed cells:         the harmonic mean of the values given for them (such a face
//                              never enters a free cell's equation).
// Without permittivities every coefficient is exactly 1.0, the plain 5-point stencil.
//
// Layout: cell (x, y) is element x * height + y.
#pragma once

#include "solve/multigrid.hpp"

#include <cstddef>
#include <vector>

namespace marovin::solve {

// True for the border ring and for cells flagged in g.fixed.
inline bool is_fixed(const geometry& g, int x, int y)
{
    if (x <= 0 || y <= 0 || x >= g.width - 1 || y >= g.height - 1) return true;
    return g.fixed && g.fixed[static_cast<std::size_t>(x) * g.height + y];
}

// The coefficient of the face between cells a and b by the rule above.
inline double face_coefficient(bool a_fixed, double a_eps, bool b_fixed, double b_eps)
{
    if (a_fixed == b_fixed) return a_eps == b_eps ? a_eps : 2 * a_eps * b_eps / (a_eps + b_eps);
    return a_fixed ? b_eps : a_eps;
}

// The coefficient of the face between cell (x, y) and (x + 1, y) (dx = 1) or (x, y + 1)
// (dx = 0); both cells must lie in the grid.
inline double face_coefficient(const geometry& g, int x, int y, bool along_x)
{
    if (g.column_face_x) return (along_x ? g.column_face_x : g.column_face_y)[x];
    if (g.face_x) return (along_x ? g.face_x : g.face_y)[static_cast<std::size_t>(x) * g.height + y];
    if (!g.permittivity) return 1.0;
    const int x2 = along_x ? x + 1 : x, y2 = along_x ? y : y + 1;
    const std::size_t a = static_cast<std::size_t>(x) * g.height + y;
    const std::size_t b = static_cast<std::size_t>(x2) * g.height + y2;
    return face_coefficient(is_fixed(g, x, y), g.permittivity[a], is_fixed(g, x2, y2),
                            g.permittivity[b]);
}

// True when the geometry gives its faces (geometry::face_x, face_y, or column_face_x,
// column_face_y) instead of the permittivity rule.
inline bool given_faces(const geometry& g)
{
    return g.face_x || g.column_face_x;
}

// Every face coefficient of a grid: along_x[x * H + y] is the face (x, y)-(x + 1, y) for
// x < W - 1, along_y[x * H + y] the face (x, y)-(x, y + 1) for y < H - 1; the entries past the
// last column or row are 0.
struct face_coefficients {
    std::vector<double> along_x;
    std::vector<double> along_y;
};
face_coefficients faces(const geometry& g);

// Checks a geometry: sizes not negative, permittivities finite and positive, given faces
// finite and not negative (both or neither, by cell or by column but not both), every free
// cell with a positive face, the edges grounded. Throws std::invalid_argument naming the first fault.
void check_geometry(const geometry& g);

// The largest |residual / (sum of the cell's face coefficients)| over the free cells: how
// far the worst free cell is from the weighted mean of its neighbours, as a change of
// potential. 0 when there is no free cell.
double largest_residual(const geometry& g, const double* potential);

} // namespace marovin::solve
