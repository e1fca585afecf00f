// SPDX-License-Identifier: MIT
// Inside the multigrid solver: the levels built once per geometry (the work arrays of one
// solve are in workspace.hpp, the V-cycle and the other run-time kernels in kernels.hpp).
// Not part of the interface.
//
// Every level is an nx x ny array of points, point (x, y) at x * ny + y, whose unknowns lie
// in 1 <= x <= nx - 2, 1 <= y <= ny - 2 (the outer ring never holds one). A vector on a level
// holds 0 (of either sign) at every point that is not an unknown, and every operator keeps it
// so.
#pragma once

#include "solve/big_memory.hpp"
#include "solve/multigrid.hpp"

#include <cstddef>
#include <vector>

namespace marovin::solve::detail {

using index = std::ptrdiff_t;

// The finest level: the grid itself with its 5-point operator. A free cell's row is
//   (A v)_i = sum over its four faces of c_ij (v_i - v_j)
// with v_j = 0 at fixed cells (corrections vanish there).
struct fine_level {
    int nx = 0, ny = 0;
    bool unit = true;        // no permittivities: every face coefficient is exactly 1
    array<float> mask;       // 1 at a free cell, 0 at a fixed one
    array<double> cx, cy;    // faces (x, y)-(x+1, y) and (x, y)-(x, y+1), with permittivities,
                             // times face_scale
    double face_scale = 1;   // a power of two (see build()); 1 without permittivities
    std::vector<index> runs; // free cells i with runs[2k] <= i < runs[2k + 1], within columns
    array<float> inv_d;      // 1 / (sum of the four faces) at free cells, 0 at fixed ones
                             // (with the tables, and by_rows below; only the smoother uses it)
    // Faces that depend on the column only (a body of revolution's 2 pi r times a constant
    // permittivity, solve/axisymmetric.hpp): when the faces are given by column
    // (geometry::column_face_x), or every face of the given table is its column's, one
    // weight per column replaces the tables cx, cy and inv_d (which stay empty), and every
    // kernel reads the same values from here, in the same order.
    bool by_column = false;
    array<double> column_x, column_y; // nx entries: the faces (x, y)-(x+1, y), (x, y)-(x, y+1)
                                      // of column x, times face_scale
    array<float> column_inv_d;        // nx entries: 1 / (the sum of a free cell's four faces)
    // Faces by column but in the first and last row of every column, where they may be 0 (a
    // mirror plane along a row: the faces to the pad row beyond it are 0, and so are those
    // between its fixed cells): the face (x, y)-(x+1, y) is column_x[x] row_x[y], the face
    // (x, y)-(x, y+1) column_y[x] row_y[y], with row_x and row_y 0 or 1 (ny entries each;
    // 1 but for rows 0 and ny - 1 along x, 0 and ny - 2 along y), exactly the given table's
    // faces. 1 / d differs in the rows beside the zeros and is the table's, inv_d, cell by
    // cell (fine_faces.hpp, column_faces). column_x, column_y, column_inv_d as above;
    // by_column is false; cx and cy stay empty.
    bool by_rows = false;
    array<double> row_x, row_y;
    // The face (x, y)-(x+1, y) and (x, y)-(x, y+1) of cell i = x * ny + y, as the kernels see
    // them (times face_scale).
    double face_x(index i) const
    {
        if (unit) return 1.0;
        if (by_column) return column_x[static_cast<std::size_t>(i / ny)];
        if (by_rows)
            return column_x[static_cast<std::size_t>(i / ny)] *
                   row_x[static_cast<std::size_t>(i % ny)];
        return cx[i];
    }
    double face_y(index i) const
    {
        if (unit) return 1.0;
        if (by_column) return column_y[static_cast<std::size_t>(i / ny)];
        if (by_rows)
            return column_y[static_cast<std::size_t>(i / ny)] *
                   row_y[static_cast<std::size_t>(i % ny)];
        return cy[i];
    }
    // Prolongation scales of the cells (see fine_column()): 0 at fixed cells, 1 on coarse
    // points, 1 / (the sum of the faces less those across the line) between two coarse
    // points, 1 / (the sum of the faces) amid four.
    array<float> s;
};

// A coarser level: a symmetric 9-point operator, the Galerkin product P^T A P of the level
// below. Each point stores its diagonal and the couplings to four of its neighbours; the
// other four are the same numbers stored at those neighbours.
//
// The V-cycle works in single precision: the coarse operators are stored as floats (the
// Galerkin product formed in double, then rounded), and the corrections and right-hand
// sides of every level are floats. The cycle is the preconditioner: it only has to cut the
// error by the factor of ten a conjugate-gradient iteration gains, and the 6e-8 of a float
// perturbs it by nothing beside that, while halving the memory its passes stream and
// doubling the numbers a vector instruction takes. Conjugate gradients (residual, direction,
// potentials, dot products) and the coarsest exact solve stay in double. The residual
// enters the cycle scaled by a power of two (see precondition()), so that any potentials,
// not only those in a float's range, stay in range there.
struct coarse_level {
    int nx = 0, ny = 0;
    array<float> c;     // A[i][i], > 0 exactly at the unknowns
    array<float> e;     // A[i][i + ny]       (x + 1, y)
    array<float> n;     // A[i][i + 1]        (x, y + 1)
    array<float> ne;    // A[i][i + ny + 1]   (x + 1, y + 1)
    array<float> se;    // A[i][i + ny - 1]   (x + 1, y - 1)
    array<float> inv_c; // 1 / c at the unknowns, 0 elsewhere
};

// Prolongation from a coarser level to the one below it. Coarse point K = (X, Y) sits on
// fine point (2X, 2Y) and spreads to its eight fine neighbours with weights
// w[j * points + K], j over (dx, dy) = (-1,-1), (-1,0), (-1,1), (0,-1), (0,1), (1,-1),
// (1,0), (1,1) (points: of the coarse level; 0 at points that are no unknown); restriction
// is the transpose, so the V-cycle is symmetric.
struct transfer {
    array<float> w;
};

// Exact solve on the coarsest level: banded Cholesky factor of its unknowns, numbered along
// the shorter side so the band stays narrow.
struct band_cholesky {
    std::vector<index> point; // unknown k -> point on the level
    index band = 0;           // half bandwidth
    std::vector<double> l;    // row k: entries k - band .. k
};

struct hierarchy {
    fine_level fine;
    std::vector<coarse_level> coarse; // levels 1 .. L
    std::vector<transfer> transfers;  // transfers[l]: level l + 1 to level l (l >= 1; the
                                      // finest level's weights come from fine.s)
    bool direct = false;              // the coarsest level is solved exactly
    band_cholesky cholesky;
    std::size_t unknowns = 0; // free cells
};

// Sets up the hierarchy of a geometry. Its passes over a level of at least
// `threaded_points` points are cut in pieces of columns that `threads` threads share (the
// calling one and threads - 1 more, started for the set-up and ended with it); the
// hierarchy has the same bits for any number of threads.
void build(hierarchy& h, const geometry& g, int threads = 1, std::size_t threaded_points = 0);

// Coarse level l's operator (h.coarse[l], l >= 1: level l + 1) formed again from the level
// below and the weights by the plain reading of the Galerkin product, every row and weight
// read afresh for each coarse point and every term of its rows formed: the tests'
// reference for build()'s faster form.
coarse_level galerkin_plainly(const hierarchy& h, std::size_t l);

// r_i = d_i s_i at free cells, 0 at fixed ones, with signs s_i = +-1 from a fixed
// pseudo-random pattern: a residual of one unit of potential at every cell, of the
// random signs that rounding leaves.
void sign_pattern(const hierarchy& h, double* r);

} // namespace marovin::solve::detail
