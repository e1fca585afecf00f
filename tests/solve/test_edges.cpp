// SPDX-License-Identifier: MIT
// Mirror and open edges as the extended grid carries them: the grid's shape and faces, and a
// symmetric picture solved whole against its half and its quarter solved with mirror edges.
#include "solve/edges.hpp"
#include "solve/multigrid.hpp"
#include "solve/stencil.hpp"
#include "problems.hpp"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <vector>

using namespace marovin;
using problems::problem;
using problems::tight;
using solve::edge_kind;

namespace {

// A picture symmetric about x = W / 2 and y = H / 2 (between cells W/2 - 1 and W/2): discs
// and a bar that the planes cut, a pair of electrodes they do not, and (optionally) a
// dielectric block across both planes.
problem symmetric_picture(int w, int h, bool dielectric)
{
    problem p(w, h);
    if (dielectric) p.permittivity.assign(p.cells(), 1.0);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            // Distances from the planes, symmetric under x -> w - 1 - x and y -> h - 1 - y.
            const double dx = std::abs(x - (w - 1) / 2.0), dy = std::abs(y - (h - 1) / 2.0);
            if (std::hypot(dx - w / 4.0, dy - h / 5.0) < 4) p.set(x, y, 70);
            if (dx < 2.5 && std::abs(dy - h / 3.0) < 1.5) p.set(x, y, -40); // cut by x plane
            if (dy < 1 && dx > w / 3.0 && dx < w / 3.0 + 3) p.set(x, y, 25); // cut by y plane
            if (dielectric && dx < w / 6.0 && dy < h / 7.0) p.permittivity[p.at(x, y)] = 4.5;
        }
    return p;
}

// The window [x0, x0 + w) x [y0, y0 + h) of a picture as a picture of its own.
problem window(const problem& whole, int x0, int y0, int w, int h)
{
    problem p(w, h);
    if (!whole.permittivity.empty()) p.permittivity.assign(p.cells(), 1.0);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            const std::size_t i = whole.at(x0 + x, y0 + y);
            p.fixed[p.at(x, y)] = whole.fixed[i];
            p.potential[p.at(x, y)] = whole.potential[i];
            if (!p.permittivity.empty()) p.permittivity[p.at(x, y)] = whole.permittivity[i];
        }
    return p;
}

// Solves a picture with edges on its extended grid; returns the picture's potentials.
std::vector<double> solve_with_edges(const problem& p, solve::edge_sides sides,
                                     solve::report* report = nullptr)
{
    solve::geometry g = p.geometry();
    g.edges = sides;
    const solve::extended_geometry x = solve::extend(g);
    std::vector<double> v(x.cells());
    x.from_picture(p.potential.data(), v.data());
    const solve::multigrid_solver solver(x.solver_geometry());
    const solve::report r = solver.solve(v.data(), tight());
    if (report) *report = r;
    std::vector<double> out(p.cells());
    x.to_picture(v.data(), out.data());
    return out;
}

} // namespace

class test_edges : public QObject {
    Q_OBJECT

  private slots:
    // The extended grid: where the picture sits, which cells are added and fixed, the faces
    // (exactly the stencil's inside the picture, 0 across a mirror plane, the far field's
    // condition on the circle) and the far ring.
    void extended_grid_shape_and_faces()
    {
        problem p(12, 9);
        p.permittivity.assign(p.cells(), 1.0);
        p.set(5, 4, 10);
        p.permittivity[p.at(3, 3)] = 3;
        for (int x = 0; x < 2; ++x) // on the open left edge: continues outwards
            p.permittivity[p.at(x, 4)] = 2;
        solve::geometry g = p.geometry();
        g.edges = {edge_kind::open, edge_kind::grounded, edge_kind::mirror, edge_kind::grounded};
        solve::layer_options o;
        o.margin = 3;
        const solve::extended_geometry x = solve::extend(g, o);
        // The origin on the mirror plane x = 11.5, midway between the grounded rows; the
        // circle through the far corner (-0.5, -0.5) widened by 3.
        QCOMPARE(x.origin_x, 11.5);
        QCOMPARE(x.origin_y, 4.0);
        QCOMPARE(x.radius, std::hypot(12.0, 4.5) + 3);
        QCOMPARE(x.offset_x, 5); // 4 cells to the circle and the far ring
        QCOMPARE(x.offset_y, 0);
        QCOMPARE(x.width, 5 + 12 + 1);
        QCOMPARE(x.height, 9);
        // Inside the picture the faces are the stencil's, bit for bit; the picture's outermost
        // column on the open and the mirror side is free, on the grounded rows fixed.
        const solve::geometry plain = p.geometry();
        for (int px = 1; px + 2 < 12; ++px) // faces between cells that are free or fixed alike
            for (int py = 1; py + 1 < 9; ++py) {
                const std::size_t i = x.at(px + x.offset_x, py);
                QCOMPARE(x.face_x[i], solve::face_coefficient(plain, px, py, true));
                QCOMPARE(x.face_y[i], solve::face_coefficient(plain, px, py, false));
            }
        QVERIFY(!x.fixed[x.at(x.offset_x, 4)]);
        QVERIFY(!x.fixed[x.at(x.offset_x + 11, 4)]);
        QVERIFY(x.fixed[x.at(x.offset_x + 5, 4)]);
        QVERIFY(x.fixed[x.at(x.offset_x + 5, 0)]);
        // The mirror plane: no face to the pad column; the pad spans the whole height.
        for (int y = 0; y < 9; ++y)
            QCOMPARE(x.face_x[x.at(x.width - 2, y)], 0.0);
        // Open space: row 4 carries the edge cell's permittivity 2 outwards (harmonic mean 2
        // between two such cells); cell (1, 4) at -4 lies within the circle, (0, 4) at -5
        // beyond it, and the face between them is eps k / (1 + k / 2), k = r.n / r^2 with
        // r = 16 from the origin to the face.
        QCOMPARE(x.face_x[x.at(2, 4)], 2.0);
        QVERIFY(!x.fixed[x.at(1, 4)]);
        QVERIFY(x.fixed[x.at(0, 4)]);
        QCOMPARE(x.face_x[x.at(0, 4)], 2 * (1.0 / 16) / (1 + 1.0 / 32));
        // The far ring: the cells of the left columns beyond the circle, between the grounded
        // rows, which continue across the open space and touch the far ring by no face.
        for (const std::size_t i : x.far_ring) {
            const int cx = int(i / 9), cy = int(i % 9);
            QVERIFY(cx < x.offset_x && cy > 0 && cy < 8);
            QVERIFY(std::hypot(x.centre_x(cx) - 11.5, cy - 4.0) > x.radius);
        }
        QVERIFY(x.far_ring.size() >= 7);
        QVERIFY(x.fixed[x.at(2, 0)]);
        QCOMPARE(x.face_y[x.at(0, 0)], 0.0);
        QVERIFY(x.face_y[x.at(3, 0)] > 0);
    }

