// SPDX-License-Identifier: MIT
// How far any potentials are from the converged solution, bounded from their residual:
// what lets a run of relaxation sweeps stop honestly. Plain C++, no Qt.
//
// Derivation. The free cells' equations are A V = b: row i is
//   d_i V_i - sum over free neighbours j of c_ij V_j = sum over fixed neighbours of c_ij V_j,
// with the face coefficients c_ij > 0 of solve/stencil.hpp and d_i the sum of cell i's four
// faces. A is symmetric, has positive diagonal, non-positive off-diagonal entries and is
// weakly diagonally dominant, strictly in every row next to a fixed cell; every free region
// touches a fixed cell (at least the border ring), so A is an irreducibly diagonally
// dominant M-matrix in each region and A^-1 >= 0 entry by entry. So is B = D^-1 A (D the
// diagonal of the d_i), with B^-1 = A^-1 D >= 0.
//
// For potentials V, let rho_i = (b - A V)_i / d_i: the residual as a change of potential,
// the amount by which cell i differs from the weighted mean of its neighbours. The error
// e = V* - V (V* the converged solution) solves B e = rho, so
//   |e_i| = |(B^-1 rho)_i| <= (B^-1 |rho|)_i <= max|rho| (B^-1 1)_i = max|rho| w_i,
// where w solves B w = 1 (that is A w = d) with w = 0 at the fixed cells. Hence
//   max |V - V*| over the free cells <= gain * max|rho|,   gain = max w.
// Without permittivities w is the discrete torsion function: (W - 1)^2 / 2 for a strip
// W cells wide, about 0.295 L^2 for an empty L x L box.
//
// gain is computed once per geometry with the multigrid solver (A u = alpha d, u = alpha w,
// alpha scaling u to about 1), and made rigorous from the computed u's own residual: if
// the computed u~ leaves |rho~| <= t < alpha, the same argument gives u <= u~ + (t / alpha) u,
// so max w <= max u~ / (alpha - t). The residual of the potentials is evaluated in double
// precision; a few units of rounding of the largest potential are added to it, so the bound
// also covers the evaluation's own rounding.
//
// For sweeps that have settled into their slowest mode the bound is within a small factor
// of the true error (about 1.5 in an empty box): the slowest mode's residual is its
// eigenvalue times itself, and eigenvalue times max w is close to 1.5 there.
//
// The contraction estimate is the other, cheaper, measure: with delta the largest change of
// a sweep and rho the contraction per sweep (from the changes of two sweeps some way apart),
// a geometric tail leaves delta rho / (1 - rho). It is an estimate, not a bound: it trusts
// that the changes shrink geometrically at the measured rate.
//
// Layout: cell (x, y) is element x * height + y.
#pragma once

#include "solve/multigrid.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace marovin::solve {

struct sweep_error {
    // The largest |residual| / (sum of the cell's faces) of a free cell: a change of
    // potential. 0 without free cells.
    double residual = 0;
    // Rigorous: max |V - V*| over the free cells is at most this (gain times the residual,
    // with the residual's rounding allowed for).
    double bound = 0;
};

// Set up once per geometry (one multigrid solve), then bounds the error of any potentials
// on that geometry. The geometry is copied. Throws std::invalid_argument as the solver does.
class sweep_error_bound {
  public:
    explicit sweep_error_bound(const geometry& g);

    int width() const { return width_; }
    int height() const { return height_; }
    // max w (see above): the bound is gain() times the residual. 0 without free cells.
    double gain() const { return gain_; }

    // The residual and the bound of `potential` (W * H values, the fixed cells' potentials
    // included). Costs about one sweep. A potential that is not finite gives a bound of
    // infinity (not a number never compares as met).
    sweep_error operator()(const double* potential) const;

  private:
    int width_ = 0, height_ = 0;
    std::vector<unsigned char> fixed_;      // W * H, 1 at fixed cells, the border included
    std::vector<double> along_x_, along_y_; // faces, only with permittivities
    double gain_ = 0;
};

// The contraction estimate from the largest changes of sweeps some way apart.
class contraction_estimate {
  public:
    // The largest change of any cell in sweep number `sweep` (counting from 1); sweeps
    // are added in increasing order.
    void add(std::uint64_t sweep, double change);
    // The contraction per sweep between the last two sweeps added, when it is below 1.
    std::optional<double> rate() const;
    // delta rho / (1 - rho) for the last change delta; none without a rate below 1.
    std::optional<double> error() const;
    // The last change added.
    std::optional<double> last_change() const;

  private:
    std::uint64_t sweep_[2] = {0, 0};
    double change_[2] = {0, 0};
    int count_ = 0;
};

} // namespace marovin::solve
