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
capacitance_matrix capacitance(const cell_view& cells, const conductor_map& map,
                               const capacitance_options& options = {});

} // namespace marovin::physics
