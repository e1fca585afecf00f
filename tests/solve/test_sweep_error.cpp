// SPDX-License-Identifier: MIT
// The error bound from the residual against the exact discrete solution (Eigen), on
// random shapes with and without permittivities, from random starts and after sweeps.
#include "eigen_oracle.hpp"
#include "problems.hpp"
#include "solve/stencil.hpp"
#include "solve/sweep_error.hpp"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>

using namespace marovin;
using problems::problem;

namespace {

// Lexicographic Gauss-Seidel with the solver's faces, x outer, y inner: each free cell
// becomes the face-weighted mean of its neighbours (for unit faces, the sweep of the grids).
void sweep(const problem& p, const solve::face_coefficients& f, std::vector<double>& v)
{
    const std::size_t h = std::size_t(p.height);
    for (int x = 1; x + 1 < p.width; ++x)
        for (int y = 1; y + 1 < p.height; ++y) {
            if (p.is_fixed(x, y)) continue;
            const std::size_t i = x * h + y;
            const double w = f.along_x[i - h], e = f.along_x[i], s = f.along_y[i - 1],
                         n = f.along_y[i];
            v[i] =
                (w * v[i - h] + e * v[i + h] + s * v[i - 1] + n * v[i + 1]) / ((w + e) + (s + n));
        }
}

double largest_error(const std::vector<double>& v, const std::vector<double>& exact)
{
    double e = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
        e = std::max(e, std::abs(v[i] - exact[i]));
    return e;
}

struct fixture {
    const char* name;
    std::function<problem()> make;
};

const std::vector<fixture>& fixtures()
{
    static const std::vector<fixture> all{
        {"random shapes 60 x 50", [] { return problems::random_shapes(60, 50, 1); }},
        {"random shapes 31 x 90, sparse", [] { return problems::random_shapes(31, 90, 2, 0.05); }},
        {"scattered electrodes 70 x 70", [] { return problems::scattered(70, 70, 3, 0.02); }},
        {"empty box 40 x 40", [] { return problems::random_shapes(40, 40, 4, 0.0); }},
        {"permittivities, shapes 60 x 50",
         [] {
             problem p = problems::random_shapes(60, 50, 5);
             problems::random_permittivity(p, 6);
             return p;
         }},
        {"permittivities, empty box 45 x 35",
         [] {
             problem p = problems::random_shapes(45, 35, 7, 0.0);
             problems::random_permittivity(p, 8);
             return p;
         }},
    };
    return all;
}

} // namespace

class TestSweepError : public QObject {
    Q_OBJECT
  private slots:
    void gain_bounds_the_torsion_function_closely_data();
    void gain_bounds_the_torsion_function_closely();
    void bound_holds_and_tightens_as_sweeps_settle_data();
    void bound_holds_and_tightens_as_sweeps_settle();
    void no_free_cells_no_error();
    void contraction_of_a_geometric_tail();
};

void TestSweepError::gain_bounds_the_torsion_function_closely_data()
{
    QTest::addColumn<int>("index");
    for (std::size_t k = 0; k < fixtures().size(); ++k)
        QTest::newRow(fixtures()[k].name) << int(k);
}

// max w for A w = d, solved by the oracle: the gain is an upper bound and a tight one.
void TestSweepError::gain_bounds_the_torsion_function_closely()
{
    QFETCH(int, index);
    const problem p = fixtures()[std::size_t(index)].make();
    const solve::geometry g = p.geometry();
    const solve::sweep_error_bound bound(g);

    std::vector<double> zero(p.cells(), 0.0);
    oracle::free_cell_system f = oracle::assemble(g, zero.data());
    f.system.right_side.assign(f.cell.size(), 0.0); // d, the matrix's diagonal
    for (const oracle::entry& e : f.system.entries)
        if (e.row == e.column) f.system.right_side[std::size_t(e.row)] += e.value;
    const std::vector<double> w = oracle::solve_symmetric(f.system);
    const double exact = *std::max_element(w.begin(), w.end());
    QVERIFY2(bound.gain() >= exact, qPrintable(QString::number(bound.gain() - exact)));
    QVERIFY2(bound.gain() <= exact * (1 + 1e-6), qPrintable(QString::number(bound.gain() / exact)));
}

void TestSweepError::bound_holds_and_tightens_as_sweeps_settle_data()
{
    gain_bounds_the_torsion_function_closely_data();
}

// From random starting potentials, through the first sweeps (rough errors) to many sweeps
// (the slowest mode): the bound is never below the true error, and once the sweeps have
// settled it is within 3 times of it.
void TestSweepError::bound_holds_and_tightens_as_sweeps_settle()
{
    QFETCH(int, index);
    problem p = fixtures()[std::size_t(index)].make();
    p.random_start(99);
    const solve::geometry g = p.geometry();
    const std::vector<double> exact = oracle::solution(g, p.potential.data());
    const solve::face_coefficients f = solve::faces(g);
    const solve::sweep_error_bound bound(g);

    std::vector<double> v = p.potential;
    const double start = largest_error(v, exact);
    double ratio = 0;
    for (int n = 0; n <= 20000; ++n) {
        const double error = largest_error(v, exact);
        const solve::sweep_error e = bound(v.data());
        QVERIFY2(e.bound >= error, qPrintable(QStringLiteral("sweep %1: bound %2 below error %3")
                                                  .arg(n)
                                                  .arg(e.bound)
                                                  .arg(error)));
        ratio = e.bound / error;
        if (error < start * 1e-6) break; // settled, still far above rounding
        sweep(p, f, v);
    }
    QVERIFY2(largest_error(v, exact) < start * 1e-6, "the sweeps did not settle");
    QVERIFY2(ratio <= 3, qPrintable(QString::number(ratio)));
}

void TestSweepError::no_free_cells_no_error()
{
    problem p(2, 5);
    const solve::sweep_error_bound bound(p.geometry());
    QCOMPARE(bound.gain(), 0.0);
    QCOMPARE(bound(p.potential.data()).bound, 0.0);
    p.potential[3] = std::nan("");
    QVERIFY(std::isinf(bound(p.potential.data()).bound));
}

void TestSweepError::contraction_of_a_geometric_tail()
{
    solve::contraction_estimate c;
    QVERIFY(!c.rate() && !c.error() && !c.last_change());
    c.add(10, 1.0);
    QVERIFY(!c.rate());
    c.add(20, std::pow(0.9, 10)); // changes 0.9 per sweep
    QVERIFY(std::abs(*c.rate() - 0.9) < 1e-12);
    // The sum of the changes still to come: 0.9^10 (0.9 + 0.81 + ...) = 0.9^10 * 9.
    QVERIFY(std::abs(*c.error() - std::pow(0.9, 10) * 9) < 1e-9);
    c.add(30, 1.0); // growing: no estimate
    QVERIFY(!c.rate() && !c.error());
    QCOMPARE(*c.last_change(), 1.0);
}

QTEST_APPLESS_MAIN(TestSweepError)
#include "test_sweep_error.moc"
