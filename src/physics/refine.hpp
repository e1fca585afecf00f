// SPDX-License-Identifier: MIT
// A picture refined K times for converged results: each pixel a K x K block of cells.
// Plain C++, no Qt.
//
// Where the surfaces lie. On the grid of one cell per pixel the cells are the pixels'
// centres, and a painted conductor's surface runs through the centres of its outermost
// pixels: a strip painted w pixels wide is w - 1 cells wide, and a pixel alone is a line
// conductor. That is not the shape painted, and refining it would converge to a shape that
// changes with K. The refined grid instead takes the geometry where every pixel is a full
// closed square:
//   - its cells are the corners of the K x K sub-squares of every pixel: (K W + 1) x
//     (K H + 1) cells for a W x H picture, cell (i, j) at (i / K, j / K) in pixels, the
//     picture's top-left corner at (0, 0);
//   - a cell is fixed when any pixel it touches (one inside a pixel, two on an edge, four
//     at a corner) is fixed; it takes the potential of the first of them in scan order
//     (x outer, y inner). So a conductor's surface lies on its pixels' outer edges, and a
//     rectangular conductor is exactly its painted rectangle at every K; pixels of two
//     conductors that touch share their common edge, which goes to the first;
//   - the face between two neighbouring cells is a segment of a sub-square's side; its
//     coefficient is the mean permittivity of the two sub-squares beside it (each the
//     permittivity of its pixel), so dielectric interfaces lie on the pixels' edges too.
//     This is the finite-volume scheme for a permittivity constant on each pixel, second
//     order in 1 / K where the field is smooth.
// Curved conductors stay the staircase of their pixels at every K: refinement converges to
// the staircase, not to the circle drawn.
// The picture's outermost ring of pixels is fixed on grounded sides, as the grid's ring is;
// on other sides (`edges`) its pixels are what they are painted, and the refined grid goes
// to solve::extend() with its faces given (geometry()): the added cells continue the
// permittivity of the refined grid's outermost cells. Its cells on such a side lie on the
// picture's edge, so a mirror plane there lies half a refined cell beyond the picture's edge
// (where the grid of one cell per pixel has it: on the outer face of its outermost cells).
#pragma once

#include "physics/cells.hpp"
#include "solve/multigrid.hpp"

#include <cstddef>
#include <memory>
#include <vector>

namespace marovin::physics {

struct refined_grid {
    int width = 0, height = 0; // K W + 1, K H + 1
    int factor = 1;            // K
    std::vector<double> potential; // the fixed cells' potentials, 0 elsewhere
    std::unique_ptr<bool[]> fixed;
    std::vector<double> face_x, face_y; // solve::geometry's layout
    // With loss tangents: each face's loss weight (lines.hpp's face_losses), the mean of
    // eps tan_delta over the two sub-squares beside it.
    std::vector<double> loss_x, loss_y;
    // The picture's pixel whose permittivity a cell carries (the one it lies in, or on an
    // edge or corner the first it touches in scan order), x * H + y of the picture.
    std::vector<std::size_t> pixel;
    // The permittivity each cell carries (its pixel's), for the cells solve::extend() adds
    // beyond the picture; empty in vacuum.
    std::vector<double> permittivity;
    solve::edge_sides edges{};

    std::size_t cells() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
    cell_view view() const;
    // The problem for the solver or for solve::extend(): the faces given, the edges.
    solve::geometry geometry() const;
};

// The refined grid of the picture `cells` (its fixed flags and border ring, the potentials
// of its fixed cells, its permittivities; given faces are not supported and throw
// std::invalid_argument, as a factor outside 1 .. 64 does). `vacuum`: every permittivity 1.
// `tangent` (one per pixel, or null): the loss tangents, for loss_x and loss_y.
refined_grid refine(const cell_view& cells, int factor, bool vacuum = false,
                    const double* tangent = nullptr, const solve::edge_sides& edges = {});

// The refined grid's cells for a W x H picture at factor K, without making it.
inline std::size_t refined_cells(int width, int height, int factor)
{
    return (static_cast<std::size_t>(factor) * static_cast<std::size_t>(width) + 1) *
           (static_cast<std::size_t>(factor) * static_cast<std::size_t>(height) + 1);
}

} // namespace marovin::physics