    // A region no flux path joins to a fixed cell (mirrors all round, no electrode) is fixed
    // and counted instead of making the matrix singular; a picture with an electrode has none.
    void unreached_region_is_fixed_not_singular()
    {
        const solve::edge_sides mirrors{edge_kind::mirror, edge_kind::mirror, edge_kind::mirror,
                                        edge_kind::mirror};
        problem empty(8, 6);
        solve::geometry g = empty.geometry();
        g.edges = mirrors;
        const solve::extended_geometry x = solve::extend(g);
        QCOMPARE(x.unreached.size(), std::size_t(48));
        const solve::multigrid_solver solver(x.solver_geometry()); // does not throw

        problem one(8, 6);
        one.set(3, 3, 5);
        g = one.geometry();
        g.edges = mirrors;
        QCOMPARE(solve::extend(g).unreached.size(), std::size_t(0));
        // Everything floats at the electrode's potential: no field.
        const std::vector<double> v = solve_with_edges(one, mirrors);
        for (const double value : v)
            QVERIFY(std::abs(value - 5) <= 1e-11);
    }

    void bad_geometry_and_options_are_refused()
    {
        problem p(6, 6);
        solve::geometry g = p.geometry();
        g.edges.left = edge_kind::open;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, solve::multigrid_solver{g});
        solve::layer_options o;
        o.margin = -1;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, solve::extend(g, o));
        std::vector<double> faces(36, 1.0);
        faces[7] = -1;
        solve::geometry f = p.geometry();
        f.face_x = faces.data();
        f.face_y = faces.data();
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, solve::multigrid_solver{f});
        std::fill(faces.begin(), faces.end(), 0.0);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, solve::multigrid_solver{f});
    }

    // A symmetric picture solved whole against its half (a mirror on one side) and its
    // quarter (two mirrors): the same potentials cell for cell, to 1e-9 of the largest.
    void mirror_halves_and_quarters_match_the_whole_data()
    {
        QTest::addColumn<bool>("dielectric");
        QTest::addColumn<int>("x0");
        QTest::addColumn<int>("y0");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("bottom");
        const int G = int(edge_kind::grounded), M = int(edge_kind::mirror);
        // The whole picture is 64 x 50; the planes lie between columns 31 | 32, rows 24 | 25.
        QTest::newRow("left half, mirror right") << false << 0 << 0 << 32 << 50 << G << G << M << G;
        QTest::newRow("right half, mirror left") << false << 32 << 0 << 32 << 50 << M << G << G << G;
        QTest::newRow("top half, mirror bottom") << true << 0 << 0 << 64 << 25 << G << G << G << M;
        QTest::newRow("bottom half, mirror top") << true << 0 << 25 << 64 << 25 << G << M << G << G;
        QTest::newRow("quarter, mirrors right and bottom")
            << true << 0 << 0 << 32 << 25 << G << G << M << M;
        QTest::newRow("quarter, mirrors left and top")
            << false << 32 << 25 << 32 << 25 << M << M << G << G;
    }
    void mirror_halves_and_quarters_match_the_whole()
    {
        QFETCH(bool, dielectric);
        QFETCH(int, x0);
        QFETCH(int, y0);
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(int, right);
        QFETCH(int, bottom);
        const problem whole = symmetric_picture(64, 50, dielectric);
        std::vector<double> v = whole.potential;
        const solve::report r = solve::multigrid_solver(whole.geometry()).solve(v.data(), tight());
        QVERIFY(r.converged);
        const problem part = window(whole, x0, y0, w, h);
        solve::report pr;
        const std::vector<double> half = solve_with_edges(
            part, {edge_kind(left), edge_kind(top), edge_kind(right), edge_kind(bottom)}, &pr);
        QVERIFY(pr.converged);
        double worst = 0;
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y)
                worst = std::max(worst, std::abs(half[part.at(x, y)] - v[whole.at(x0 + x, y0 + y)]));
        QVERIFY2(worst <= 1e-9 * 70, qPrintable(QString::number(worst)));
        // Without the mirror (the grounded box) the half is far off: the test can tell.
        const std::vector<double> boxed = solve_with_edges(part, {});
        double off = 0;
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y)
                off = std::max(off, std::abs(boxed[part.at(x, y)] - v[whole.at(x0 + x, y0 + y)]));
        QVERIFY(off > 1);
    }

    // Grounded edges given through extend() are the picture itself, and the faces it makes
    // explicit give the solver's bits of the permittivity rule.
    void grounded_extension_is_the_picture_bit_for_bit()
    {
        const problem p = symmetric_picture(40, 30, true);
        const solve::extended_geometry x = solve::extend(p.geometry());
        QCOMPARE(x.width, 40);
        QCOMPARE(x.height, 30);
        QVERIFY(x.far_ring.empty());
        std::vector<double> a = p.potential, b = p.potential;
        solve::multigrid_solver(p.geometry()).solve(a.data());
        solve::multigrid_solver(x.solver_geometry()).solve(b.data());
        QVERIFY(a == b);
    }

    // Open edges with the far ring floating take about the grounded box's iterations: two
    // wires and random shapes, 128 cells a side (a grid of 200 x 200). The fixture shows the
    // fault the lumping of the coarse levels' interpolation cures: with it turned off on the
    // same grid the solve takes several iterations more (20 and 19 against 14 and 15), the
    // gap growing with the grid. The solutions agree, and the solver stays deterministic.
    void open_edges_take_about_the_grounded_iterations_data()
    {
        QTest::addColumn<bool>("wires");
        QTest::newRow("two wires") << true;
        QTest::newRow("random shapes") << false;
    }
    void open_edges_take_about_the_grounded_iterations()
    {
        QFETCH(bool, wires);
        const int n = 128;
        problem p(n, n);
        if (wires) {
            for (int x = 0; x < n; ++x)
                for (int y = 0; y < n; ++y)
                    for (const double side : {-1.0, 1.0})
                        if (std::hypot(x - (n / 2.0 + side * n / 5.0), y - n / 2.0) <= n / 10.0)
                            p.set(x, y, side);
        } else {
            p = problems::random_shapes(n, n, 3);
        }
        std::vector<double> grounded = p.potential;
        const solve::report box =
            solve::multigrid_solver(p.geometry()).solve(grounded.data(), tight());
        solve::geometry g = p.geometry();
        g.edges = {edge_kind::open, edge_kind::open, edge_kind::open, edge_kind::open};
        const solve::extended_geometry x = solve::extend(g);
        QVERIFY(x.lump_towards_fixed);
        struct open_solve {
            solve::report report;
            std::vector<double> v;
            double far = 0;
        };
        auto run = [&](bool lump) {
            solve::geometry sg = x.solver_geometry();
            sg.lump_towards_fixed = lump;
            open_solve o;
            o.v.assign(x.cells(), 0.0);
            x.from_picture(p.potential.data(), o.v.data());
            o.report = solve::multigrid_solver(sg).solve_floating(o.v.data(), x.far_ring, 0,
                                                                   &o.far, tight());
            return o;
        };
        QVERIFY(x.solver_geometry().lump_towards_fixed);
        const open_solve lumped = run(true), again = run(true), plain = run(false);
        qInfo("grounded %d, open %d (%d without lumping)", box.iterations,
              lumped.report.iterations, plain.report.iterations);
        QVERIFY(box.converged && lumped.report.converged && plain.report.converged);
        QVERIFY(lumped.report.iterations <= box.iterations + 3);
        QVERIFY(plain.report.iterations >= lumped.report.iterations + 3);
        QVERIFY(again.v == lumped.v && again.far == lumped.far);
        // The two differ by no more than their estimated errors allow.
        double worst = std::abs(plain.far - lumped.far);
        for (std::size_t i = 0; i < lumped.v.size(); ++i)
            worst = std::max(worst, std::abs(lumped.v[i] - plain.v[i]));
        QVERIFY2(worst <= lumped.report.estimated_error + plain.report.estimated_error,
                 qPrintable(QString("%1 against %2 + %3")
                                .arg(worst)
                                .arg(lumped.report.estimated_error)
                                .arg(plain.report.estimated_error)));
    }
};

QTEST_APPLESS_MAIN(test_edges)
#include "test_edges.moc"
