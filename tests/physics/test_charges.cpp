// SPDX-License-Identifier: MIT
#include "physics/charges.hpp"
#include "problems.hpp"

#include <QTest>

using namespace marovin;
using namespace marovin::physics;

namespace {

// Two conductors at unrelated potentials and a grounded bar on a grid that is not square.
problems::problem two_conductors(int w, int h)
{
    problems::problem p(w, h);
    p.rectangle(w / 5, h / 3, w / 5 + 6, h / 3 + 10, 37.5);
    p.disc(0.65 * w, 0.55 * h, h / 6.0, -81.25);
    p.rectangle(w / 2, h - 9, w - 12, h - 7, 0);
    return p;
}

} // namespace

class TestCharges : public QObject {
    Q_OBJECT
  private slots:
    void charges_from_faces_data();
    void charges_from_faces();
    void converged_solution_balances();
    void unconverged_potentials_fail_the_checks();
};

void TestCharges::charges_from_faces_data()
{
    // Problems small enough to solve by hand: the charges and the energy follow from the
    // faces alone.
    QTest::addColumn<int>("which");
    QTest::addColumn<std::vector<double>>("charges");
    QTest::addColumn<double>("energy");
    // A row of three interior cells: an electrode at 2, a free cell, an electrode at 0.
    // The free cell's four neighbours average to 0.5; the electrode has three faces to
    // the border (2 each) and one to the free cell (1.5).
    QTest::newRow("electrode, free cell, ground") << 0 << std::vector<double>{-7.5, 7.5} << 7.5;
    // The same with the free cell's permittivity 3: its faces to fixed cells take 3,
    // the faces between fixed cells 1. (A harmonic mean at the free cell's faces would
    // give 8.25.)
    QTest::newRow("free cell in a dielectric") << 1 << std::vector<double>{-10.5, 10.5} << 10.5;
    // Two interior cells, electrodes at 1 and 3 side by side: the face between them
    // counts for both (1 = 3 - 2, 11 = 9 + 2).
    QTest::newRow("touching electrodes") << 2 << std::vector<double>{-12, 1, 11} << 17.0;
}

void TestCharges::charges_from_faces()
{
    QFETCH(int, which);
    QFETCH(std::vector<double>, charges);
    QFETCH(double, energy);
    problems::problem p(which == 2 ? 4 : 5, 3);
    p.set(1, 1, which == 2 ? 1 : 2);
    if (which == 2) {
        p.set(2, 1, 3);
    } else {
        p.set(3, 1, 0);
        p.potential[p.at(2, 1)] = 0.5;
    }
    if (which == 1) {
        p.permittivity.assign(p.potential.size(), 1.0);
        p.permittivity[p.at(2, 1)] = 3;
    }
    const conductor_map map = find_conductors(p.view());
    QCOMPARE(conductor_charges(p.view(), map), charges);
    QCOMPARE(field_energy(p.view(), map), energy);
    const charge_report r = check_charges(p.view(), map);
    QCOMPARE(r.charge_potential_sum, 2 * energy);
    QCOMPARE(r.total, 0.0);
    QVERIFY(r.failures.empty());
}

void TestCharges::converged_solution_balances()
{
    for (const bool dielectric : {false, true}) {
        problems::problem p = two_conductors(96, 64);
        if (dielectric) {
            // A slab of permittivity 4 across the lower half, electrodes included.
            p.permittivity.assign(p.potential.size(), 1.0);
            for (int x = 0; x < p.width; ++x)
                for (int y = p.height / 2; y < p.height; ++y)
                    p.permittivity[p.at(x, y)] = 4;
        }
        problems::solved(p);
        const conductor_map map = find_conductors(p.view());
        QCOMPARE(map.count(), 2);
        const charge_report r = check_charges(p.view(), map);
        QVERIFY2(r.failures.empty(), r.failures.empty() ? "" : r.failures[0].c_str());
        qInfo("sum Q V = %.12g, 2 W = %.12g (relative %.2g); total charge %.2g of %.6g",
              r.charge_potential_sum, r.twice_energy, r.energy_mismatch, r.total, r.largest);
        QVERIFY(r.energy_mismatch <= 1e-6);
        QVERIFY(r.relative_total <= 1e-6);
        // Positive conductor, positive charge; the negative one and the ground it faces
        // more of, negative.
        QVERIFY(r.charges[1] > 0);
        QVERIFY(r.charges[2] < 0);
        QCOMPARE(r.largest, std::max({std::fabs(r.charges[0]), std::fabs(r.charges[1]),
                                      std::fabs(r.charges[2])}));
        QVERIFY(r.twice_energy > 0);
    }
}

void TestCharges::unconverged_potentials_fail_the_checks()
{
    // Free cells all at 5, not solved: the free cells next to the electrodes carry
    // charge, so the conductors' charges neither balance nor match the energy, and both
    // checks say so.
    problems::problem p = two_conductors(96, 64);
    for (std::size_t i = 0; i < p.potential.size(); ++i)
        if (!p.fixed[i]) p.potential[i] = 5;
    for (int x = 0; x < p.width; ++x)
        for (int y : {0, p.height - 1})
            p.potential[p.at(x, y)] = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x : {0, p.width - 1})
            p.potential[p.at(x, y)] = 0;
    const charge_report r = check_charges(p.view(), find_conductors(p.view()));
    QCOMPARE(r.failures.size(), std::size_t{2});
    QVERIFY(r.energy_mismatch > 1e-3);
    QVERIFY(r.relative_total > 1e-3);
}

QTEST_GUILESS_MAIN(TestCharges)
#include "test_charges.moc"
