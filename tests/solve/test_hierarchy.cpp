// SPDX-License-Identifier: MIT
// The multigrid hierarchy's set-up on several threads: every array of every level, bit for
// bit, as on one thread.
#include "problems.hpp"
#include "solve/edges.hpp"
#include "solve/hierarchy.hpp"
#include "solve/multigrid.hpp"
#include "solve/stencil.hpp"

#include <QTest>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace marovin;
using problems::problem;
using solve::edge_kind;

namespace {

// Where two hierarchies first differ ("" when nowhere): sizes, flags and every array
// compared by their bits.
std::string first_difference(const solve::detail::hierarchy& a, const solve::detail::hierarchy& b)
{
    auto same = [](const auto& u, const auto& v) {
        return u.size() == v.size() &&
               (u.empty() || std::memcmp(u.data(), v.data(), u.size() * sizeof u[0]) == 0);
    };
    const solve::detail::fine_level &f = a.fine, &g = b.fine;
    if (f.nx != g.nx || f.ny != g.ny || f.unit != g.unit || f.by_column != g.by_column ||
        f.by_rows != g.by_rows)
        return "the grid's kind";
    if (std::memcmp(&f.face_scale, &g.face_scale, sizeof f.face_scale) != 0) return "face_scale";
    if (a.unknowns != b.unknowns) return "unknowns";
    if (!same(f.mask, g.mask)) return "mask";
    if (!same(f.runs, g.runs)) return "runs";
    if (!same(f.cx, g.cx) || !same(f.cy, g.cy)) return "face tables";
    if (!same(f.inv_d, g.inv_d)) return "inv_d";
    if (!same(f.column_x, g.column_x) || !same(f.column_y, g.column_y) ||
        !same(f.column_inv_d, g.column_inv_d))
        return "column faces";
    if (!same(f.row_x, g.row_x) || !same(f.row_y, g.row_y)) return "row factors";
    if (!same(f.s, g.s)) return "prolongation scales";
    if (a.coarse.size() != b.coarse.size() || a.transfers.size() != b.transfers.size())
        return "number of levels";
    for (std::size_t l = 0; l < a.coarse.size(); ++l) {
        const solve::detail::coarse_level &c = a.coarse[l], &d = b.coarse[l];
        if (c.nx != d.nx || c.ny != d.ny || !same(c.c, d.c) || !same(c.e, d.e) ||
            !same(c.n, d.n) || !same(c.ne, d.ne) || !same(c.se, d.se) || !same(c.inv_c, d.inv_c))
            return "coarse level " + std::to_string(l + 1);
        if (!same(a.transfers[l].w, b.transfers[l].w))
            return "weights to level " + std::to_string(l + 1);
    }
    if (a.direct != b.direct || a.cholesky.band != b.cholesky.band ||
        !same(a.cholesky.point, b.cholesky.point) || !same(a.cholesky.l, b.cholesky.l))
        return "coarsest solve";
    return "";
}

} // namespace

class TestHierarchy : public QObject {
    Q_OBJECT
  private slots:
    void same_hierarchy_on_any_number_of_threads_data();
    void same_hierarchy_on_any_number_of_threads();
};

// The set-up's passes over every level wide enough are cut into pieces of columns that the
// threads take (threshold 0: every level): 150 columns into 8 pieces on 2 threads and 9 on
// 3, the coarse levels into fewer. A piece that started its product's columns of weights
// from the wrong column, runs of free cells gathered out of order, a count or a smallest
// face lost at a seam, or a piece's early end of the search for faces alike in every column
// shows as another hierarchy. Cases: every face 1; dielectrics (face tables, scaled);
// faces given per column; face tables alike in every column (found so); the same tables
// with one column near the right edge not alike (a later piece's: not by column, however
// the pieces fall); open and mirror edges (the far ring, weights lumped towards fixed cells);
// mirror planes along rows (faces by column and row, found as those by column are).
// The solver set up on several threads also solves to the same bits. And the face tables
// hold the rule's faces, and every coarse level's product has the bits of its plain
// reading (galerkin_plainly()).
void TestHierarchy::same_hierarchy_on_any_number_of_threads_data()
{
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"unit", "dielectrics", "faces per column", "face tables by column",
                             "face tables, one column not alike", "open and mirror edges",
                             "mirror rows"})
        QTest::newRow(kind) << QString(kind);
}

