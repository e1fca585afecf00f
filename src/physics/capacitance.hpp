// SPDX-License-Identifier: MIT
// The Maxwell capacitance matrix per unit length. Plain C++, no Qt.
#pragma once

#include "physics/cells.hpp"
#include "physics/conductors.hpp"
#include "solve/multigrid.hpp"

#include <functional>
#include <string>
#include <vector>

namespace marovin::physics {

struct capacitance_matrix {
    int size = 0; // conductors besides the ground
    // C_ij / eps0 for conductor ids i, j in 1..size: the charge on i when j is at 1 and
    // every other conductor and the ground at 0. Row-major, (i - 1) * size + (j - 1).
    std::vector<double> values;
    // The ground's charge in each of those solves (index j - 1): minus the sum of the
    // column, as far as the solution is converged.
    std::vector<double> ground_charges;
    // One report per solve, index j - 1.
    std::vector<solve::report> solves;
    // A bound on |C_ij - the exact discrete C_ij| from the solves' error estimates, at the
    // index of `values`: in the paired reading (capacitance_options::paired_memory) the
    // product of the two solves' energy errors, E_i E_j; otherwise the faces from conductor i
    // to free cells, summed, times solve j's estimated largest error of a potential. Empty
    // when `stopped`.
    std::vector<double> bounds;
    // The paired reading made the matrix (see capacitance()).
    bool paired = false;
    // capacitance_options::stop ended the matrix between two solves: it is incomplete.
    bool stopped = false;
    // One sentence per failed check (a solve that did not converge, an asymmetric pair,
    // a diagonal entry that is not positive, an off-diagonal one that is positive);
    // empty when all hold.
    std::vector<std::string> failures;

    double at(int i, int j) const
    {
        return values[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(size) +
                      static_cast<std::size_t>(j - 1)];
    }
    // pF/m (units.hpp says why no cell size is needed).
    double picofarads_per_metre(int i, int j) const;
};

struct capacitance_options {
    solve::options solver{};
    // Checks, relative to sqrt(C_ii C_jj): |C_ij - C_ji| at most this, and a positive
    // C_ij (i != j) only up to this.
    double tolerance = 1e-8;
    // The paired reading (capacitance() says what it is) keeps one grid of potentials per
    // conductor and the residuals of up to four conductors (8 bytes a cell each) besides the
    // solves' own: at most this many bytes for them. A matrix that needs more, or options
    // with `solved` (which wants each solve's potentials to the solver's own tolerance), or
    // a solver tolerance that is not positive, takes the plain reading instead: each
    // conductor's solve to solver.tolerance, its charges as they are.
    std::size_t paired_memory = std::size_t{2} << 30;
    // Solves run at once, each on a thread of its own (the calling thread one of them), all
    // with the one solver set up for the geometry: 1 solves the conductors one by one; 0
    // takes the machine's cores. Every solve is the same sequential computation whatever
    // the number, so the matrix has the same bits for every value. Each further thread
    // holds one more grid of potentials and one more solve's work arrays. With more than
    // one, solver.progress and solver.stop are called from several threads at once, and each
    // solve runs on one thread whatever solver.threads says; with one, solver.threads as it
    // says (the solve itself split among threads, with the same bits).
    int threads = 1;
    // Called before each round of solves (one conductor a thread; with one thread, before
    // each conductor's solve) with the solves done and the solves in all (one a
    // conductor), from the calling thread; none: not called.
    std::function<void(int done, int total)> progress;
    // Asked before each round of solves; true ends the matrix there (stopped set, the
    // checks left out). None: never.
    std::function<bool()> stop;
    // Called after each conductor's solve with its id j and the potentials (cells.cells()
    // of them: conductor j at 1, every other fixed cell at 0), from the calling thread, for
    // what needs the fields themselves (the dielectric losses, lines.hpp). None: not called.
    std::function<void(int j, const double* potential)> solved;
};

// One converged solve per conductor, all with one solver set up for the geometry of
// `cells` (its fixed flags, the border ring and its permittivities; its potentials are
// not used), capacitance_options::threads of them at a time. `map` comes from
// find_conductors on the same cells. Rethrows, on the calling thread, what a solve threw.
//
// The paired reading. With u_j the exact potentials of conductor j at 1 (every other
// fixed cell at 0), C_ij = u_i' A u_j (A the operator over all cells in the faces' units),
// symmetric. A solve gives v_j = u_j + e_j (e_j 0 at fixed cells) and its residual
// r_j = -A e_j at the free cells. The charge on conductor i read from v_j, Q_i(v_j), is off
// by u_i . r_j: first order in the error. Reading instead
//     C_ij = Q_i(v_j) - v_i . r_j          (the sum over the free cells)
// leaves -e_i' A e_j, at most ||e_i||_A ||e_j||_A: second order. So each solve stops on the
// error's energy (solve::options::energy_tolerance) at E = sqrt(t s), t = solver.tolerance
// (the plain reading's largest error of a potential) and s the smallest over the conductors
// of the faces from a conductor to free cells, summed: every entry is then within E_i E_j <= t s
// <= t s_i, at least as strict as the plain reading's bound on row i (s_i t), in about half
// the iterations. Entries i <= j are read so, from the stored v_i, and C_ji is given the
// same value; the ground's charges are minus the columns' sums (exactly what the same reading
// of the ground's row gives, the ground's potentials being 1 - sum v_i).
capacitance_matrix capacitance(const cell_view& cells, const conductor_map& map,
                               const capacitance_options& options = {});

} // namespace marovin::physics
