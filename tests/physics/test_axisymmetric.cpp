// SPDX-License-Identifier: MIT
// Bodies of revolution: capacitances from the Gauss law over the revolved surfaces against
// the closed forms (concentric spheres 4 pi eps0 ab / (b - a), an isolated sphere 4 pi eps0 a
// and a thin disc 8 eps0 a in open space), and the charges' checks. Lengths in cells: the
// faces carry 2 pi r, so the charges are Q / (eps0 h) and capacitances C / (eps0 h).
#include "physics/capacitance.hpp"
#include "physics/charges.hpp"
#include "physics/conductors.hpp"
#include "physics/edge_solve.hpp"
#include "physics/refine.hpp"
#include "physics/units.hpp"
#include "problems.hpp"
#include "solve/multigrid.hpp"

#include <QTest>
#include <cmath>
#include <functional>
#include <numbers>

using namespace marovin;
using problems::problem;
using problems::tight;
using solve::edge_kind;

namespace {

constexpr double pi = std::numbers::pi;

// The picture solved as an axisymmetric problem (the left side the axis, the others `side`).
physics::edge_solution solved(const problem& p, edge_kind side)
{
    physics::edge_problem e;
    e.picture = p.geometry();
    e.picture.edges = {edge_kind::mirror, side, side, side};
    e.potential = p.potential.data();
    e.axisymmetric = true;
    return physics::solve_edges(e, tight());
}

// The relative error of a computed value against the exact one.
double error(double computed, double exact) { return computed / exact - 1; }

// Where a painted conductor's surface lies (docs/solver.md, section 15): through the centres
// of its outermost cells, so a circle painted as the cells whose centres lie within R (a
// sphere about the axis, or a planar circle) stands for a smooth one about 0.4 cells smaller
// (measured 0.3 to 0.45), and the cells at R or more from a centre for a circle 0.4 cells
// larger. A circle of radius a is drawn by that rule with R = a + 0.4 (R = b - 0.4 outside).
constexpr double surface_inset = 0.4;

// The shift d of the surfaces at which the closed form C(d) gives the computed C; C(d)
// falls as d grows, so bisection finds it.
double surface_shift(double computed, const std::function<double(double)>& closed_form)
{
    double low = -1, high = 1;
    for (int step = 0; step < 60; ++step) {
        const double mid = (low + high) / 2;
        (closed_form(mid) > computed ? low : high) = mid;
    }
    return (low + high) / 2;
}

// The capacitance between the conductor at 1 and the rest.
double capacitance_of(const physics::cell_view& v)
{
    const physics::capacitance_matrix c = physics::capacitance(v, physics::find_conductors(v));
    if (!c.failures.empty()) qWarning("%s", c.failures.front().c_str());
    return c.failures.empty() ? c.at(1, 1) : std::nan("");
}

// The capacitance of a sphere of radius a whose centre is d from a grounded plane:
// 4 pi eps0 a sinh(alpha) sum over n >= 1 of 1 / sinh(n alpha), cosh(alpha) = d / a.
double sphere_over_plane(double a, double d)
{
    const double alpha = std::acosh(d / a);
    double sum = 0;
    for (int n = 1; n < 400; ++n)
        sum += 1 / std::sinh(n * alpha);
    return 4 * pi * a * std::sinh(alpha) * sum;
}

// The capacitance of the conductor at 1 on the picture refined K times as a body of
// revolution (physics/refine.hpp), with these edges (the left one the axis).
double refined_capacitance(const problem& p, int k, const solve::edge_sides& edges)
{
    const physics::refined_grid grid = physics::refine(p.view(), k, false, nullptr, edges, true);
    const solve::extended_geometry x = physics::extend_axisymmetric_refined(grid);
    std::vector<double> potential(x.cells(), 0.0);
    x.from_picture(grid.potential.data(), potential.data());
    const physics::cell_view v{x.width, x.height, potential.data(), x.fixed.get(), nullptr,
                               x.face_x.data(), x.face_y.data()};
    return capacitance_of(v);
}

} // namespace

class test_axisymmetric : public QObject {
    Q_OBJECT

