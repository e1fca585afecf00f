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
//   - its cells are the corners of the K x K sub-squares of every pixel: cell (i, j) at
//     ((i + offset_x) / K, (j + offset_y) / K) in pixels, the picture's top-left corner at
//     (0, 0). Of the (K W + 1) x (K H + 1) corners of a W x H picture the grid leaves out,
//     on each grounded side, those inside the ring's pixels: the grid's outermost row there
//     is the ring's inner edge, the grounded surface itself (K cells fewer per grounded
//     side, for a picture at least 3 pixels across). So the ground plane of a grounded
//     side lies on the grid's outermost row, where solve::extend() continues it and puts
//     the origin of the far field beside open sides;
//   - a cell is fixed when any pixel it touches (one inside a pixel, two on an edge, four
//     at a corner) is fixed; it takes the potential of the ring when it touches the ring of
//     a grounded side, else of the first pixel in scan order (x outer, y inner). So a
//     conductor's surface lies on its pixels' outer edges, and a rectangular conductor is
//     exactly its painted rectangle at every K; pixels of two conductors that touch share
//     their common edge, which goes to the first;
//   - the face between two neighbouring cells is a segment of a sub-square's side; its
//     coefficient is the mean permittivity of the two sub-squares beside it (each the
//     permittivity of its pixel), so dielectric interfaces lie on the pixels' edges too.
//     This is the finite-volume scheme for a permittivity constant on each pixel, second
//     order in 1 / K where the field is smooth.
// Curved conductors stay the staircase of their pixels at every K: refinement converges to
// the staircase, not to the circle drawn.
// The picture's outermost ring of pixels is fixed on grounded sides, as the grid's ring is;
// on other sides (`edges`) its pixels are what they are painted, and the refined grid goes
// to extend_refined() (solve::extend() with its faces given, geometry()): the added cells
// continue the refined grid's faces along their rows and columns. Its cells on such a side lie on the
// picture's edge, so a mirror plane there lies half a refined cell beyond the picture's edge
// (where the grid of one cell per pixel has it: on the outer face of its outermost cells).
//
// Bodies of revolution (`axisymmetric`, solve/axisymmetric.hpp). The axis is the picture's
// left edge, x = 0, as on the grid of one cell per pixel (the outer face of column 0), and
// the left side is given as a mirror (no flux crosses the axis; no cells are left out
// there). The refined grid's cells are then nodes of a vertex-centred finite-volume scheme
// in (r, z): cell (i, j) at r = i / K pixels, its ring spanning r = (i - 1/2) / K to
// (i + 1/2) / K (0 to 1/(2K) for the axis's own column i = 0, which is free: V_r = 0 there
// falls out of the flux balance). A face's coefficient is its permittivity times its area
// over the distance between the two cells, in pixels (h the pixel, 1 / K the refined cell):
//   along r, (i, j)-(i + 1, j):  eps_f 2 pi (i + 1/2) / K       (a cylinder at r = (i + 1/2) / K)
//   along z, (i, j)-(i, j + 1):  eps_f 2 pi max(i, 1/8) / K     (the ring's annulus, pi / (4K)
//                                                                on the axis)
// so that the discrete Gauss law over a conductor's surface is Q / (eps0 h), in pixels, as
// on the run's grid (docs/solver.md, section 15): the capacitance matrix is C / (eps0 h)
// whatever K is. A face along z between two pixel columns takes the two sub-squares'
// permittivities weighted by their parts of the annulus (the inner half r_i - 1/4, the
// outer r_i + 1/4, in refined cells), which is the flux of a field constant along z.
// The conductors of a body of revolution are not the staircase of their pixels but the
// contour at 1/2 of the bilinear interpolant of the fixed pixels between the pixels'
// centres: a cell is fixed where it reaches 1/2 and takes the potential of the fixed pixel
// of the largest weight. On a flat side that is the pixels' outer edge, as above; at a
// corner of the staircase the contour cuts across it (a convex corner at 0.29 of a pixel
// from the outermost centre along the diagonal instead of 0.5), so a circle painted as the
// pixels whose centres lie within R converges to a curve close to the circle R, where
// the staircase stands for about R + 0.15 (docs/solver.md, section 15: concentric spheres
// of 30 and 60 pixels +0.40 % at K = 4 against +1.5 % on the staircase). A pixel alone
// reaches 1/4 at its corners: at K = 1 it has no cell and the conductor is lost (the
// batch says so), from K = 2 it is its centre's neighbourhood.
#pragma once

