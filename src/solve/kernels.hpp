// SPDX-License-Identifier: MIT
// The multigrid solver's run-time kernels (kernels.cpp): the V-cycle, the conjugate-gradient
// steps and the residual. Each runs on the workspace's threads where a level is large
// enough (workspace::use_threads()), with the same bits on any number of them. Not part of
// the interface.
#pragma once

#include "solve/hierarchy.hpp"
#include "solve/workspace.hpp"

namespace marovin::solve::detail {

// z = M r: one symmetric V-cycle from z = 0 (r zero at fixed cells; z zero there on
// return), with r . z and the largest |z|. The residual goes to the coarse levels
// multiplied by `unit` and their correction comes back divided by it: a power of two that
// brings the residual's largest entries near 1 (residual_unit()), so that the coarse
// levels' floats neither overflow nor lose digits to underflow. Being a power of two it
// changes no bit of z otherwise.
struct preconditioned {
    double rz = 0, z_largest = 0;
};
preconditioned precondition(const hierarchy& h, workspace& w, const double* r, double* z,
                            double unit);

// The power of two 1 / 2^k nearest above 1 / (the largest |r_i|) (1 when r is all 0).
double residual_unit(const hierarchy& h, const double* r);

// p = z + beta p (p = z when `first`), then q = A p on the finest level (p zero at fixed
// cells; q zero there on return); returns p . q.
double direction(const hierarchy& h, workspace& w, double beta, bool first, const double* z,
                 double* p, double* q);

// One conjugate-gradient step: v += alpha p at free cells (fixed cells keep their bits) and
// r -= alpha q, then z = M r as precondition() does, in the same passes over the grid.
struct update_step {
    double alpha;
    const double* p;
    const double* q;
    double* v;
    double* r;
    double unit; // as precondition()'s
};
preconditioned step(const hierarchy& h, workspace& w, const update_step& u, double* z);

// r = b - A v (+ s with a source s, which may be null) from the whole grid's potentials v
// (fixed cells included), 0 at fixed cells;
// returns the largest |r_i| / d_i (d_i the sum of the cell's faces), exactly divided, and
// in *drift (unless null) the largest |r_i - r_i before| / d_i: how far the residual that
// conjugate gradients kept up to date had drifted from the one recomputed.
double residual(const hierarchy& h, workspace& w, const double* v, const double* source,
                double* r, double* drift = nullptr);

} // namespace marovin::solve::detail
