// SPDX-License-Identifier: MIT
// A read-only view of a W x H problem as plain arrays, so the physics does not depend on
// how the caller stores its grids. Plain C++, no Qt.
//
// Layout: cell (x, y) is element x * height + y (x outer, y inner). x is the column from
// the left, y the row from the top. The border ring (x = 0, x = W - 1, y = 0, y = H - 1)
// is always fixed, whatever `fixed` says there.
#pragma once

#include <cstddef>

namespace marovin::physics {

struct cell_view {
    int width = 0;
    int height = 0;
    const double* potential = nullptr;    // W * H potentials
    const bool* fixed = nullptr;          // W * H flags: true marks an electrode (null: none)
    const double* permittivity = nullptr; // W * H relative permittivities, or null for 1
    // The face coefficients themselves, both or neither (solve::geometry::face_x, face_y:
    // an extended grid of mirror or open edges); they replace the permittivity rule.
    const double* face_x = nullptr;
    const double* face_y = nullptr;
    // Or one face per column, both or neither and not with face_x (solve::geometry::
    // column_face_x, column_face_y: the plain section of a body of revolution).
    const double* column_face_x = nullptr;
    const double* column_face_y = nullptr;

    std::size_t index(int x, int y) const
    {
        return static_cast<std::size_t>(x) * static_cast<std::size_t>(height) +
               static_cast<std::size_t>(y);
    }
    std::size_t cells() const
    {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    }
    bool on_border(int x, int y) const
    {
        return x == 0 || y == 0 || x == width - 1 || y == height - 1;
    }
    bool is_electrode(int x, int y) const { return fixed && fixed[index(x, y)]; }
    bool is_fixed(int x, int y) const { return on_border(x, y) || is_electrode(x, y); }
    double at(int x, int y) const { return potential[index(x, y)]; }
    double epsilon(int x, int y) const { return permittivity ? permittivity[index(x, y)] : 1.0; }
};

// The coefficient of the face between the neighbouring cells a and b, by the solver's
// rule (solve/stencil.hpp): the harmonic mean 2 e_a e_b / (e_a + e_b) of the two
// permittivities, except that a face between a free cell and a fixed one takes the free
// cell's permittivity. Faces between two fixed cells take the harmonic mean too; only the
// charges of touching electrodes of different potentials see them. Without permittivities
// every coefficient is 1. Given faces are returned as they are.
double face_coefficient(const cell_view& cells, int xa, int ya, int xb, int yb);

} // namespace marovin::physics
