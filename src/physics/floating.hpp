// SPDX-License-Identifier: MIT
// Floating conductors: groups of fixed cells whose common potential is unknown and whose
// total charge per unit length is given (usually 0), and the far ring of open edges, which is
// one (solve/edges.hpp). Plain C++, no Qt.
//
// Method: superposition over the solver. With every floating conductor at 0 the solve gives
// V0; with floating conductor k at 1 and every other fixed cell at 0 it gives U_k. The
// solution is V = V0 + sum_k phi_k U_k, and the potentials phi come from the charge
// constraints
//     Q_j(V0) + sum_k phi_k Q_j(U_k) = Q_j     for every floating conductor j,
// a small dense system whose matrix Q_j(U_k) is the floating conductors' block of the
// capacitance matrix (symmetric positive definite when some fixed cell that is not floating
// has a face to the free cells). The charges are the Gauss-law charges of
// physics/charges.hpp, so the conductors file agrees with them. The method is exact in
// exact arithmetic; its error is that of the K + 1 solves.
//
// Units: charges in eps0 times potential per unit length, as charges.hpp.
#pragma once

#include "physics/capacitance.hpp"
#include "physics/cells.hpp"
#include "physics/conductors.hpp"
#include "solve/multigrid.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace marovin::physics {

struct floating_conductor {
    std::vector<std::size_t> cells; // fixed cells of the grid (x * height + y)
    double charge = 0;              // Q / eps0
};

// find_conductors() with each floating conductor a conductor of its own: its cells leave
// whatever conductor (or the ground) they were in, and the floating conductors take the
// ids after the others, in the order given. ids_out (if not null) gets their ids.
conductor_map conductors_with_floating(const cell_view& cells,
                                       const std::vector<floating_conductor>& floating,
                                       std::vector<int>* ids_out = nullptr);

struct floating_solution {
    std::vector<double> potentials; // phi_k, one per floating conductor
    // The solve with every floating conductor at 0, then one per floating conductor at 1.
    std::vector<solve::report> solves;
    // False when the charge constraints do not determine the potentials: no fixed cell
    // besides the floating ones reaches the free cells (nothing holds the potential). The
    // floating conductors are then left at 0 and so is every free cell they alone reach.
    bool determined = true;
    std::vector<std::string> failures; // a solve that did not converge, named
};

// Solves for the potentials with floating conductors. `cells` is the solver's grid (its
// fixed flags include the floating cells; its potentials are not read), `solver` set up
// for the same geometry, `potential` (W * H) on entry holds the potentials of the other
// fixed cells, on return the solution with every floating cell at its conductor's
// potential. Throws std::invalid_argument as the solver does.
floating_solution solve_with_floating(const solve::multigrid_solver& solver, const cell_view& cells,
                                      const std::vector<floating_conductor>& floating,
                                      double* potential, const solve::options& o = {});

// The capacitance matrix of the conductors that are not floating, with the floating ones
// present (uncharged): C_red = C_aa - C_af C_ff^-1 C_fa from the full matrix of `map`
// (conductors_with_floating()'s, floating ids in `floating_ids`). The rows and columns of the
// other conductors keep their order. The full matrix's solves and failures are kept.
capacitance_matrix reduced_capacitance(const cell_view& cells, const conductor_map& map,
                                       const std::vector<int>& floating_ids,
                                       const capacitance_options& options = {});

// Solves the n x n system a x = b (row-major) by Gaussian elimination with partial pivoting;
// false when a pivot falls below 1e-12 of the largest |a_ij| (singular for this purpose).
bool solve_dense(std::vector<double> a, std::vector<double> b, int n, std::vector<double>& x);

} // namespace marovin::physics