  private slots:
    // An electrode sphere of radius a at 1 inside a grounded sphere of radius b, both centred
    // on the axis: C = 4 pi eps0 ab / (b - a). Painted at the radii, both surfaces lie 0.3 to
    // 0.45 cells inside the painted circles (-2.9 % at a = 30, b = 60); drawn by the rule,
    // within 1 % from a = 30 (measured -0.07 %, -0.2 %, +0.1 %). The Gauss charges of the
    // solution are the matrix's, and they add up to 0 and to twice the field energy.
    void concentric_spheres_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::newRow("30, 60") << 30.0 << 60.0;
        QTest::newRow("30, 45") << 30.0 << 45.0;
        QTest::newRow("60, 120") << 60.0 << 120.0;
    }
    void concentric_spheres()
    {
        QFETCH(double, a);
        QFETCH(double, b);
        const int w = int(b) + 3, h = 2 * int(b) + 6;
        const auto closed_form = [&](double d) { return 4 * pi * (a - d) * (b + d) / ((b + d) - (a - d)); };
        double drawn_at_the_radii = 0;
        for (const double grow : {0.0, surface_inset}) {
            problem p(w, h);
            p.disc(0, h / 2.0, a + grow, 1);
            p.outside(0, h / 2.0, b - grow, 0);
            const physics::edge_solution s = solved(p, edge_kind::grounded);
            const physics::cell_view v = s.view();
            const physics::conductor_map map = physics::find_conductors(v);
            QCOMPARE(map.count(), 1);
            const double c = capacitance_of(v);
            const QString text =
                QString("drawn %1 larger: C %2 against %3").arg(grow).arg(c).arg(closed_form(0));
            if (grow == 0) {
                drawn_at_the_radii = c;
                const double shift = surface_shift(c, closed_form);
                QVERIFY2(shift >= 0.3 && shift <= 0.45, qPrintable(text + QString(", shift %1").arg(shift)));
            } else {
                QVERIFY2(std::abs(error(c, closed_form(0))) < 0.01, qPrintable(text));
                QVERIFY(c > drawn_at_the_radii);
            }
            const physics::charge_report q = physics::check_charges(v, map, 1e-8);
            QVERIFY2(q.failures.empty(), q.failures.empty() ? "" : q.failures.front().c_str());
            QVERIFY(std::abs(q.charges[1] / c - 1) < 1e-9);
        }
    }

    // The refined grid's radii and units (physics/refine.hpp): a disc capacitor between the
    // grounded top side and a plate painted in the bottom row, its right side a mirror, has
    // a field constant along z, which the scheme holds exactly: C = eps0 pi R^2 / d, the
    // plate's surface on its pixels' top edge (d = H - 2 from the ground's inner edge at
    // y = 1), R = W + 1 / (2K) where the mirror lies, half a refined cell beyond the last
    // column. A dielectric cylinder eps of radius P on the axis between them adds
    // (eps - 1) pi P^2 / d: exact only if the faces along z on its pixels' edge take the two
    // permittivities by their parts of the ring.
    void refined_plates_are_exact_data()
    {
        QTest::addColumn<int>("k");
        QTest::addColumn<double>("eps");
        for (const int k : {1, 2, 4})
            for (const double eps : {1.0, 4.0})
                QTest::addRow("K %d, eps %g", k, eps) << k << eps;
    }
    void refined_plates_are_exact()
    {
        QFETCH(int, k);
        QFETCH(double, eps);
        const int w = 12, h = 9, cylinder = 5;
        problem p(w, h);
        p.rectangle(0, h - 1, w - 1, h - 1, 1);
        if (eps != 1) {
            p.permittivity.assign(p.cells(), 1.0);
            for (int x = 0; x < cylinder; ++x)
                for (int y = 0; y < h; ++y)
                    p.permittivity[p.at(x, y)] = eps;
        }
        const double d = h - 2, r = w + 0.5 / k;
        const double exact = pi * (r * r + (eps - 1) * cylinder * cylinder) / d;
        const double c = refined_capacitance(
            p, k, {edge_kind::mirror, edge_kind::grounded, edge_kind::mirror, edge_kind::mirror});
        QVERIFY2(std::abs(error(c, exact)) < 1e-8, qPrintable(QString("C %1 against %2").arg(c).arg(exact)));
    }

    // --refine on a body of revolution: concentric spheres (b = 2a) painted at the radii, the
    // picture a user draws. On the run's grid their surfaces lie 0.3 to 0.45 cells inside
    // the painted circles (-2.9 % at a = 30, -2.3 % at a = 40). The refined grid takes the
    // conductors' contour between the pixels' centres (physics/refine.hpp), which follows
    // the painted circles: within 1 % of the closed form and closer at every K (measured
    // a = 30: -0.91, +0.55, +0.40 %; a = 40: -0.78, +0.31, +0.20 % at K = 1, 2, 4).
    void refined_concentric_spheres_come_closer_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<int>("k");
#ifdef __SANITIZE_ADDRESS__
        const std::initializer_list<double> radii{30.0}; // the same paths, a quarter of the cells
#else
        const std::initializer_list<double> radii{30.0, 40.0};
