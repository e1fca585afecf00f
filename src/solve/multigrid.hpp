// SPDX-License-Identifier: MIT
// The converged solution of the discrete field problem on a W x H grid: the 5-point
// stencil (flux-conserving, with each face's permittivity the harmonic mean of its two
// cells when permittivities are given), electrode cells and the border ring fixed at
// their potentials, every other cell free. Plain C++, no Qt.
//
// Layout: cell (x, y) is element x * height + y (x outer, y inner), as in the grids.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace marovin::solve {

// The geometry of a problem: which cells are fixed and, optionally, the relative
// permittivity of every cell. The border ring (x = 0, x = W - 1, y = 0, y = H - 1) is
// always fixed, whatever `fixed` says there.
struct geometry {
    int width = 0;
    int height = 0;
    const bool* fixed = nullptr;            // W * H flags: true marks an electrode
    const double* permittivity = nullptr;   // W * H values >= 1, or null for 1 everywhere
};

struct options {
    // Stop when the largest residual, measured as a change of potential (the residual of a
    // cell divided by the sum of its face coefficients), is at most tolerance times the
    // largest |potential| of a fixed cell (1 when every fixed cell is at 0).
    double tolerance = 1e-12;
    int max_iterations = 200;
};

struct report {
    int iterations = 0;
    // The largest residual of a free cell as a change of potential, absolute and relative
    // to the scale (largest |potential| of a fixed cell).
    double residual = 0;
    double relative_residual = 0;
    // Estimated largest |V - V_exact| of any cell against the exact discrete solution, in
    // units of potential, and the floor below which double precision cannot promise more.
    double estimated_error = 0;
    double attainable_error = 0;
    bool converged = false;
};

// Set up once per geometry (multigrid hierarchy, coefficients); solves for any fixed
// potentials. Deterministic: the same input gives the same bits on every run.
class multigrid_solver {
  public:
    explicit multigrid_solver(const geometry& g);
    ~multigrid_solver();
    multigrid_solver(multigrid_solver&&) noexcept;
    multigrid_solver& operator=(multigrid_solver&&) noexcept;

    // `potential` (W * H values): on entry the fixed cells' potentials and a starting
    // guess for the free cells; on return the converged solution. Fixed cells are never
    // changed.
    report solve(double* potential, const options& o = {}) const;

  private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace marovin::solve
