// SPDX-License-Identifier: MIT
#include "eigen_oracle.hpp"

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#include <stdexcept>

namespace marovin::oracle {

namespace {

// A cell is fixed when it lies on the grid's border or is marked in the layout's fixed array,
// which is indexed x * height + y and may be null.
bool fixed_cell(const solve::geometry& g, int x, int y)
{
    return x == 0 || y == 0 || x == g.width - 1 || y == g.height - 1 ||
           (g.fixed && g.fixed[static_cast<std::size_t>(x) * g.height + y]);
}

// Face between cells a and b: harmonic mean of two free (or two fixed) cells, the free
// cell's own permittivity against a fixed one, 1 without permittivities.
double face(const solve::geometry& g, std::size_t a, bool a_fixed, std::size_t b, bool b_fixed)
{
    // Without permittivities every face weighs 1, so the assembled matrix is the plain five-point
    // Laplacian.
    if (!g.permittivity) return 1.0;
    const double ea = g.permittivity[a], eb = g.permittivity[b];
    // A free cell against a fixed one takes the free cell's own permittivity, whichever side it
    // was passed as.
    if (a_fixed != b_fixed) return a_fixed ? eb : ea;
    // Equal values skip the harmonic mean so the face is exactly that value; 1 against 3 gives 2 *
    // 1 * 3 / 4 = 1.5.
    return ea == eb ? ea : 2 * ea * eb / (ea + eb);
}

// setFromTriplets sums triplets at the same row and column, which gives the summing rule the
// entries promise.
Eigen::SparseMatrix<double> matrix_of(const sparse_system& s)
{
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(s.entries.size());
    for (const entry& e : s.entries)
        triplets.emplace_back(e.row, e.column, e.value);
    Eigen::SparseMatrix<double> a(s.size, s.size);
    a.setFromTriplets(triplets.begin(), triplets.end());
    return a;
}

// Views the vector's storage without copying, so the vector must outlive the map.
Eigen::Map<const Eigen::VectorXd> vector_of(const std::vector<double>& v)
{
    return {v.data(), static_cast<long>(v.size())};
}

std::vector<double> values_of(const Eigen::VectorXd& v) { return {v.data(), v.data() + v.size()}; }

} // namespace

std::vector<double> solve_symmetric(const sparse_system& s, int refinements)
{
    const Eigen::SparseMatrix<double> a = matrix_of(s);
    // Factorised once; every refinement step below reuses these factors.
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(a);
    if (ldlt.info() != Eigen::Success)
        throw std::runtime_error("the oracle's factorisation failed");
    Eigen::VectorXd u = ldlt.solve(vector_of(s.right_side));
    for (int step = 0; step < refinements; ++step) {
        // A u is summed in long double, so the residual b - A u keeps digits that a double sum
        // would cancel.
        std::vector<long double> product(static_cast<std::size_t>(u.size()), 0.0L);
        for (int k = 0; k < a.outerSize(); ++k)
            for (Eigen::SparseMatrix<double>::InnerIterator it(a, k); it; ++it)
                product[static_cast<std::size_t>(it.row())] +=
                    static_cast<long double>(it.value()) * u[it.col()];
        Eigen::VectorXd r(u.size());
        for (long k = 0; k < u.size(); ++k)
            r[k] = static_cast<double>(s.right_side[static_cast<std::size_t>(k)] -
                                       product[static_cast<std::size_t>(k)]);
        // Each step solves A d = r with the same factors and adds the correction d to u.
        u += ldlt.solve(r);
    }
    return values_of(u);
}

std::vector<double> solve_general(const sparse_system& s)
{
    Eigen::SparseMatrix<double> a = matrix_of(s);
    // SparseLU is given the matrix in compressed form.
    a.makeCompressed();
    Eigen::SparseLU<Eigen::SparseMatrix<double>> lu(a);
    if (lu.info() != Eigen::Success) throw std::runtime_error("the oracle's LU factorisation failed");
    return values_of(lu.solve(vector_of(s.right_side)));
}

std::vector<double> solve_dense(const std::vector<double>& matrix, const std::vector<double>& right_side)
{
    const long n = static_cast<long>(right_side.size());
    // The flat vector is read as n x n row-major, with n taken from the right side's length.
    const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> m(
        matrix.data(), n, n);
    return values_of(m.partialPivLu().solve(vector_of(right_side)));
}

free_cell_system assemble(const solve::geometry& g, const double* potential)
{
    free_cell_system f;
    sparse_system& s = f.system;
    const std::size_t h = static_cast<std::size_t>(g.height);
    // -1 marks fixed cells; free cells get consecutive unknown numbers in layout order, x outer, y
    // inner.
    std::vector<long> number(static_cast<std::size_t>(g.width) * h, -1);
    for (int x = 0; x < g.width; ++x)
        for (int y = 0; y < g.height; ++y)
            if (!fixed_cell(g, x, y)) {
                number[x * h + y] = static_cast<long>(f.cell.size());
                f.cell.push_back(x * h + y);
            }
    s.size = static_cast<long>(f.cell.size());
    s.right_side.assign(f.cell.size(), 0.0);
    for (long k = 0; k < s.size; ++k) {
        const std::size_t i = f.cell[static_cast<std::size_t>(k)];
        const int x = static_cast<int>(i / h), y = static_cast<int>(i % h);
        const int nx[4] = {x - 1, x + 1, x, x};
        const int ny[4] = {y, y, y - 1, y + 1};
        double diagonal = 0;
        // The fixed border keeps all four neighbours inside the grid. Each face adds its weight to
        // the diagonal; a fixed neighbour moves c times its known potential to the right side, a
        // free one gives the entry -c. With unit faces and one fixed neighbour at 10, the row gets
        // diagonal 4, right side 10 and three entries of -1.
        for (int d = 0; d < 4; ++d) {
            const std::size_t j = static_cast<std::size_t>(nx[d]) * h + ny[d];
            const bool j_fixed = fixed_cell(g, nx[d], ny[d]);
            // The face rule gives the same weight from either side, so A is symmetric, as the LDLT
            // solve needs.
            const double c = face(g, i, false, j, j_fixed);
            diagonal += c;
            if (j_fixed)
                s.right_side[static_cast<std::size_t>(k)] += c * potential[j];
            else
                s.entries.push_back({k, number[j], -c});
        }
        s.entries.push_back({k, k, diagonal});
    }
    return f;
}

std::vector<double> solution(const solve::geometry& g, const double* potential, int refinements)
{
    const std::size_t cells = static_cast<std::size_t>(g.width) * g.height;
    std::vector<double> v(potential, potential + cells);
    const free_cell_system f = assemble(g, potential);
    // With no free cells the given potentials are already the answer, and the empty system is
    // never factorised.
    if (f.cell.empty()) return v;
    const std::vector<double> u = solve_symmetric(f.system, refinements);
    // Writes unknown k back to its cell in the layout.
    for (std::size_t k = 0; k < f.cell.size(); ++k)
        v[f.cell[k]] = u[k];
    return v;
}

} // namespace marovin::oracle
