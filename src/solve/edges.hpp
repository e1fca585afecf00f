// SPDX-License-Identifier: MIT
// Mirror and open edges: a picture whose sides are not all grounded becomes a larger grid
// with a fixed ring that the solver, the sweeps and the charges take as it is. Plain C++,
// no Qt.
//
// Per side of the picture (geometry::edges):
//   grounded  nothing is added: the picture's outermost row on that side is the fixed ring,
//             as it always was (and it continues, at the potential of the picture's corner
//             cell, across any open space beside it: a ground plane of unbounded extent).
//   mirror    one fixed cell is added beyond the picture and the faces to it are 0: no flux
//             crosses the outer face of the picture's outermost cells, which are free (unless
//             painted as electrodes). The plane of symmetry is that outer face: a picture W
//             cells wide with a mirror on its right is the left half of the symmetric picture
//             2W cells wide. The plane continues through any open space beside it.
//   open      free space is added beyond the picture out to a circle about the origin of the
//             far field (the picture's middle, or on an axis with one mirror or grounded side
//             that plane), `margin` cells beyond the picture's farthest corner. Each row and
//             column added continues the permittivity of the picture's outermost cell beside
//             it. The cells beyond the circle form the far ring, and the faces between it and
//             the free cells carry the far field's condition
//                 dV/dn = -(r.n / r^2) (V - V_far),
//             which a dipole's field (V - V_far falling as cos(theta) / r) meets exactly on a
//             circle: what is left is the quadrupole and higher terms, which fall with the
//             square of the radius and faster, and the staircase of the circle.
//
// The far ring stands for infinity. In a planar problem the potential there is not 0 but
// what the conductors make it: the caller treats the far ring as a floating conductor with
// charge 0 (multigrid_solver::solve_floating, or physics/floating.hpp beside other floating
// conductors), so that the charges of the conductors sum to 0 and the far
// ring's potential is the potential far away. An axisymmetric problem would hold it at 0
// instead (potential 0 at infinity).
//
// Inside the picture the faces are those of solve/stencil.hpp, bit for bit, or the picture's
// own when it gives them (geometry::face_x, face_y; the permittivity is then what the added
// cells continue); the matrix stays
// symmetric positive definite (every added face is >= 0), so the solver needs no change.
//
// Layout: cell (x, y) at x * height + y in the picture and in the extended grid alike.
#pragma once

#include "solve/multigrid.hpp"

#include <cstddef>
#include <memory>
#include <vector>

namespace marovin::solve {

struct layer_options {
    // The open space added around the picture on open sides: the circle about the origin of
    // the far field that holds the picture is widened by this many cells.
    int margin = 8;
    // The power p with which the potential falls off far away, V - V_far ~ 1 / r^p: the far
    // field's condition is dV/dn = -p (r.n / r^2) (V - V_far). 1 for a planar picture (its
    // leading far field, a dipole's, falls as cos(theta) / r) and for a body of revolution
    // (a charge's, 1 / r); 2 for a body of revolution beside a ground plane (a charge and
    // its image: a dipole, cos(theta) / r^2). Finite and above 0.
    double far_field_power = 1;
};

// The extended grid of a picture with edges.
struct extended_geometry {
    int width = 0, height = 0;             // of the extended grid
    int offset_x = 0, offset_y = 0;        // picture cell (x, y) is (x + offset_x, y + offset_y)
    int picture_width = 0, picture_height = 0;
    std::unique_ptr<bool[]> fixed;         // width * height flags
    std::vector<double> face_x, face_y;    // the faces (geometry::face_x, face_y), or empty
    // when every face is its column's (the plain section of a body of revolution,
    // solve/axisymmetric.hpp): then one per column (geometry::column_face_x, column_face_y),
    // width values each, and empty otherwise.
    std::vector<double> column_face_x, column_face_y;
    // The circle of open space (in picture cells, picture cell (0, 0) at (0, 0)): its centre,
    // the origin of the far field's expansion, and its radius.
    double origin_x = 0, origin_y = 0, radius = 0;
    std::vector<std::size_t> far_ring;     // the fixed cells beyond the circle; empty without
                                           // open sides
    // Free cells that no flux path joins to a fixed cell (a region walled in by mirror
    // planes alone, with no electrode in it): their field is 0 and their potential
    // undetermined; they are fixed at 0 here and counted.
    std::vector<std::size_t> unreached;
    // geometry::lump_towards_fixed for the solver: set when there is a far ring (its weak
    // faces along the circle's staircase need it to keep the iterations near the grounded
    // box's).
    bool lump_towards_fixed = false;

    std::size_t cells() const { return static_cast<std::size_t>(width) * height; }
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(x) * height + y; }
    // The face (x, y)-(x + 1, y) (along_x) or (x, y)-(x, y + 1), from the table or the
    // column; 0 past the last column or row, as the tables hold it.
    double face(int x, int y, bool along_x) const
    {
        if (along_x ? x + 1 >= width : y + 1 >= height) return 0.0;
        if (!column_face_x.empty())
            return (along_x ? column_face_x : column_face_y)[static_cast<std::size_t>(x)];
        return (along_x ? face_x : face_y)[at(x, y)];
    }
    // The geometry to hand to the solver (all grounded: the extended grid's ring is fixed;
    // lump_towards_fixed as above).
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

// The extended grid of a picture (with all edges grounded it is the picture itself, with
// its faces made explicit). Throws std::invalid_argument as the solver does for a bad
// geometry, and for a margin outside 0 .. 100000.
extended_geometry extend(const geometry& g, const layer_options& o = {});

// What every extension checks first: the picture's geometry with its edges left out (as the
// solver checks it) and the margin, 0 .. 100000 cells. Throws std::invalid_argument.
void check_extension(const geometry& g, const layer_options& o);

} // namespace marovin::solve
