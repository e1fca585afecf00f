// SPDX-License-Identifier: MIT
// A picture with mirror or open edges and floating conductors, solved: the extended grid of
// solve/edges.hpp, the floating conductors of floating.hpp (the far ring of open edges one
// of them, uncharged), the potentials on both grids. Plain C++, no Qt.
#pragma once

#include "physics/cells.hpp"
#include "physics/floating.hpp"
#include "solve/edges.hpp"

#include <optional>
#include <vector>

namespace marovin::physics {

struct edge_problem {
    solve::geometry picture;            // with its edges
    const double* potential = nullptr;  // the picture's potentials (fixed cells' values)
    // Floating conductors by the picture's cells (x * H + y, fixed in picture.fixed), with
    // their charges.
    std::vector<floating_conductor> floating;
    solve::layer_options layer{};
    // Open edges: the far ring floats uncharged (planar problems: the potential far away
    // follows from the conductors), or is held at 0 (potential 0 at infinity, as an
    // axisymmetric problem needs). With a grounded side it is held at 0 whatever this says:
    // that side is a ground plane reaching to infinity, so infinity is at its potential.
    bool far_ring_grounded = false;
    // The picture is the section (r, z) of a body of revolution (solve/axisymmetric.hpp): its
    // left side, which picture.edges gives as a mirror, is the axis; the faces carry 2 pi r,
    // and the far ring of open sides is held at 0 whatever far_ring_grounded says.
    bool axisymmetric = false;
};

struct edge_solution {
    solve::extended_geometry grid;
    std::vector<double> potential; // on the extended grid
    // The floating conductors on the extended grid: those given, in order, then the far ring
    // when it floats.
    std::vector<floating_conductor> floating;
    // Their potentials and the solves. When the far ring is the only one, it is one bordered
    // solve (solve::multigrid_solver::solve_floating: its potential one more unknown), and
    // `solves` holds that one report; otherwise superposition's (floating.hpp).
    floating_solution solution;
    // The far ring's potential (the potential far away), when there is a far ring.
    std::optional<double> far_potential;
    // The extended grid as the physics reads it (potential, fixed, faces).
    cell_view view() const
    {
        cell_view v;
        v.width = grid.width;
        v.height = grid.height;
        v.potential = potential.data();
        v.fixed = grid.fixed.get();
        if (grid.column_face_x.empty()) {
            v.face_x = grid.face_x.data();
            v.face_y = grid.face_y.data();
        } else {
            v.column_face_x = grid.column_face_x.data();
            v.column_face_y = grid.column_face_y.data();
        }
        return v;
    }
    // The picture's potentials.
    std::vector<double> picture_potential() const;
};

// The extended grid of a problem: solve::extend(), or solve::extend_axisymmetric() for an
// axisymmetric one. Throws as they do.
solve::extended_geometry extended_grid(const edge_problem& p);

// Throws std::invalid_argument as the solver and solve::extend() do, and for a floating
// cell outside the picture or not fixed there.
edge_solution solve_edges(const edge_problem& p, const solve::options& o = {});

// The floating conductors of a picture: each 4-connected region of cells of one group
// (group[x * height + y]: the index of the cell's floating colour, or -1) is one conductor,
// with the charge of its group. In scan order (x outer, y inner) of each region's first cell.
std::vector<floating_conductor> floating_regions(int width, int height,
                                                 const std::vector<int>& group,
                                                 const std::vector<double>& charges);

// A conductor map of the extended grid cut to the picture: the labels of the picture's
// cells, the conductors as they are with their bounding boxes moved to the picture's cells
// (the far ring's lies beyond the picture).
conductor_map picture_map(const solve::extended_geometry& grid, const conductor_map& extended);

} // namespace marovin::physics
