// SPDX-License-Identifier: MIT
// Bodies of revolution: the picture as the half-plane section (r, z) of a problem that is
// rotationally symmetric about an axis, solved by finite volumes in cylindrical coordinates.
// Plain C++, no Qt.
//
// Where things lie (lengths in cells, h the size of a cell):
//   - the axis is the outer face of the picture's column 0, its left side: column x spans
//     r = x .. x + 1, its centre at r = x + 0.5; z = y (rows downwards, as the pictures').
//   - each cell is a ring of rectangular section h x h about the axis.
//
// The discretisation. div(eps grad V) = 0 in (r, z) is integrated over each ring: the flux
// through a face is eps_f times the face's area, 2 pi r_f h, times the difference of the
// two cells' potentials over h. So every face of the planar stencil (solve/stencil.hpp,
// the harmonic mean of the two permittivities, the free cell's own against a fixed one) is
// multiplied by 2 pi r_f, r_f the radius of the face's centre in cells:
//   the face (x, y)-(x + 1, y), at r = x + 1:        2 pi (x + 1)   eps_f
//   the face (x, y)-(x, y + 1), at r = x + 0.5:      2 pi (x + 0.5) eps_f
//   the axis, the face left of column 0, at r = 0:   0 (no flux crosses the axis)
// A free cell's equation, sum over its faces of c_f (V_neighbour - V_cell) = 0, is then the
// discrete Gauss law of its ring; the matrix keeps every property the solver needs (symmetric,
// faces >= 0, every free region touching a fixed cell: positive definite). Near the axis the
// ring of column 0 has faces 2 pi, pi, pi: the axis-row condition 2 V_rr + V_zz = 0 of the
// finite-difference form falls out of the flux balance instead of being imposed.
//
// The faces carry 2 pi: the discrete Gauss law sum c_f (V_a - V_b) over a conductor's
// surface is Q / (eps0 h) (potential times cells), the field energy W / (eps0 h), and a
// capacitance matrix C / (eps0 h), all in cells; times h they are in metres.
//
// Without dielectrics, and with no side open or a mirror but the axis, every face is its
// column's 2 pi r_f (the rings of one column are alike): the grid then holds one face per
// column instead of tables (extended_geometry::column_face_x, column_face_y), and the solver
// one weight per column (solve/hierarchy.hpp, fine_level::by_column), at the planar
// picture's cost per cell, with the bits that the same faces as tables give.
//
// The axis side is taken as a mirror by solve/edges.hpp (no flux, column 0 free), which puts
// the axis exactly on the mirror plane; the other three sides are grounded, mirror or open as
// for a planar picture. Open sides add free space out to a circle about the origin of the
// far field, with an open right side a point of the axis (at the picture's middle height, or
// on the plane of a grounded or mirror top or bottom; with a grounded or mirror right side,
// a tube, the middle of the picture: the field along a tube dies away faster than any power
// of r), and its far ring is held at 0: the potential at infinity is 0, so an isolated conductor has a
// capacitance of its own. The far field's condition there is that of a charge, V ~ 1 / r
// (power 1), which holds exactly for a charge at the circle's centre; with a grounded top or
// bottom facing an open side it is a charge and its image, a dipole, V ~ cos(theta) / r^2
// (power 2). A mirror top and bottom with an open right side leave a slab whose far
// field is that of a line charge (logarithmic): there the held far ring stands for a
// grounded cylinder at the circle, and capacitances depend on its radius.
#pragma once

#include "solve/edges.hpp"
#include "solve/multigrid.hpp"

namespace marovin::solve {

// The radius of the centre of column x (x + 0.5) and of the face to its right (x + 1), in
// cells.
inline double centre_radius(int x) { return x + 0.5; }
inline double face_radius(int x) { return x + 1.0; }

// The power of the far field's condition of an axisymmetric picture with these edges:
// 2 when the top or the bottom is grounded and the other is open, else 1.
double axisymmetric_far_field_power(const edge_sides& e);

// The extended grid of the section: solve::extend() of the picture with the left side a
// mirror (the axis), `o.far_field_power` replaced by the one above, every face then
// multiplied by 2 pi times its radius (held by column in the case above). g.edges.left
// must be edge_kind::mirror: the axis lies on that side's plane (throws
// std::invalid_argument otherwise), and as for extend() for a bad geometry.
extended_geometry extend_axisymmetric(const geometry& g, const layer_options& o = {});

} // namespace marovin::solve