void TestHierarchy::same_hierarchy_on_any_number_of_threads()
{
    QFETCH(QString, kind);
    problem p = problems::random_shapes(150, 131, 71);
    if (kind == "dielectrics" || kind == "open and mirror edges") problems::random_permittivity(p, 72);
    solve::geometry g = p.geometry();
    std::vector<double> column_x, column_y, table_x, table_y;
    for (int x = 0; x < p.width; ++x) {
        column_x.push_back(x + 1.0);
        column_y.push_back(x + 0.5);
    }
    if (kind == "faces per column") g.column_face_x = column_x.data(), g.column_face_y = column_y.data();
    if (kind.startsWith("face tables")) {
        for (int x = 0; x < p.width; ++x)
            for (int y = 0; y < p.height; ++y) {
                table_x.push_back(column_x[static_cast<std::size_t>(x)]);
                table_y.push_back(column_y[static_cast<std::size_t>(x)]);
            }
        if (kind.contains("not alike")) table_y[p.at(140, 60)] *= 3;
        g.face_x = table_x.data();
        g.face_y = table_y.data();
    }
    solve::extended_geometry x;
    std::vector<double> start = p.potential;
    if (kind == "open and mirror edges") {
        g.edges = {edge_kind::open, edge_kind::mirror, edge_kind::grounded, edge_kind::open};
        x = solve::extend(g);
        QVERIFY(!x.far_ring.empty());
        g = x.solver_geometry();
        QVERIFY(g.lump_towards_fixed);
        start.assign(x.cells(), 0.0);
        x.from_picture(p.potential.data(), start.data());
    }
    if (kind == "mirror rows") {
        g.edges = {edge_kind::grounded, edge_kind::mirror, edge_kind::mirror, edge_kind::mirror};
        x = solve::extend(g);
        g = x.solver_geometry();
        start.assign(x.cells(), 0.0);
        x.from_picture(p.potential.data(), start.data());
    }

    solve::detail::hierarchy one;
    solve::detail::build(one, g);
    QVERIFY(one.coarse.size() >= 3);
    QCOMPARE(one.fine.by_column,
             kind == "faces per column" || kind == "face tables by column");
    QCOMPARE(one.fine.by_rows, kind == "mirror rows");
    QCOMPARE(one.fine.unit, kind == "unit");
    // The face tables (or the faces by column and row) as the rule gives each face
    // (face_coefficient()), scaled.
    if (!one.fine.unit && !one.fine.by_column)
        for (int x = 0; x < g.width; ++x)
            for (int y = 0; y < g.height; ++y) {
                const std::size_t i = static_cast<std::size_t>(x) * g.height + y;
                for (const bool along_x : {true, false}) {
                    if (along_x ? x + 1 == g.width : y + 1 == g.height) continue;
                    const double rule = solve::face_coefficient(g, x, y, along_x) *
                                        one.fine.face_scale;
                    const auto k = static_cast<solve::detail::index>(i);
                    const double table = along_x ? one.fine.face_x(k) : one.fine.face_y(k);
                    if (std::memcmp(&rule, &table, sizeof rule) != 0)
                        QFAIL(("face at " + std::to_string(x) + ", " + std::to_string(y)).c_str());
                }
            }
    // The coarse levels' products as the plain reading forms them, bit for bit.
    for (std::size_t l = 1; l < one.coarse.size(); ++l) {
        solve::detail::hierarchy plain = one;
        plain.coarse[l] = solve::detail::galerkin_plainly(one, l);
        const std::string where = first_difference(one, plain);
        QVERIFY2(where.empty(), ("plain product: " + where).c_str());
    }
    std::vector<double> solved = start;
    QVERIFY(solve::multigrid_solver(g).solve(solved.data()).converged);
    for (const int threads : {2, 3, 1}) {
        solve::detail::hierarchy more;
        solve::detail::build(more, g, threads, 0);
        const QByteArray what = QByteArray::number(threads) + " threads: " +
                                QByteArray::fromStdString(first_difference(one, more));
        QVERIFY2(first_difference(one, more).empty(), what.constData());
        solve::options o;
        o.threads = threads;
        o.threaded_points = 0;
        std::vector<double> v = start;
        solve::multigrid_solver(g, o).solve(v.data());
        QVERIFY2(std::memcmp(v.data(), solved.data(), v.size() * sizeof v[0]) == 0, what.constData());
    }
}

QTEST_APPLESS_MAIN(TestHierarchy)
#include "test_hierarchy.moc"
