// SPDX-License-Identifier: MIT
// The solver's stop on the error's energy and the residual it hands back, against an
// independent sparse direct solve: the energy bound it reports holds, and the residual is
// b - A V of the potentials it returns.
#include "eigen_oracle.hpp"
#include "problems.hpp"
#include "solve/multigrid.hpp"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

using namespace marovin;
using problems::problem;

namespace {

// A plate at 1 and a bar at -0.5 in a grounded box; with `dielectric`, permittivities of
// 2.5 and 40 under them (faces that the solver scales by a power of two). (The oracle
// assembles the permittivity rule only, not face tables.)
enum class faces { unit, dielectric };

problem plates(faces kind)
{
    problem p(41, 33);
    p.rectangle(8, 6, 30, 8, 1);
    p.rectangle(14, 20, 17, 26, -0.5);
    if (kind == faces::dielectric) {
        p.permittivity.assign(p.cells(), 1.0);
        for (int x = 1; x < 40; ++x)
            for (int y = 12; y < 32; ++y)
                p.permittivity[p.at(x, y)] = x < 20 ? 2.5 : 40;
    }
    return p;
}

} // namespace

class TestEnergyStop : public QObject {
    Q_OBJECT
  private slots:
    void energy_bound_holds_data();
    void energy_bound_holds();
    void rejects_an_energy_tolerance_that_is_no_number();
};

void TestEnergyStop::energy_bound_holds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("unit faces, loose") << static_cast<int>(faces::unit) << 1e-3;
    QTest::newRow("unit faces, tight") << static_cast<int>(faces::unit) << 1e-8;
    QTest::newRow("dielectrics (scaled faces)") << static_cast<int>(faces::dielectric) << 1e-6;
}

void TestEnergyStop::energy_bound_holds()
{
    // The reported ||V - V_exact||_A is at least the true one (sum over the faces c (e_a -
    // e_b)^2 with the oracle's own assembly) and at most the tolerance; the residual handed
    // back is the oracle's b - A V at the free cells, 0 at fixed ones; and the stop comes
    // sooner than the tolerance on the largest error would.
    QFETCH(int, kind);
    QFETCH(double, tolerance);
    problem p = plates(static_cast<faces>(kind));
    const solve::geometry g = p.geometry();
    const std::vector<double> exact = oracle::solution(g, p.potential.data());
    const oracle::free_cell_system s = oracle::assemble(g, p.potential.data());

    const solve::multigrid_solver solver(g);
    std::vector<double> v = p.potential;
    std::vector<double> residual(p.cells(), -7.0);
    solve::options o;
    o.energy_tolerance = tolerance;
    o.residual = residual.data();
    const solve::report r = solver.solve(v.data(), o);
    QVERIFY(r.converged);
    QVERIFY(r.energy_error > 0);
    QVERIFY2(r.energy_error <= tolerance, qPrintable(QString::number(r.energy_error)));

    // e' A e and b - A v over the free cells, from the oracle's system.
    const std::size_t unknowns = s.cell.size();
    std::vector<double> e(unknowns), av(unknowns, 0.0), ae(unknowns, 0.0), terms(unknowns, 0.0);
    for (std::size_t k = 0; k < unknowns; ++k)
        e[k] = v[s.cell[k]] - exact[s.cell[k]];
    for (const oracle::entry& a : s.system.entries) {
        av[static_cast<std::size_t>(a.row)] +=
            a.value * v[s.cell[static_cast<std::size_t>(a.column)]];
        ae[static_cast<std::size_t>(a.row)] += a.value * e[static_cast<std::size_t>(a.column)];
        terms[static_cast<std::size_t>(a.row)] +=
            std::abs(a.value * v[s.cell[static_cast<std::size_t>(a.column)]]);
    }
    // The residual's own rounding: a few units of the terms it sums.
    double energy = 0, largest_r = 0, largest_difference = 0, rounding = 0;
    std::vector<char> free_cell(p.cells(), 0);
    for (std::size_t k = 0; k < unknowns; ++k) {
        energy += e[k] * ae[k];
        const double expected = s.system.right_side[k] - av[k];
        largest_r = std::max(largest_r, std::abs(expected));
        largest_difference = std::max(largest_difference, std::abs(residual[s.cell[k]] - expected));
        rounding = std::max(rounding, 16 * std::numeric_limits<double>::epsilon() *
                                          (terms[k] + std::abs(s.system.right_side[k])));
        free_cell[s.cell[k]] = 1;
    }
    const double true_energy = std::sqrt(std::max(energy, 0.0));
    qInfo("tolerance %g: %d iterations, energy error %.3g reported, %.3g true", tolerance,
          r.iterations, r.energy_error, true_energy);
    QVERIFY2(true_energy <= r.energy_error,
             qPrintable(QString("true %1, reported %2").arg(true_energy).arg(r.energy_error)));
    // The residual is far above its rounding: it must be the one of these potentials.
    QVERIFY(largest_r > 100 * rounding);
    QVERIFY2(
        largest_difference <= rounding,
        qPrintable(QString("residual off by %1 of %2").arg(largest_difference).arg(largest_r)));
    for (std::size_t i = 0; i < p.cells(); ++i)
        if (!free_cell[i]) QCOMPARE(residual[i], 0.0);

    // The same problem to the default tolerance on the largest error takes more iterations.
    std::vector<double> w = p.potential;
    const solve::report full = solver.solve(w.data());
    QVERIFY(full.converged);
    QCOMPARE(full.energy_error, 0.0); // not asked for
    if (tolerance >= 1e-6) QVERIFY(r.iterations < full.iterations);
}

void TestEnergyStop::rejects_an_energy_tolerance_that_is_no_number()
{
    problem p = plates(faces::unit);
    const solve::multigrid_solver solver(p.geometry());
    solve::options o;
    o.energy_tolerance = std::nan("");
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, solver.solve(p.potential.data(), o));
}

QTEST_GUILESS_MAIN(TestEnergyStop)
#include "test_energy_stop.moc"
