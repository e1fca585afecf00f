// SPDX-License-Identifier: MIT
// An independent solution of the discrete field problem, for tests and benchmarks only:
// the equations of the free cells assembled here from the face rule (written again, not
// taken from the solver) and solved by Eigen's sparse direct solvers.
//
// Eigen is compiled once, in eigen_oracle.cpp (the library marovin_test_oracle): its
// solvers' templates took 15-80 s of compile in each test that included them.
#pragma once

#include "solve/multigrid.hpp"

#include <cstddef>
#include <vector>

namespace marovin::oracle {

// A square sparse system A u = b; entries at the same place are summed.
struct entry {
    long row = 0;
    long column = 0;
    double value = 0;
};
struct sparse_system {
    long size = 0;
    std::vector<entry> entries;
    std::vector<double> right_side;
};

// A symmetric positive definite system by SimplicialLDLT, then `refinements` steps of
// iterative refinement with the residual summed in long double (they take the
// factorisation's own rounding error, 1e-10 of 255 at 400 x 400, down to that of the last
// digits). Throws std::runtime_error when the factorisation fails.
std::vector<double> solve_symmetric(const sparse_system& s, int refinements = 0);
// Any nonsingular system by SparseLU. Throws std::runtime_error when it fails.
std::vector<double> solve_general(const sparse_system& s);
// A dense n x n system (row-major) by LU with partial pivoting.
std::vector<double> solve_dense(const std::vector<double>& matrix, const std::vector<double>& right_side);

// The system of the free cells, with the free cells numbered in layout order: cell[k] is
// the cell of unknown k.
struct free_cell_system {
    sparse_system system;
    std::vector<std::size_t> cell;
};
free_cell_system assemble(const solve::geometry& g, const double* potential);

// The potentials of every cell: the fixed cells as given, the free cells solved exactly
// (to rounding) with `refinements` steps of refinement.
std::vector<double> solution(const solve::geometry& g, const double* potential, int refinements = 2);

} // namespace marovin::oracle