#include "physics/cells.hpp"
#include "physics/lines.hpp"
#include "solve/edges.hpp"
#include "solve/multigrid.hpp"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace marovin::physics {

struct refined_grid {
    int width = 0, height = 0; // K W + 1, K H + 1, less K per grounded side
    int factor = 1;            // K
    int offset_x = 0, offset_y = 0; // the corners left out on the left and top: K or 0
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
// `axisymmetric`: the picture is the section (r, z) of a body of revolution, its left side
// the axis (edges.left must be a mirror, else std::invalid_argument): the faces along z
// take the permittivities weighted as above and the conductors are their contour; the
// factors 2 pi r / K are applied by
// extend_axisymmetric_refined(), not here (the faces stay those of a plane section).
refined_grid refine(const cell_view& cells, int factor, bool vacuum = false,
                    const double* tangent = nullptr, const solve::edge_sides& edges = {},
                    bool axisymmetric = false);

// The refined grid with its edges (solve::extend() of geometry()), the faces beyond the
// picture continuing the grid's own: each face outside the picture takes the coefficient of
// the picture's face nearest it along the same row or column (the face between the picture's
// two outermost cells there, or the one it continues), and a face to the far ring keeps the
// far field's factor k / (1 + k / 2) (solve/edges.hpp) times that coefficient. So a
// layered dielectric running out of the picture goes on with its interfaces on the pixels'
// edges, as inside, where solve::extend() alone would continue each row's cell permittivity
// (the first pixel a cell touches, which on an interface row is the one above it). Faces the
// extension makes 0 (mirror planes, between fixed cells) stay 0.
// `layer`: the extension's options (the far field's power of a body of revolution).
solve::extended_geometry extend_refined(const refined_grid& grid, const solve::layer_options& layer = {});

// The refined grid of a body of revolution (refine(..., axisymmetric = true)) with its
// edges: extend_refined() with solve::axisymmetric_far_field_power(), then every face times
// the factor of its column above, 2 pi (i + 1/2) / K along r and 2 pi max(i, 1/8) / K
// along z (i the refined column, negative in the mirror's pad column: its faces are 0).
// The far field's origin on the axis is that of the mirror's plane, half a refined cell
// left of it (solve/edges.hpp), which is within the circle's margin. Throws
// std::invalid_argument unless grid.edges.left is a mirror.
solve::extended_geometry extend_axisymmetric_refined(const refined_grid& grid);

// The loss weights of extend_refined()'s faces: the grid's inside the picture, beyond it
// the weight of the same picture face times the ratio of the extended face to it.
face_losses extended_losses(const refined_grid& grid, const solve::extended_geometry& extended);

// The refined grid's width and height for a W x H picture at factor K with these edges,
// without making it.
inline std::pair<std::size_t, std::size_t> refined_size(int width, int height, int factor,
                                                        const solve::edge_sides& edges = {})
{
    const std::size_t k = static_cast<std::size_t>(factor);
    const auto across = [k](int size, solve::edge_kind first, solve::edge_kind last) {
        const std::size_t grounded = std::size_t(first == solve::edge_kind::grounded) +
                                     std::size_t(last == solve::edge_kind::grounded);
        return k * static_cast<std::size_t>(size) + 1 - (size >= 3 ? k * grounded : 0);
    };
    return {across(width, edges.left, edges.right), across(height, edges.top, edges.bottom)};
}
inline std::size_t refined_cells(int width, int height, int factor, const solve::edge_sides& edges = {})
{
    const auto [w, h] = refined_size(width, height, factor, edges);
    return w * h;
}

} // namespace marovin::physics
