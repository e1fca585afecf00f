// SPDX-License-Identifier: MIT
// Mirror and open edges: a picture whose sides are not all grounded becomes a larger grid
// with a fixed ring that the solver, the sweeps and the charges take as it is. Plain C++,
// no Qt.
//
// Per side of the picture (geometry::edges):
//   grounded  nothing is added: the picture's outermost row on that side is the fixed ring,
//             as it always was (and it continues, at the potential of the picture's corner
//             cell, across any exterior layer beside it).
//   mirror    one fixed cell is added beyond the picture and the faces to it are 0: no flux
//             crosses the outer face of the picture's outermost cells, which are free (unless
//             painted as electrodes). The plane of symmetry is that outer face: a picture W
//             cells wide with a mirror on its right is the left half of the symmetric picture
//             2W cells wide. The plane continues through any exterior layer beside it.
//   open      a stretched exterior layer of `layer_cells` cells is added beyond the picture,
//             cell k (k = 1, 2, ... outwards) growing to growth^k cells of the picture, and
//             beyond it a ring of fixed cells, the far ring. Each column (row) of the layer
//             continues the permittivity of the picture's outermost cell beside it.
//
// The stretched layer is a finite-volume grid with cell widths hx_i, hy_j (1 in the
// picture): the face between columns i and i + 1 of row j carries
//     c = eps_face * hy_j / ((hx_i + hx_(i+1)) / 2),
// and likewise across rows: a coordinate stretching folded into anisotropic face
// coefficients, so the matrix stays symmetric positive definite and the solver needs no
// change. Inside the picture every factor is exactly 1 and the faces are those of
// solve/stencil.hpp, bit for bit.
//
// The far ring of an open problem stands for infinity. In a planar problem the
// potential there is not 0 but what the conductors make it: the caller treats the far ring
// as a floating conductor with charge 0 (physics/floating.hpp), so that the charges of the
// conductors sum to 0 and the far ring's potential is the potential far away. An
// axisymmetric problem would ground it instead (potential 0 at infinity).
//
// Layout: cell (x, y) at x * height + y in the picture and in the extended grid alike.
#pragma once

#include "solve/multigrid.hpp"

#include <cstddef>
#include <memory>
#include <vector>

namespace marovin::solve {

struct layer_options {
    // Cells of the stretched layer beyond each open side, and the growth of their width
    // from one to the next. The defaults put the far ring about 460 picture cells beyond
    // the picture with 36 cells (docs/solver.md, "Open edges", has the error they leave).
    int layer_cells = 36;
    double growth = 1.12;
};

// The extended grid of a picture with edges.
struct extended_geometry {
    int width = 0, height = 0;             // of the extended grid
    int offset_x = 0, offset_y = 0;        // picture cell (x, y) is (x + offset_x, y + offset_y)
    int picture_width = 0, picture_height = 0;
    std::unique_ptr<bool[]> fixed;         // width * height flags
    std::vector<double> face_x, face_y;    // the faces (geometry::face_x, face_y)
    std::vector<double> hx, hy;            // the width and height of every column and row,
                                           // in picture cells (1 inside the picture)
    std::vector<std::size_t> far_ring;     // the cells of the far ring(s) of open sides; empty
                                           // without open sides
    // Free cells that no flux path joins to a fixed cell (a region walled in by mirror
    // planes alone, with no electrode in it): their field is 0 and their potential
    // undetermined; they are fixed at 0 here and counted.
    std::vector<std::size_t> unreached;

    std::size_t cells() const { return static_cast<std::size_t>(width) * height; }
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(x) * height + y; }
    // The geometry to hand to the solver (all grounded: the extended grid's ring is fixed).
    geometry solver_geometry() const;
    // Extended potentials from the picture's: every cell takes the potential of the picture
    // cell nearest to it (its own inside the picture), the far ring 0. Fixed cells outside the
    // picture are the continuations of grounded rows: the potential of a picture corner.
    void from_picture(const double* picture, double* extended) const;
    // The picture's window of the extended potentials.
    void to_picture(const double* extended, double* picture) const;
    // The position of the centre of column x (row y) in picture cells, picture cell 0 at 0.
    double centre_x(int x) const;
    double centre_y(int y) const;
};

// The extended grid of a picture (g.edges not all grounded; with all grounded it is the
// picture itself, with its faces made explicit). Throws std::invalid_argument as the solver
// does for a bad geometry, and for layer options out of range (cells 1 .. 10000, growth 1 ..
// 4).
extended_geometry extend(const geometry& g, const layer_options& o = {});

} // namespace marovin::solve
