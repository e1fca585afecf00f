// SPDX-License-Identifier: MIT
// Bodies of revolution: the axisymmetric extended grid solved by the multigrid solver against
// a direct solve of the cylindrical finite-volume equations assembled here, a harmonic
// polynomial the scheme reproduces exactly, a dielectric sphere between two plates, and the
// iterations against the planar problem of the same picture.
#include "solve/axisymmetric.hpp"
#include "solve/edges.hpp"
#include "solve/hierarchy.hpp"
#include "solve/multigrid.hpp"
#include "eigen_oracle.hpp"
#include "problems.hpp"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

using namespace marovin;
using problems::largest_difference;
using problems::problem;
using problems::tight;
using solve::edge_kind;

namespace {

// The picture's potentials solved on the axisymmetric extended grid (left side the axis).
std::vector<double> solve_axisymmetric(const problem& p, solve::edge_sides sides,
                                       solve::report* report = nullptr)
{
    solve::geometry g = p.geometry();
    sides.left = edge_kind::mirror;
    g.edges = sides;
    const solve::extended_geometry x = solve::extend_axisymmetric(g);
    std::vector<double> v(x.cells());
    x.from_picture(p.potential.data(), v.data());
    const solve::report r = solve::multigrid_solver(x.solver_geometry()).solve(v.data(), tight());
    if (report) *report = r;
    std::vector<double> out(p.cells());
    x.to_picture(v.data(), out.data());
    return out;
}

// The oracle: the equations of the picture's free cells written from the finite-volume rule
// in (r, z) (each ring's flux through a face is 2 pi r_f times the face's permittivity, the
// harmonic mean of two free cells' or the free cell's own against a fixed one, times the
// difference of potentials; the axis at the left face of column 0 and a mirror side carry
// nothing; a grounded side's outermost row is fixed), solved by Eigen's SimplicialLDLT
// (oracle::solve_symmetric).
std::vector<double> direct_solution(const problem& p, const solve::edge_sides& sides)
{
    const int w = p.width, h = p.height;
    auto fixed = [&](int x, int y) {
        const bool ring = (y == 0 && sides.top == edge_kind::grounded) ||
                          (x == w - 1 && sides.right == edge_kind::grounded) ||
                          (y == h - 1 && sides.bottom == edge_kind::grounded);
        return ring || p.fixed[p.at(x, y)];
    };
    auto eps = [&](int x, int y) { return p.permittivity.empty() ? 1.0 : p.permittivity[p.at(x, y)]; };
    std::vector<long> number(p.cells(), -1);
    std::vector<std::size_t> cell;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            if (!fixed(x, y)) {
                number[p.at(x, y)] = long(cell.size());
                cell.push_back(p.at(x, y));
            }
    oracle::sparse_system system;
    system.size = long(cell.size());
    system.right_side.assign(cell.size(), 0.0);
    for (long k = 0; k < system.size; ++k) {
        const int x = int(cell[std::size_t(k)] / std::size_t(h)), y = int(cell[std::size_t(k)] % std::size_t(h));
        // The neighbours inside the picture and the radius of the face to each.
        const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        const double radius[4] = {double(x), x + 1.0, x + 0.5, x + 0.5};
        double diagonal = 0;
        for (int d = 0; d < 4; ++d) {
            if (nx[d] < 0 || ny[d] < 0 || nx[d] >= w || ny[d] >= h) continue; // axis or mirror
            const bool other_fixed = fixed(nx[d], ny[d]);
            const double e1 = eps(x, y), e2 = eps(nx[d], ny[d]);
            const double face = other_fixed ? e1 : 2 * e1 * e2 / (e1 + e2);
            const double c = 2 * std::numbers::pi * radius[d] * face;
            diagonal += c;
            if (other_fixed)
                system.right_side[std::size_t(k)] += c * p.potential[p.at(nx[d], ny[d])];
            else
                system.entries.push_back({k, number[p.at(nx[d], ny[d])], -c});
        }
        system.entries.push_back({k, k, diagonal});
    }
    const std::vector<double> u = oracle::solve_symmetric(system, 2);
    std::vector<double> v = p.potential;
    for (std::size_t k = 0; k < cell.size(); ++k)
        v[cell[k]] = u[k];
    return v;
}

} // namespace

class test_solve_axisymmetric : public QObject {
    Q_OBJECT

