// SPDX-License-Identifier: MIT
// An independent solution of the discrete field problem, for tests and benchmarks only:
// the equations of the free cells assembled here from the face rule (written again, not
// taken from the solver) and solved by Eigen's sparse direct SimplicialLDLT.
#pragma once

#include "solve/multigrid.hpp"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace marovin::oracle {

// The system of the free cells, with the free cells numbered in layout order.
struct free_cell_system {
    Eigen::SparseMatrix<double> matrix;
    Eigen::VectorXd right_side;
    std::vector<std::size_t> cell; // number -> cell
};

inline bool fixed_cell(const solve::geometry& g, int x, int y)
{
    return x == 0 || y == 0 || x == g.width - 1 || y == g.height - 1 ||
           (g.fixed && g.fixed[static_cast<std::size_t>(x) * g.height + y]);
}

// Face between cells a and b: harmonic mean of two free (or two fixed) cells, the free
// cell's own permittivity against a fixed one, 1 without permittivities.
inline double face(const solve::geometry& g, std::size_t a, bool a_fixed, std::size_t b,
                   bool b_fixed)
{
    if (!g.permittivity) return 1.0;
    const double ea = g.permittivity[a], eb = g.permittivity[b];
    if (a_fixed != b_fixed) return a_fixed ? eb : ea;
    return ea == eb ? ea : 2 * ea * eb / (ea + eb);
}

inline free_cell_system assemble(const solve::geometry& g, const double* potential)
{
    free_cell_system s;
    const std::size_t h = static_cast<std::size_t>(g.height);
    std::vector<long> number(static_cast<std::size_t>(g.width) * h, -1);
    for (int x = 0; x < g.width; ++x)
        for (int y = 0; y < g.height; ++y)
            if (!fixed_cell(g, x, y)) {
                number[x * h + y] = static_cast<long>(s.cell.size());
                s.cell.push_back(x * h + y);
            }
    const long n = static_cast<long>(s.cell.size());
    std::vector<Eigen::Triplet<double>> entries;
    s.right_side = Eigen::VectorXd::Zero(n);
    for (long k = 0; k < n; ++k) {
        const std::size_t i = s.cell[k];
        const int x = static_cast<int>(i / h), y = static_cast<int>(i % h);
        const int nx[4] = {x - 1, x + 1, x, x};
        const int ny[4] = {y, y, y - 1, y + 1};
        double diagonal = 0;
        for (int d = 0; d < 4; ++d) {
            const std::size_t j = static_cast<std::size_t>(nx[d]) * h + ny[d];
            const bool j_fixed = fixed_cell(g, nx[d], ny[d]);
            const double c = face(g, i, false, j, j_fixed);
            diagonal += c;
            if (j_fixed)
                s.right_side[k] += c * potential[j];
            else
                entries.emplace_back(k, number[j], -c);
        }
        entries.emplace_back(k, k, diagonal);
    }
    s.matrix.resize(n, n);
    s.matrix.setFromTriplets(entries.begin(), entries.end());
    return s;
}

// The potentials of every cell: the fixed cells as given, the free cells solved exactly
// (to rounding). `refinements` steps of iterative refinement, with the residual summed in
// long double, take the factorisation's own rounding error (1e-10 of 255 at 400 x 400)
// down to that of the potentials' last digits.
inline std::vector<double> solution(const solve::geometry& g, const double* potential,
                                    int refinements = 2)
{
    const std::size_t cells = static_cast<std::size_t>(g.width) * g.height;
    std::vector<double> v(potential, potential + cells);
    free_cell_system s = assemble(g, potential);
    if (s.cell.empty()) return v;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(s.matrix);
    if (ldlt.info() != Eigen::Success)
        throw std::runtime_error("the oracle's factorisation failed");
    Eigen::VectorXd u = ldlt.solve(s.right_side);
    for (int step = 0; step < refinements; ++step) {
        std::vector<long double> product(static_cast<std::size_t>(u.size()), 0.0L);
        for (int k = 0; k < s.matrix.outerSize(); ++k)
            for (Eigen::SparseMatrix<double>::InnerIterator it(s.matrix, k); it; ++it)
                product[static_cast<std::size_t>(it.row())] +=
                    static_cast<long double>(it.value()) * u[it.col()];
        Eigen::VectorXd r(u.size());
        for (long k = 0; k < u.size(); ++k)
            r[k] = static_cast<double>(s.right_side[k] - product[static_cast<std::size_t>(k)]);
        u += ldlt.solve(r);
    }
    for (std::size_t k = 0; k < s.cell.size(); ++k)
        v[s.cell[k]] = u[static_cast<long>(k)];
    return v;
}

} // namespace marovin::oracle