#endif
        for (const double a : radii)
            for (const int k : {1, 2, 4})
                QTest::addRow("a %g, K %d", a, k) << a << k;
    }
    void refined_concentric_spheres_come_closer()
    {
        QFETCH(double, a);
        QFETCH(int, k);
        const double b = 2 * a;
        const int w = int(b) + 3, h = 2 * int(b) + 6;
        problem p(w, h);
        p.disc(0, h / 2.0, a, 1);
        p.outside(0, h / 2.0, b, 0);
        const double exact = 4 * pi * a * b / (b - a);
        const double run = error(capacitance_of(solved(p, edge_kind::grounded).view()), exact);
        const double refined = error(
            refined_capacitance(p, k, {edge_kind::mirror, edge_kind::grounded, edge_kind::grounded,
                                       edge_kind::grounded}),
            exact);
        const QString text = QString("run's grid %1, refined %2").arg(run).arg(refined);
        QVERIFY2(std::abs(refined) < std::abs(run), qPrintable(text));
        // Outward of the circles, by less than the run's grid is inward.
        QVERIFY2(std::abs(refined) < 0.01, qPrintable(text));
    }

    // The same rule for a planar circle, a coaxial line of radii 30 and 90 (C' = 2 pi eps0 /
    // ln(b / a)): painted at the radii its surfaces lie 0.3 to 0.45 cells inside (-1.5 %),
    // drawn by the rule it is within 0.3 % (measured -0.05 %).
    void a_planar_circle_follows_the_same_rule()
    {
        const double a = 30, b = 90;
        const int n = 2 * int(b) + 8;
        const auto closed_form = [&](double d) { return 2 * pi / std::log((b + d) / (a - d)); };
        for (const double grow : {0.0, surface_inset}) {
            problem p(n, n);
            p.disc(n / 2.0, n / 2.0, a + grow, 1);
            p.outside(n / 2.0, n / 2.0, b - grow, 0);
            std::vector<double> v = p.potential;
            QVERIFY(solve::multigrid_solver(p.geometry()).solve(v.data(), tight()).converged);
            physics::cell_view cells = p.view();
            cells.potential = v.data();
            const double c = capacitance_of(cells);
            const double shift = surface_shift(c, closed_form);
            const QString text = QString("drawn %1 larger: C' %2 against %3, shift %4")
                                     .arg(grow).arg(c).arg(closed_form(0)).arg(shift);
            if (grow == 0)
                QVERIFY2(shift >= 0.3 && shift <= 0.45, qPrintable(text));
            else
                QVERIFY2(std::abs(error(c, closed_form(0))) < 0.003, qPrintable(text));
        }
    }

    // Open edges hold the far ring at 0, the potential at infinity: an isolated sphere has
    // C = 4 pi eps0 a, whatever the open space added. Painted at the radius its surface lies
    // 0.3 to 0.45 cells inside (-1.3 % at a = 30); drawn by the rule within 1 % (measured
    // -0.07 % at a = 30). A thin disc of one cell's thickness painted out to r = a: 8 eps0 a
    // within 2 %.
    void isolated_conductors_in_open_space_data()
    {
        QTest::addColumn<bool>("disc");
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("margin"); // picture cells beyond the conductor
        QTest::newRow("sphere, radius 30") << false << 30 << 10;
        QTest::newRow("sphere, radius 30, wider") << false << 30 << 25;
        QTest::newRow("sphere, radius 45") << false << 45 << 10;
        QTest::newRow("disc, radius 40") << true << 40 << 10;
        QTest::newRow("disc, radius 40, wider") << true << 40 << 30;
    }
    void isolated_conductors_in_open_space()
    {
        QFETCH(bool, disc);
        QFETCH(int, a);
        QFETCH(int, margin);
        const int w = a + margin, h = 2 * (disc ? 0 : a) + 2 * margin + 1;
        const double exact = disc ? 8.0 * a : 4 * pi * a;
        for (const double grow : {0.0, surface_inset}) {
            if (disc && grow > 0) continue;
            problem p(w, h);
            if (disc)
                p.rectangle(0, h / 2, a - 1, h / 2, 1); // rings out to r = a, one cell thick
            else
                p.disc(0, h / 2.0, a + grow, 1);
            const physics::edge_solution s = solved(p, edge_kind::open);
            QCOMPARE(s.far_potential.value_or(-1), 0.0);
            QVERIFY(s.floating.empty());
            const physics::cell_view v = s.view();
            const double c = capacitance_of(v);
            const QString text = QString("drawn %1 larger: C %2 against %3").arg(grow).arg(c).arg(exact);
            if (disc) {
                QVERIFY2(std::abs(error(c, exact)) < 0.02, qPrintable(text));
            } else if (grow == 0) {
                const double shift = surface_shift(c, [&](double d) { return 4 * pi * (a - d); });
                QVERIFY2(shift >= 0.3 && shift <= 0.45, qPrintable(text));
            } else {
                QVERIFY2(std::abs(error(c, exact)) < 0.01, qPrintable(text));
            }
            // The charge of the conductor at 1 comes back from the far ring and the ground.
            const physics::charge_report q =
                physics::check_charges(v, physics::find_conductors(v), 1e-8);
            QVERIFY2(q.failures.empty(), q.failures.empty() ? "" : q.failures.front().c_str());
        }
    }

    // A sphere of radius 30 whose centre is 60 cells below a grounded top side, the other
    // sides open: the far field is that of the sphere and its image, a dipole, whose condition
    // (power 2) the circle about the plane carries. Against the closed form, the same shift
    // of the sphere's surface as alone (with the condition of a single charge, power 1, it
    // would be -8.6 %, -4.6 % of the shifted closed form).
    void sphere_over_a_ground_plane()
    {
        const double a = 30, d = 60;
        problem p(60, 120);
        p.disc(0, d + 0.5, a, 1); // the plane is the centres of row 0
        physics::edge_problem e;
        e.picture = p.geometry();
        e.picture.edges = {edge_kind::mirror, edge_kind::grounded, edge_kind::open, edge_kind::open};
        e.potential = p.potential.data();
        e.axisymmetric = true;
        const physics::edge_solution s = physics::solve_edges(e, tight());
        const physics::cell_view v = s.view();
        const physics::capacitance_matrix c = physics::capacitance(v, physics::find_conductors(v));
        QVERIFY(c.failures.empty());
        const double shift =
            surface_shift(c.at(1, 1), [&](double shrink) { return sphere_over_plane(a - shrink, d); });
        QVERIFY2(shift >= 0.3 && shift <= 0.45,
                 qPrintable(QString("C %1 against %2: shift %3")
                                .arg(c.at(1, 1))
                                .arg(sphere_over_plane(a, d))
                                .arg(shift)));
    }

    // The plain section keeps one face per column; the charges, the field energy and the
    // capacitance read from them are those of the same faces as tables, bit for bit.
    void faces_by_column_give_the_charges_of_the_table()
    {
        problem p(24, 40);
        p.disc(0, 20, 8.4, 1);
        p.rectangle(12, 6, 15, 9, -0.5);
        const physics::edge_solution s = solved(p, edge_kind::grounded);
        const physics::cell_view columns = s.view();
        QVERIFY(columns.column_face_x && !columns.face_x);
        std::vector<double> along_x(s.grid.cells()), along_y(s.grid.cells());
        for (int x = 0; x < s.grid.width; ++x)
            for (int y = 0; y < s.grid.height; ++y) {
                along_x[s.grid.at(x, y)] = s.grid.face(x, y, true);
                along_y[s.grid.at(x, y)] = s.grid.face(x, y, false);
            }
        physics::cell_view table = columns;
        table.column_face_x = table.column_face_y = nullptr;
        table.face_x = along_x.data();
        table.face_y = along_y.data();
        const physics::conductor_map map = physics::find_conductors(columns);
        QCOMPARE(map.count(), 2);
        const std::vector<double> q = physics::conductor_charges(columns, map);
        QVERIFY(q == physics::conductor_charges(table, map));
        QVERIFY(q[1] > 0 && q[2] < 0);
        QCOMPARE(physics::field_energy(columns, map), physics::field_energy(table, map));
        const physics::capacitance_matrix a = physics::capacitance(columns, map),
                                          b = physics::capacitance(table, map);
        QVERIFY(a.failures.empty() && a.values == b.values);
    }

    // The units of a body of revolution: C / eps0 in m is the value in cells times the cell
    // size, and a sphere of 1 cm radius is 1.11265 pF.
    void capacitance_units()
    {
        const double cells = 4 * pi * 100; // a sphere of 100 cells
        QCOMPARE(physics::axisymmetric_capacitance_eps0_metres(cells, 1e-4), 4 * pi * 1e-2);
        QVERIFY(std::abs(physics::axisymmetric_capacitance_picofarads(cells, 1e-4) / 1.11265 - 1) <
                1e-5);
        QVERIFY(std::abs(physics::axisymmetric_charge_coulombs(cells, 2.0, 1e-4) /
                             (2 * 4 * pi * physics::epsilon0 * 1e-2) -
                         1) < 1e-12);
    }
};

QTEST_APPLESS_MAIN(test_axisymmetric)
#include "test_axisymmetric.moc"