  private slots:
    // Random electrodes (some on the axis), with and without random dielectrics, with the
    // other sides grounded or mirrors: the multigrid solution of the extended grid is the
    // direct solution of the cylindrical equations.
    void matches_the_direct_solve_of_the_cylindrical_equations_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("dielectric");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("right");
        const int G = int(edge_kind::grounded), M = int(edge_kind::mirror);
        QTest::newRow("grounded box") << 40 << 60 << false << G << G;
        QTest::newRow("dielectrics") << 40 << 60 << true << G << G;
        QTest::newRow("mirror top and right, dielectrics") << 33 << 47 << true << M << M;
        QTest::newRow("wide, mirror top") << 90 << 30 << false << M << G;
    }
    void matches_the_direct_solve_of_the_cylindrical_equations()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, dielectric);
        QFETCH(int, top);
        QFETCH(int, right);
        problem p = problems::random_shapes(width, height, 29, 0.15);
        p.rectangle(0, height / 3, 2, height / 3 + 3, 180); // a rod on the axis
        if (dielectric) problems::random_permittivity(p, 7);
        const solve::edge_sides sides{edge_kind::mirror, edge_kind(top), edge_kind(right),
                                      edge_kind::grounded};
        solve::report r;
        const std::vector<double> v = solve_axisymmetric(p, sides, &r);
        QVERIFY(r.converged);
        const std::vector<double> exact = direct_solution(p, sides);
        QVERIFY2(largest_difference(v, exact) <= 1e-9 * 255,
                 qPrintable(QString::number(largest_difference(v, exact))));
    }

    // V = A z + B (r^2 - 2 z^2) is harmonic in (r, z), and the scheme's flux balance holds
    // for it exactly (the radial fluxes 4 pi B (x + 1)^2 - 4 pi B x^2 against the axial
    // -4 pi B (2x + 1)), so it is reproduced to rounding with the potentials given on the
    // grounded sides and on electrodes. A radius off by half a cell anywhere breaks it.
    void a_harmonic_quadratic_is_reproduced_exactly_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::newRow("uniform field") << -2.0 << 0.0;
        QTest::newRow("r^2 - 2 z^2") << 0.0 << 0.01;
        QTest::newRow("both") << 1.5 << -0.02;
    }
    void a_harmonic_quadratic_is_reproduced_exactly()
    {
        QFETCH(double, a);
        QFETCH(double, b);
        const int w = 37, h = 52;
        problem p(w, h);
        const auto exact = [&](int x, int y) {
            const double r = x + 0.5, z = y + 0.5 - h / 2.0;
            return a * z + b * (r * r - 2 * z * z);
        };
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y)
                p.potential[p.at(x, y)] = exact(x, y);
        for (int x = 10; x < 14; ++x) // an electrode off the axis, at the exact potentials
            for (int y = 20; y < 30; ++y)
                p.set(x, y, exact(x, y));
        std::vector<double> start = p.potential;
        for (int x = 0; x + 1 < w; ++x) // a wrong start for the free cells
            for (int y = 1; y + 1 < h; ++y)
                if (!p.fixed[p.at(x, y)]) p.potential[p.at(x, y)] = 0;
        const std::vector<double> v = solve_axisymmetric(p, {});
        QVERIFY2(largest_difference(v, start) <= 1e-10 * p.scale(),
                 qPrintable(QString::number(largest_difference(v, start))));
    }

    // A dielectric sphere between two plates: the field inside is uniform, 3 / (eps_r + 2) of
    // the applied one. Plates at +-100 on the top and bottom rows (300 cells apart), the right
    // side a mirror (the applied field crosses no cylinder about the axis), a sphere of radius
    // 30 in the middle. The images of its dipole in the plates and the mirror change the field
    // inside by about 0.2 %; the staircase sphere adds an error first order in the cell that
    // grows with the contrast: +0.3 % at eps_r 2, +0.8 % at 4, +1.5 % at 10 (+0.45 % at 4 with
    // a radius of 40).
    void dielectric_sphere_between_plates_data()
    {
        QTest::addColumn<double>("epsilon");
        QTest::addColumn<double>("tolerance");
        QTest::newRow("eps 2") << 2.0 << 0.01;
        QTest::newRow("eps 4") << 4.0 << 0.01;
        QTest::newRow("eps 10") << 10.0 << 0.02;
        QTest::newRow("eps 0.5, a cavity") << 0.5 << 0.01;
    }
    void dielectric_sphere_between_plates()
    {
        QFETCH(double, epsilon);
        QFETCH(double, tolerance);
        const int w = 150, h = 300, radius = 30;
        const double centre = h / 2.0; // between rows 149 and 150
        problem p(w, h);
        p.permittivity.assign(p.cells(), 1.0);
        for (int x = 0; x < w; ++x) {
            p.potential[p.at(x, 0)] = 100;
            p.potential[p.at(x, h - 1)] = -100;
            for (int y = 0; y < h; ++y)
                if (std::hypot(x + 0.5, y + 0.5 - centre) <= radius)
                    p.permittivity[p.at(x, y)] = epsilon;
        }
        const std::vector<double> v = solve_axisymmetric(
            p, {edge_kind::mirror, edge_kind::grounded, edge_kind::mirror, edge_kind::grounded});
        const double applied = 200.0 / (h - 1); // per cell, between the rows' centres
        const double expected = 3 / (epsilon + 2) * applied;
        // E_z at the centre and halfway to the surface, on the axis and off it: uniform.
        for (const int x : {0, 7, 14})
            for (const int k : {1, 15}) {
                const double e = (v[p.at(x, int(centre) - k)] - v[p.at(x, int(centre) + k - 1)]) /
                                 (2 * k - 1);
                QVERIFY2(std::abs(e / expected - 1) < tolerance,
                         qPrintable(QString("x %1, k %2: %3 against %4").arg(x).arg(k).arg(e).arg(expected)));
            }
        // E_r vanishes inside (the potential is the same across a row).
        QVERIFY(std::abs(v[p.at(0, int(centre) - 8)] - v[p.at(18, int(centre) - 8)]) <
                0.01 * applied * 18);
    }

    // The iterations of an axisymmetric picture against the planar problem of the same
    // picture (its left column grounded instead of the axis): at most 3 more.
    void iterations_as_for_the_planar_problem_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("dielectric");
        QTest::newRow("100") << 100 << false;
        QTest::newRow("200") << 200 << false;
        QTest::newRow("200, dielectrics") << 200 << true;
    }
    void iterations_as_for_the_planar_problem()
    {
        QFETCH(int, size);
        QFETCH(bool, dielectric);
        problem p = problems::random_shapes(size, size, 5);
        if (dielectric) problems::random_permittivity(p, 3);
        solve::report axisymmetric;
        solve_axisymmetric(p, {}, &axisymmetric);
        problem planar = problems::random_shapes(size, size, 5);
        if (dielectric) problems::random_permittivity(planar, 3);
        const solve::report r = problems::solved(planar, tight());
        QVERIFY(axisymmetric.converged);
        QVERIFY2(axisymmetric.iterations <= r.iterations + 3,
                 qPrintable(QString("%1 against %2").arg(axisymmetric.iterations).arg(r.iterations)));
    }

    // Without dielectrics, and with grounded sides, every face of the section is its column's
    // 2 pi r: the solver keeps one weight per column instead of a table of faces. Changing one
    // face between two fixed cells (which no equation reads) to another column's value sends
    // the same problem through the table: the potentials, plain and with an electrode
    // floating, are the same bits, and both are the direct solution.
    void column_weights_give_the_bits_of_the_table_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("square") << 64 << 64;
        QTest::newRow("odd, tall") << 37 << 91;
        QTest::newRow("wide") << 120 << 21;
    }
    void column_weights_give_the_bits_of_the_table()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        problem p = problems::random_shapes(width, height, 41, 0.12);
        for (int x = 0; x <= 4; ++x) // room around the electrode on the axis below
            for (int y = height / 2 - 5; y <= height / 2 + 4; ++y)
                p.fixed[p.at(x, y)] = false, p.potential[p.at(x, y)] = 0;
        p.rectangle(0, height / 2 - 2, 1, height / 2 + 1, 90);
        solve::geometry g = p.geometry();
        g.edges.left = edge_kind::mirror;
        const solve::extended_geometry x = solve::extend_axisymmetric(g);
        // The same faces as tables, but for one between two of the top ring's cells.
        solve::extended_geometry tabled = solve::extend_axisymmetric(g);
        QVERIFY(tabled.face_x.empty() && tabled.column_face_x.size() == std::size_t(x.width));
        tabled.face_x.resize(x.cells());
        tabled.face_y.resize(x.cells());
        for (int cx = 0; cx < x.width; ++cx)
            for (int cy = 0; cy < x.height; ++cy) {
                tabled.face_x[x.at(cx, cy)] = x.face(cx, cy, true);
                tabled.face_y[x.at(cx, cy)] = x.face(cx, cy, false);
            }
        tabled.column_face_x.clear();
        tabled.column_face_y.clear();
        tabled.face_x[tabled.at(2, 0)] = tabled.face_x[tabled.at(3, 0)];
        auto by_column = [](const solve::extended_geometry& e) {
            solve::detail::hierarchy h;
            solve::detail::build(h, e.solver_geometry());
            return h.fine.by_column;
        };
        QVERIFY(by_column(x));
        QVERIFY(!by_column(tabled));
        std::vector<double> start(x.cells());
        x.from_picture(p.potential.data(), start.data());
        const solve::multigrid_solver columns(x.solver_geometry()), table(tabled.solver_geometry());
        std::vector<double> a = start, b = start;
        const solve::report ra = columns.solve(a.data(), tight()), rb = table.solve(b.data(), tight());
        QVERIFY(ra.converged);
        QCOMPARE(ra.iterations, rb.iterations);
        QVERIFY(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
        std::vector<double> picture(p.cells());
        x.to_picture(a.data(), picture.data());
        const std::vector<double> exact = direct_solution(p, {edge_kind::mirror});
        QVERIFY2(largest_difference(picture, exact) <= 1e-9 * p.scale(),
                 qPrintable(QString::number(largest_difference(picture, exact))));
        // The electrode on the axis floating with a charge: the ring's faces are read from the
        // column weights too.
        std::vector<std::size_t> ring;
        for (int cx = 0; cx < x.width; ++cx)
            for (int cy = 0; cy < x.height; ++cy) {
                const int px = cx - x.offset_x, py = cy - x.offset_y;
                if (px >= 0 && px <= 1 && py >= height / 2 - 2 && py <= height / 2 + 1)
                    ring.push_back(x.at(cx, cy));
            }
        double phi_a = 0, phi_b = 0;
        a = start, b = start;
        const solve::report fa = columns.solve_floating(a.data(), ring, 500.0, &phi_a, tight());
        const solve::report fb = table.solve_floating(b.data(), ring, 500.0, &phi_b, tight());
        QVERIFY(fa.converged);
        QCOMPARE(fa.iterations, fb.iterations);
        QVERIFY(std::memcmp(&phi_a, &phi_b, sizeof phi_a) == 0);
        QVERIFY(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
    }

    // The section with three grounded sides and no dielectrics, which extend_axisymmetric()
    // makes without extend(), is extend()'s grid cell for cell with every face times 2 pi r_f.
    void the_plain_section_is_the_general_grid_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("coverage");
        QTest::newRow("empty") << 20 << 30 << 0.0;
        QTest::newRow("electrodes") << 41 << 23 << 0.3;
        QTest::newRow("one column") << 1 << 9 << 0.0;
        QTest::newRow("two rows") << 7 << 2 << 0.0;
    }
    void the_plain_section_is_the_general_grid()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, coverage);
        const problem p = coverage > 0 ? problems::random_shapes(width, height, 17, coverage)
                                       : problem(width, height);
        solve::geometry g = p.geometry();
        g.edges.left = edge_kind::mirror;
        const solve::extended_geometry x = solve::extend_axisymmetric(g);
        const solve::extended_geometry general = solve::extend(g);
        QCOMPARE(x.width, general.width);
        QCOMPARE(x.height, general.height);
        QCOMPARE(x.offset_x, general.offset_x);
        QCOMPARE(x.offset_y, general.offset_y);
        QVERIFY(x.radius == general.radius);
        QVERIFY(x.origin_x == general.origin_x && x.origin_y == general.origin_y);
        QVERIFY(x.far_ring.empty() && general.far_ring.empty());
        QVERIFY(x.unreached.empty() && general.unreached.empty());
        for (int cx = 0; cx < x.width; ++cx)
            for (int cy = 0; cy < x.height; ++cy) {
                const std::size_t i = x.at(cx, cy);
                const int column = cx - x.offset_x;
                const double along_r = 2 * std::numbers::pi * std::max(column + 1.0, 0.0);
                const double along_z = 2 * std::numbers::pi * std::max(column + 0.5, 0.0);
                QCOMPARE(x.fixed[i], general.fixed[i]);
                QVERIFY(x.face(cx, cy, true) == general.face_x[i] * along_r);
                QVERIFY(x.face(cx, cy, false) == general.face_y[i] * along_z);
            }
    }

    // The far field's power: a charge's (1) but beside a ground plane facing open space (2).
    // The left side must be given as the mirror the axis lies on.
    void far_field_power_and_the_axis_side()
    {
        using solve::axisymmetric_far_field_power;
        const edge_kind G = edge_kind::grounded, O = edge_kind::open, M = edge_kind::mirror;
        QCOMPARE(axisymmetric_far_field_power({M, O, O, O}), 1.0);
        QCOMPARE(axisymmetric_far_field_power({M, M, O, O}), 1.0);
        QCOMPARE(axisymmetric_far_field_power({M, G, O, O}), 2.0);
        QCOMPARE(axisymmetric_far_field_power({M, O, O, G}), 2.0);
        QCOMPARE(axisymmetric_far_field_power({M, G, O, G}), 1.0);
        problem p(10, 10);
        solve::geometry g = p.geometry();
        for (const edge_kind left : {G, O}) {
            g.edges = {left, O, O, O};
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, solve::extend_axisymmetric(g));
        }
    }
};

QTEST_APPLESS_MAIN(test_solve_axisymmetric)
#include "test_axisymmetric.moc"
