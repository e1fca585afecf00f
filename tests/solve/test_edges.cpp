// SPDX-License-Identifier: MIT
// Mirror and open edges as the extended grid carries them: the grid's shape and faces, and a
// symmetric picture solved whole against its half and its quarter solved with mirror edges.
#include "solve/edges.hpp"
#include "solve/hierarchy.hpp"
#include "solve/multigrid.hpp"
#include "solve/stencil.hpp"
#include "problems.hpp"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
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

// extend() as first written, face by face and cell by cell with the general rules (no
// short cuts for the bulk of the faces, the search for unreached cells always run): the
// reading the faster extend() must give bit for bit.
solve::extended_geometry plain_extend(const solve::geometry& g, const solve::layer_options& o)
{
    using namespace solve;
    const edge_sides& e = g.edges;
    extended_geometry x;
    x.picture_width = g.width;
    x.picture_height = g.height;
    // The origin of the far field's expansion, in picture cells: on an axis with one mirror
    // or grounded side and one open side, that plane (the conductors' image lies beyond
    // it); otherwise the middle of the picture.
    auto origin = [](edge_kind first, edge_kind last, int n) {
        const bool first_open = first == edge_kind::open, last_open = last == edge_kind::open;
        if (first_open == last_open) return (n - 1) / 2.0;
        const edge_kind plane = first_open ? last : first;
        const double at = plane == edge_kind::mirror ? -0.5 : 0.0;
        return first_open ? n - 1 - at : at;
    };
    x.origin_x = origin(e.left, e.right, g.width);
    x.origin_y = origin(e.top, e.bottom, g.height);
    // The circle: the picture's farthest corner from the origin plus the margin.
    const double reach_x = std::max(x.origin_x + 0.5, g.width - 0.5 - x.origin_x);
    const double reach_y = std::max(x.origin_y + 0.5, g.height - 0.5 - x.origin_y);
    x.radius = std::hypot(reach_x, reach_y) + o.margin;
    // Cells added beyond a side: none for grounded, the fixed pad of a mirror, for an open side
    // enough to hold the circle and one more for the far ring.
    auto added = [&](edge_kind k, double from_origin) {
        if (k == edge_kind::grounded) return 0;
        if (k == edge_kind::mirror) return 1;
        return static_cast<int>(std::ceil(x.radius - from_origin)) + 1;
    };
    x.offset_x = added(e.left, x.origin_x + 0.5);
    x.offset_y = added(e.top, x.origin_y + 0.5);
    x.width = g.width + x.offset_x + added(e.right, g.width - 0.5 - x.origin_x);
    x.height = g.height + x.offset_y + added(e.bottom, g.height - 0.5 - x.origin_y);
    const int W = x.width, H = x.height;
    const std::size_t cells = x.cells();
    x.fixed.reset(new bool[cells]());
    x.face_x.assign(cells, 0.0);
    x.face_y.assign(cells, 0.0);

    auto inside = [&](int cx, int cy) {
        return cx >= x.offset_x && cy >= x.offset_y && cx < x.offset_x + g.width &&
               cy < x.offset_y + g.height;
    };
    auto ring_of = [&](int cx, int cy, edge_kind k) {
        return (cx == 0 && e.left == k) || (cy == 0 && e.top == k) ||
               (cx == W - 1 && e.right == k) || (cy == H - 1 && e.bottom == k);
    };
    auto ring = [&](int cx, int cy) { return cx == 0 || cy == 0 || cx == W - 1 || cy == H - 1; };
    auto beyond = [&](int cx, int cy) { // outside the circle
        return std::hypot(x.centre_x(cx) - x.origin_x, x.centre_y(cy) - x.origin_y) > x.radius;
    };
    auto picture_index = [&](int cx, int cy) {
        const int px = std::clamp(cx - x.offset_x, 0, g.width - 1);
        const int py = std::clamp(cy - x.offset_y, 0, g.height - 1);
        return static_cast<std::size_t>(px) * g.height + py;
    };
    auto epsilon = [&](int cx, int cy) {
        return g.permittivity ? g.permittivity[picture_index(cx, cy)] : 1.0;
    };
    // Fixed: the ring, the picture's electrodes, and beyond the circle the far ring: every
    // cell outside the picture and the circle that is not on a grounded or mirror side's row.
    std::vector<char> far(cells, 0);
    for (int cx = 0; cx < W; ++cx)
        for (int cy = 0; cy < H; ++cy) {
            const std::size_t i = x.at(cx, cy);
            if (inside(cx, cy)) {
                x.fixed[i] = ring(cx, cy) || (g.fixed && g.fixed[picture_index(cx, cy)]);
                continue;
            }
            const bool plane = ring_of(cx, cy, edge_kind::grounded) ||
                               ring_of(cx, cy, edge_kind::mirror);
            x.fixed[i] = plane || ring(cx, cy) || beyond(cx, cy);
            if (x.fixed[i] && !plane) {
                far[i] = 1;
                x.far_ring.push_back(i);
            }
        }
    // Faces: the stencil's rule; 0 across a mirror plane and between two fixed cells outside
    // the picture (no equation uses those, and the charges must not see a grounded row touching
    // the far ring); the far field's condition between a free cell and the far ring.
    auto face = [&](int ax, int ay, int bx, int by) {
        const bool along_x = bx != ax;
        const std::size_t a = x.at(ax, ay), b = x.at(bx, by);
        if (x.fixed[a] && x.fixed[b] && !(inside(ax, ay) && inside(bx, by))) return 0.0;
        if (along_x && ((ax == 0 && e.left == edge_kind::mirror) ||
                        (bx == W - 1 && e.right == edge_kind::mirror)))
            return 0.0;
        if (!along_x && ((ay == 0 && e.top == edge_kind::mirror) ||
                         (by == H - 1 && e.bottom == edge_kind::mirror)))
            return 0.0;
        if (far[a] || far[b]) {
            // The far field's condition on the face to the far ring (potential V_far), the
            // normal derivative of a field falling as 1 / r^p on a circle about the origin
            // (p = o.far_field_power; 1: a planar dipole's):
            //   dV/dn = -p (r.n / r^2) (V - V_far)
            // at the face (r from the origin, n outwards); with the face's value half a cell
            // out from the free cell's, the flux is
            //   eps * k (V_cell - V_far) / (1 + k / 2),   k = p r.n / r^2.
            // (p = 1 multiplies by exactly 1: the planar faces keep their bits.)
            // Summed over the staircase of faces, r.n weighs each face by its share of the
            // circle, so the condition is that of the circle to first order in 1 / radius.
            const bool a_far = far[a] != 0;
            const int fx = a_far ? bx : ax, fy = a_far ? by : ay; // the free cell
            const double sign = a_far ? -1.0 : 1.0;               // outwards along the axis
            double rx = x.centre_x(fx) - x.origin_x, ry = x.centre_y(fy) - x.origin_y;
            (along_x ? rx : ry) += sign / 2;
            const double normal = sign * (along_x ? rx : ry);
            const double k = o.far_field_power * std::max(normal, 0.0) / (rx * rx + ry * ry);
            return epsilon(fx, fy) * k / (1 + k / 2);
        }
        // Faces the picture gives (a refined picture, physics/refine.hpp) hold inside it.
        if (g.face_x && inside(ax, ay) && inside(bx, by))
            return (along_x ? g.face_x : g.face_y)[picture_index(ax, ay)];
        if (!g.permittivity) return 1.0;
        return face_coefficient(x.fixed[a], epsilon(ax, ay), x.fixed[b], epsilon(bx, by));
    };
    for (int cx = 0; cx < W; ++cx)
        for (int cy = 0; cy < H; ++cy) {
            if (cx + 1 < W) x.face_x[x.at(cx, cy)] = face(cx, cy, cx + 1, cy);
            if (cy + 1 < H) x.face_y[x.at(cx, cy)] = face(cx, cy, cx, cy + 1);
        }
    // Free cells that no positive face joins to a fixed cell, directly or through other free
    // cells, are fixed (at 0).
    std::vector<char> reached(cells, 0);
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < cells; ++i)
        if (x.fixed[i]) reached[i] = 1, stack.push_back(i);
    auto visit = [&](std::size_t to, double c) {
        if (c > 0 && !reached[to]) reached[to] = 1, stack.push_back(to);
    };
    const std::size_t h = static_cast<std::size_t>(H);
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        const int cx = static_cast<int>(i / h), cy = static_cast<int>(i % h);
        if (cx + 1 < W) visit(i + h, x.face_x[i]);
        if (cx > 0) visit(i - h, x.face_x[i - h]);
        if (cy + 1 < H) visit(i + 1, x.face_y[i]);
        if (cy > 0) visit(i - 1, x.face_y[i - 1]);
    }
    for (std::size_t i = 0; i < cells; ++i)
        if (!reached[i]) {
            x.fixed[i] = true;
            x.unreached.push_back(i);
        }
    x.lump_towards_fixed = !x.far_ring.empty();
    return x;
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

    // The extension as written for speed against plain_extend() above: the same grid, cell
    // for cell and face for face, bit for bit, over every kind of side, with and without
    // permittivities (a block crossing the edge, rows continued outwards), with faces given
    // (a wall of zero faces that cuts off a region without an electrode beside a mirror),
    // margins 0 to 9 and the far field's powers 1 and 2.
    void extension_matches_the_plain_reading_data()
    {
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("bottom");
        QTest::addColumn<bool>("dielectric");
        QTest::addColumn<bool>("given_faces");
        QTest::addColumn<int>("margin");
        QTest::addColumn<double>("power");
        QTest::addColumn<bool>("electrodes");
        const int G = int(edge_kind::grounded), O = int(edge_kind::open), M = int(edge_kind::mirror);
        QTest::newRow("all open") << O << O << O << O << false << false << 8 << 1.0 << true;
        QTest::newRow("all open, dielectric, margin 0") << O << O << O << O << true << false << 0 << 1.0 << true;
        QTest::newRow("all grounded") << G << G << G << G << true << false << 8 << 1.0 << true;
        QTest::newRow("all mirrors") << M << M << M << M << false << false << 8 << 1.0 << true;
        QTest::newRow("all mirrors, no electrode")
            << M << M << M << M << true << false << 8 << 1.0 << false;
        QTest::newRow("open, grounded, mirror, open")
            << O << G << M << O << true << false << 3 << 1.0 << true;
        QTest::newRow("mirror axis, open elsewhere, power 2")
            << M << O << O << O << false << false << 9 << 2.0 << true;
        QTest::newRow("open left, grounded rest") << O << G << G << G << false << false << 5 << 1.0 << true;
        QTest::newRow("faces given, mirrors and grounded") << M << M << G << M << true << true << 4 << 1.0 << true;
        QTest::newRow("faces given, all open") << O << O << O << O << false << true << 2 << 1.0 << true;
        QTest::newRow("three mirrors, grounded top") << M << G << M << M << false << false << 8 << 1.0 << true;
        QTest::newRow("mirrors left and right, open") << M << O << M << O << true << false << 1 << 1.0 << true;
    }
    void extension_matches_the_plain_reading()
    {
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(int, right);
        QFETCH(int, bottom);
        QFETCH(bool, dielectric);
        QFETCH(bool, given_faces);
        QFETCH(int, margin);
        QFETCH(double, power);
        QFETCH(bool, electrodes);
        for (const auto& [w, h] : {std::pair{23, 17}, std::pair{16, 30}}) {
            problem p = electrodes ? problems::random_shapes(w, h, std::uint64_t(w * 7 + margin), 0.2)
                                   : problem(w, h);
            if (dielectric) {
                p.permittivity.assign(p.cells(), 1.0);
                for (int x = 0; x < w; ++x)
                    for (int y = 0; y < h; ++y)
                        if (y < h / 3 || (x > w / 2 && y > h / 2)) p.permittivity[p.at(x, y)] = 2.5 + x % 3;
            }
            solve::geometry g = p.geometry();
            g.edges = {edge_kind(left), edge_kind(top), edge_kind(right), edge_kind(bottom)};
            std::vector<double> fx, fy;
            if (given_faces) {
                const solve::face_coefficients f = solve::faces(p.geometry());
                fx = f.along_x;
                fy = f.along_y;
                // A wall of zero faces between columns 3 and 4, and the first columns
                // cleared of electrodes: beside a mirror on the left they are cut off.
                for (int y = 0; y < h; ++y) {
                    fx[p.at(3, y)] = 0;
                    for (int x = 0; x < 4; ++x)
                        p.fixed[p.at(x, y)] = false;
                }
                g = p.geometry();
                g.edges = {edge_kind(left), edge_kind(top), edge_kind(right), edge_kind(bottom)};
                g.face_x = fx.data();
                g.face_y = fy.data();
            }
            solve::layer_options o;
            o.margin = margin;
            o.far_field_power = power;
            const solve::extended_geometry a = solve::extend(g, o), b = plain_extend(g, o);
            QCOMPARE(a.width, b.width);
            QCOMPARE(a.height, b.height);
            QCOMPARE(a.offset_x, b.offset_x);
            QCOMPARE(a.offset_y, b.offset_y);
            QCOMPARE(a.radius, b.radius);
            QVERIFY(std::equal(a.fixed.get(), a.fixed.get() + a.cells(), b.fixed.get()));
            QVERIFY(a.face_x == b.face_x);
            QVERIFY(a.face_y == b.face_y);
            QVERIFY(a.far_ring == b.far_ring);
            QVERIFY(a.unreached == b.unreached);
            QCOMPARE(a.lump_towards_fixed, b.lump_towards_fixed);
            if ((given_faces && left == int(edge_kind::mirror)) || !electrodes)
                QVERIFY(!a.unreached.empty());
            if (left == int(edge_kind::open)) QVERIFY(!a.far_ring.empty());
        }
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

    // Mirror planes along rows put zero faces into a column's first and last rows; the
    // solver keeps one weight per column and a factor 1 or 0 per row (fine_level::by_rows)
    // instead of the face tables. Against the tables for the very same faces (the tables
    // forced by changing one face between two fixed cells, which no equation reads), every
    // level of the set-up and the solve are the same bits: a row factor read for the wrong
    // row or column, a 1 / d taken from the column instead of the cell beside the plane, or
    // a scale of the faces other than the table's shows as another hierarchy or solution.
    // Faces whose rows are not alike (a dielectric, one face of a column changed, zero faces
    // along a row in the middle) keep the tables.
    void mirror_rows_solve_as_the_face_tables_data()
    {
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("bottom");
        QTest::addColumn<QString>("faces");
        QTest::addColumn<bool>("by_rows");
        const int G = int(edge_kind::grounded), M = int(edge_kind::mirror);
        QTest::newRow("mirrors top and bottom") << G << M << G << M << "unit" << true;
        QTest::newRow("all four mirrors") << M << M << M << M << "unit" << true;
        QTest::newRow("mirror top, faces by column") << G << M << G << G << "columns" << true;
        QTest::newRow("mirror bottom and right, faces by column")
            << G << G << M << M << "columns" << true;
        QTest::newRow("mirrors, a dielectric") << M << M << G << M << "dielectric" << false;
        QTest::newRow("mirrors, one face off") << G << M << G << M << "one off" << false;
        // Zero faces along a whole row in the middle: by column and row, but not the first
        // or last row, where alone the kernels read the exceptions.
        QTest::newRow("mirrors, a wall along a row") << G << M << G << M << "wall" << false;
    }
    void mirror_rows_solve_as_the_face_tables()
    {
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(int, right);
        QFETCH(int, bottom);
        QFETCH(QString, faces);
        QFETCH(bool, by_rows);
        problem p = problems::random_shapes(61, 46, 17);
        if (faces == "dielectric") problems::random_permittivity(p, 18);
        solve::geometry g = p.geometry();
        std::vector<double> fx, fy;
        if (faces == "columns") { // weights by column, as a body of revolution's
            for (int x = 0; x < p.width; ++x)
                for (int y = 0; y < p.height; ++y) {
                    fx.push_back(0.75 + x);
                    fy.push_back(1.5 + 0.5 * x);
                }
            g.face_x = fx.data();
            g.face_y = fy.data();
        }
        g.edges = {edge_kind(left), edge_kind(top), edge_kind(right), edge_kind(bottom)};
        solve::extended_geometry x = solve::extend(g);
        if (faces == "one off") x.face_y[x.at(40, 20)] = 0.5;
        if (faces == "wall")
            for (int cx = 0; cx < x.width; ++cx)
                x.face_y[x.at(cx, 20)] = 0;
        const solve::geometry rows = x.solver_geometry();
        solve::detail::hierarchy h;
        solve::detail::build(h, rows);
        QCOMPARE(h.fine.by_rows, by_rows);
        QVERIFY(!h.fine.by_column && !h.fine.unit);
        // The same faces in the tables: one face between two fixed cells of the pad row (or,
        // with a grounded top, of the grid's first row) made 1, which is neither the smallest
        // nor the largest face, so the faces' scale stays.
        std::vector<double> table_x = x.face_x;
        const std::size_t dead = x.at(0, 0);
        QVERIFY(x.fixed[dead] && x.fixed[x.at(1, 0)]);
        QVERIFY(table_x[dead] != 1.0);
        table_x[dead] = 1.0;
        solve::geometry tables = rows;
        tables.face_x = table_x.data();
        solve::detail::hierarchy t;
        solve::detail::build(t, tables);
        QVERIFY(!t.fine.by_rows && !t.fine.by_column);
        QCOMPARE(t.fine.face_scale, h.fine.face_scale);
        // Every face the kernels see, the row form's against the table's.
        for (std::size_t i = 0; i < x.cells(); ++i) {
            if (i == dead) continue;
            const auto ix = static_cast<solve::detail::index>(i);
            if (h.fine.face_x(ix) != t.fine.face_x(ix) || h.fine.face_y(ix) != t.fine.face_y(ix))
                QFAIL(qPrintable(QString("face at cell %1").arg(i)));
        }
        auto same = [](const auto& a, const auto& b) {
            return a.size() == b.size() &&
                   (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
        };
        QVERIFY(same(h.fine.inv_d, t.fine.inv_d));
        QVERIFY(same(h.fine.s, t.fine.s));
        QCOMPARE(h.coarse.size(), t.coarse.size());
        for (std::size_t l = 0; l < h.coarse.size(); ++l) {
            const solve::detail::coarse_level &a = h.coarse[l], &b = t.coarse[l];
            QVERIFY2(same(a.c, b.c) && same(a.e, b.e) && same(a.n, b.n) && same(a.ne, b.ne) &&
                         same(a.se, b.se) && same(h.transfers[l].w, t.transfers[l].w),
                     qPrintable(QString("level %1").arg(l + 1)));
        }
        std::vector<double> a(x.cells()), b(x.cells());
        x.from_picture(p.potential.data(), a.data());
        b = a;
        const solve::report ra = solve::multigrid_solver(rows).solve(a.data(), tight());
        const solve::report rb = solve::multigrid_solver(tables).solve(b.data(), tight());
        QVERIFY(ra.converged);
        QCOMPARE(ra.iterations, rb.iterations);
        QVERIFY(same(a, b));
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
