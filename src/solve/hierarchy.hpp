// SPDX-License-Identifier: MIT
// Inside the multigrid solver: the levels built once per geometry, the work arrays of one
// solve and the V-cycle. Not part of the interface.
//
// Every level is an nx x ny array of points, point (x, y) at x * ny + y, whose unknowns lie
// in 1 <= x <= nx - 2, 1 <= y <= ny - 2 (the outer ring never holds one). A vector on a level
// holds 0 at every point that is not an unknown, and every operator keeps it so.
#pragma once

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
    bool unit = true;           // no permittivities: every face coefficient is exactly 1
    std::vector<float> mask;    // 1 at a free cell, 0 at a fixed one
    std::vector<double> cx, cy; // faces (x, y)-(x+1, y) and (x, y)-(x, y+1), with permittivities
    std::vector<float> inv_d;   // 1 / (sum of the four faces) at free cells, 0 at fixed ones
                                // (with permittivities; only the smoother uses it)
};

// A coarser level: a symmetric 9-point operator, the Galerkin product P^T A P of the level
// below. Each point stores its diagonal and the couplings to four of its neighbours; the
// other four are the same numbers stored at those neighbours.
struct coarse_level {
    int nx = 0, ny = 0;
    std::vector<double> c;     // A[i][i], > 0 exactly at the unknowns
    std::vector<double> e;     // A[i][i + ny]       (x + 1, y)
    std::vector<double> n;     // A[i][i + 1]        (x, y + 1)
    std::vector<double> ne;    // A[i][i + ny + 1]   (x + 1, y + 1)
    std::vector<double> se;    // A[i][i + ny - 1]   (x + 1, y - 1)
    std::vector<double> inv_c; // 1 / c at the unknowns, 0 elsewhere
};

// Prolongation from a coarser level to the one below it. Coarse point (X, Y) sits on fine
// point (2X, 2Y) and spreads to its eight fine neighbours with weights w[8 K + k], k over
// (dx, dy) = (-1,-1), (-1,0), (-1,1), (0,-1), (0,1), (1,-1), (1,0), (1,1); restriction is
// the transpose, so the V-cycle is symmetric.
struct transfer {
    std::vector<float> w;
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
    std::vector<transfer> transfers;  // transfers[l]: level l + 1 to level l
    bool direct = false;              // the coarsest level is solved exactly
    band_cholesky cholesky;
    std::size_t unknowns = 0; // free cells
};

void build(hierarchy& h, const geometry& g);

// Work arrays of one solve.
struct workspace {
    std::vector<double> t; // fine level: residual before restriction
    struct level {
        std::vector<double> x, b, t;
    };
    std::vector<level> coarse;
    std::vector<double> solve; // the coarsest solve's right-hand side
    explicit workspace(const hierarchy& h);
};

// z = M r: one symmetric V-cycle from z = 0 (r and z zero at fixed cells).
void precondition(const hierarchy& h, workspace& w, const double* r, double* z);

// q = A p on the fine level (p zero at fixed cells; q zero there on return); returns p . q.
double apply(const hierarchy& h, const double* p, double* q);

// r = b - A v from the whole grid's potentials v (fixed cells included), 0 at fixed cells;
// returns the largest |r_i| / d_i (d_i the sum of the cell's faces), exactly divided.
double residual(const hierarchy& h, const double* v, double* r);

// v += alpha p and r -= alpha q at free cells (fixed cells keep their bits); returns the
// largest |r_i| / d_i of the new r, approximately (the divisor rounded to float).
double update(const hierarchy& h, double alpha, const double* p, const double* q, double* v,
              double* r);

// r_i = d_i s_i at free cells, 0 at fixed ones, with signs s_i = +-1 from a fixed
// pseudo-random pattern: a residual of one unit of potential at every cell, of the
// random signs that rounding leaves.
void sign_pattern(const hierarchy& h, double* r);

} // namespace marovin::solve::detail
