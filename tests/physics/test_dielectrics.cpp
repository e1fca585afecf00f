// SPDX-License-Identifier: MIT
// Dielectrics: the face-weighted sweep against a plain reference, and solved problems
// against their analytic answers: a slab in series and side by side between parallel
// plates, refraction of the field at a tilted interface, and the charge checks.
#include "physics/cells.hpp"
#include "physics/charges.hpp"
#include "physics/conductors.hpp"
#include "physics/field_components.hpp"
#include "solve/multigrid.hpp"
#include "solve/stencil.hpp"
#include "solve/weighted_sweep.hpp"

#include <QTest>
#include <cmath>
#include <random>
#include <vector>

using namespace marovin;

namespace {

// A W x H problem: potentials, fixed flags and permittivities, x * H + y.
struct problem {
    int w = 0, h = 0;
    std::vector<double> v;
    std::vector<char> fixed; // char, not bool: the solver reads a bool array
    std::vector<double> eps;
    problem(int width, int height)
        : w(width), h(height), v(std::size_t(width) * height, 0.0),
          fixed(std::size_t(width) * height, 0), eps(std::size_t(width) * height, 1.0)
    {
    }
    std::size_t at(int x, int y) const { return std::size_t(x) * h + y; }
    void electrode(int x0, int x1, int y0, int y1, double potential)
    {
        for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; ++y) {
                fixed[at(x, y)] = 1;
                v[at(x, y)] = potential;
            }
    }
    const bool* flags() const { return reinterpret_cast<const bool*>(fixed.data()); }
    solve::geometry geometry(bool with_eps = true) const
    {
        return {w, h, flags(), with_eps ? eps.data() : nullptr};
    }
    physics::cell_view view() const { return {w, h, v.data(), flags(), eps.data()}; }
    solve::report solved()
    {
        const solve::multigrid_solver solver(geometry());
        return solver.solve(v.data());
    }
};

// Plates 2 .. w - 3 wide at rows `top` (+100) and `top + gap + 1` (-100): `gap` free rows.
problem plates(int w, int h, int top, int gap)
{
    problem p(w, h);
    p.electrode(2, w - 3, top, top, 100);
    p.electrode(2, w - 3, top + gap + 1, top + gap + 1, -100);
    return p;
}

// The charge on the plate at row `row` between columns x0 and x1: the flux through its
// lower faces, with the face rule written out here.
double plate_charge(const problem& p, int row, int x0, int x1)
{
    double q = 0;
    for (int x = x0; x <= x1; ++x) {
        const double c = p.eps[p.at(x, row + 1)]; // a face to an electrode: the free cell's
        q += c * (p.v[p.at(x, row)] - p.v[p.at(x, row + 1)]);
    }
    return q;
}

} // namespace

class TestDielectrics : public QObject {
    Q_OBJECT
  private slots:
    void sweep_equals_the_plain_reference();
    void series_slab_data();
    void series_slab();
    void side_by_side_slab();
    void refraction_at_a_tilted_interface();
    void charges_balance_with_permittivities();
};

void TestDielectrics::sweep_equals_the_plain_reference()
{
    // Random permittivities 1..100, a few electrodes, random starting potentials.
    problem p(13, 11);
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> any(-100, 100), eps(1, 100);
    for (double& v : p.v)
        v = any(random);
    for (double& e : p.eps)
        e = eps(random);
    p.electrode(3, 4, 2, 6, 50);
    p.electrode(8, 8, 5, 5, -20);
    std::vector<double> expected = p.v;
    const auto c = [&](int xa, int ya, int xb, int yb) {
        const auto fixed = [&](int x, int y) {
            return x == 0 || y == 0 || x == p.w - 1 || y == p.h - 1 || p.fixed[p.at(x, y)];
        };
        const double a = p.eps[p.at(xa, ya)], b = p.eps[p.at(xb, yb)];
        if (fixed(xa, ya) != fixed(xb, yb)) return fixed(xa, ya) ? b : a;
        return 2 * a * b / (a + b);
    };
    for (int sweep = 0; sweep < 3; ++sweep) {
        for (int x = 1; x < p.w - 1; ++x)
            for (int y = 1; y < p.h - 1; ++y) {
                if (p.fixed[p.at(x, y)]) continue;
                const double cw = c(x, y, x - 1, y), ce = c(x, y, x + 1, y);
                const double cn = c(x, y, x, y - 1), cs = c(x, y, x, y + 1);
                expected[p.at(x, y)] =
                    (cw * expected[p.at(x - 1, y)] + cn * expected[p.at(x, y - 1)] +
                     ce * expected[p.at(x + 1, y)] + cs * expected[p.at(x, y + 1)]) /
                    (cw + cn + ce + cs);
            }
        const solve::face_coefficients f = solve::faces(p.geometry());
        solve::weighted_sweep(p.geometry(), f, p.v.data());
    }
    for (std::size_t i = 0; i < p.v.size(); ++i)
        QVERIFY2(std::fabs(p.v[i] - expected[i]) <= 1e-12 * 100, qPrintable(QString::number(i)));

    // Swept long enough, it reaches the solver's solution.
    problem solved = p;
    QVERIFY(solved.solved().converged);
    const solve::face_coefficients f = solve::faces(p.geometry());
    for (int sweep = 0; sweep < 3000; ++sweep)
        solve::weighted_sweep(p.geometry(), f, p.v.data());
    for (std::size_t i = 0; i < p.v.size(); ++i)
        QVERIFY(std::fabs(p.v[i] - solved.v[i]) <= 1e-9);
}

void TestDielectrics::series_slab_data()
{
    QTest::addColumn<double>("epsilon");
    QTest::addColumn<int>("slab_rows");
    QTest::newRow("eps 4, about half") << 4.0 << 19;
    QTest::newRow("eps 10, a quarter") << 10.0 << 9;
    QTest::newRow("eps 100, most") << 100.0 << 29;
}

void TestDielectrics::series_slab()
{
    // Plate centres 40 cells apart; the slab fills `slab_rows` rows below the top plate.
    // The interface lies on the face after the slab's last row, so the slab's share of
    // the gap (plate centre to plate centre) is f = (rows + 1/2) / 40. With eps 100 the
    // plates' ends reach far into the slab, so the plates are long.
    QFETCH(double, epsilon);
    QFETCH(int, slab_rows);
    constexpr int w = 400, h = 160, top = 60, gap = 39;
    problem empty = plates(w, h, top, gap);
    problem slab = empty;
    for (int x = 2; x <= w - 3; ++x) // as wide as the plates
        for (int y = top + 1; y <= top + slab_rows; ++y)
            slab.eps[slab.at(x, y)] = epsilon;
    const solve::report empty_report = empty.solved();
    const solve::report slab_report = slab.solved();
    QVERIFY(empty_report.converged && slab_report.converged);
    // Galerkin coarse operators keep the iterations with a jump of 100.
    QVERIFY2(slab_report.iterations <= 2 * empty_report.iterations + 5,
             qPrintable(QString("%1 against %2").arg(slab_report.iterations)
                            .arg(empty_report.iterations)));

    const double f = (slab_rows + 0.5) / (gap + 1);
    const double expected = 1 / ((1 - f) + f / epsilon);
    // A central stretch, 178 cells from either plate end.
    const double ratio = plate_charge(slab, top, 180, 220) / plate_charge(empty, top, 180, 220);
    QVERIFY2(std::fabs(ratio / expected - 1) < 0.005,
             qPrintable(QString("ratio %1, expected %2").arg(ratio).arg(expected)));
}

void TestDielectrics::side_by_side_slab()
{
    // The left half of the gap is a dielectric of 5 from plate to plate: both halves see the
    // field V / g (200 over 40 cells), the dielectric half carries 5 times the charge.
    constexpr int w = 300, h = 160, top = 60, gap = 39;
    problem p = plates(w, h, top, gap);
    for (int x = 1; x < w / 2; ++x)
        for (int y = top + 1; y <= top + gap; ++y)
            p.eps[p.at(x, y)] = 5;
    QVERIFY(p.solved().converged);
    const physics::field_components e = physics::electric_field(p.view());
    for (const int x : {90, 210}) {
        for (int y = top + 5; y <= top + gap - 5; y += 5) {
            QVERIFY2(std::fabs(e.y_at(x, y) / (200.0 / (gap + 1)) - 1) < 0.005,
                     qPrintable(QString("E at %1, %2 is %3").arg(x).arg(y).arg(e.y_at(x, y))));
        }
    }
    const double charge_ratio = plate_charge(p, top, 80, 100) / plate_charge(p, top, 200, 220);
    QVERIFY2(std::fabs(charge_ratio / 5 - 1) < 0.005, qPrintable(QString::number(charge_ratio)));
}

void TestDielectrics::refraction_at_a_tilted_interface()
{
    // A uniform field E1 on the side x + 2 y < c with eps1 = 1; the other side eps2 = 6.
    // Across the interface the tangential E and the normal D are continuous, so the exact
    // potential is piecewise linear; it is put on the border ring, and the solution inside
    // must show the refraction tan(theta1) / tan(theta2) = eps1 / eps2.
    constexpr int n = 161;
    constexpr double eps2 = 6;
    const double nx = 1 / std::sqrt(5.0), ny = 2 / std::sqrt(5.0); // unit normal, into side 2
    const double c = 0.5 * (n - 1) * (1 + 2);
    const double e1x = 0.3, e1y = 0.8; // per cell
    const double e1n = e1x * nx + e1y * ny, e1t = -e1x * ny + e1y * nx;
    const double e2n = e1n / eps2;
    const double e2x = e2n * nx - e1t * ny, e2y = e2n * ny + e1t * nx;
    // Signed distance of a cell centre from the interface, positive on side 2.
    const auto distance = [&](double x, double y) { return (x + 2 * y - c) / std::sqrt(5.0); };
    const auto exact = [&](double x, double y) {
        const double d = distance(x, y);
        // V = -E . r on each side, continuous on the interface.
        const double px = x - d * nx, py = y - d * ny; // foot on the interface
        return -(e1x * px + e1y * py) - d * (d < 0 ? e1n : e2n);
    };
    problem p(n, n);
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            // The interface runs through the faces: a cell belongs to side 2 by its centre.
            if (distance(x, y) > 0) p.eps[p.at(x, y)] = eps2;
            if (x == 0 || y == 0 || x == n - 1 || y == n - 1) p.v[p.at(x, y)] = exact(x, y);
        }
    QVERIFY(p.solved().converged);
    const physics::field_components e = physics::electric_field(p.view());
    // The mean field over a patch 12 to 30 cells from the interface on each side.
    const auto mean_field = [&](int side) {
        double sx = 0, sy = 0;
        int count = 0;
        for (int x = 40; x < n - 40; ++x)
            for (int y = 40; y < n - 40; ++y) {
                const double d = distance(x, y) * side;
                if (d < 12 || d > 30) continue;
                sx += e.x_at(x, y);
                sy += e.y_at(x, y);
                ++count;
            }
        return std::pair{sx / count, sy / count};
    };
    const auto [ax, ay] = mean_field(-1);
    const auto [bx, by] = mean_field(1);
    const double tan1 = std::fabs((-ax * ny + ay * nx) / (ax * nx + ay * ny));
    const double tan2 = std::fabs((-bx * ny + by * nx) / (bx * nx + by * ny));
    QVERIFY2(std::fabs((tan1 / tan2) / (1 / eps2) - 1) < 0.02,
             qPrintable(QString("tan ratio %1, expected %2").arg(tan1 / tan2).arg(1 / eps2)));
    // And the fields themselves.
    QVERIFY2(std::hypot(bx - e2x, by - e2y) < 0.02 * std::hypot(e2x, e2y),
             qPrintable(QString("E2 (%1, %2), expected (%3, %4)").arg(bx).arg(by).arg(e2x).arg(e2y)));
}

void TestDielectrics::charges_balance_with_permittivities()
{
    // A strip over a substrate of 4.4 on a ground plane, in a grounded box.
    problem p(120, 80);
    p.electrode(1, 118, 60, 60, 0);
    for (int x = 1; x < 119; ++x)
        for (int y = 50; y < 60; ++y)
            p.eps[p.at(x, y)] = 4.4;
    p.electrode(50, 69, 49, 49, 100);
    QVERIFY(p.solved().converged);
    const physics::conductor_map map = physics::find_conductors(p.view());
    const physics::charge_report r = physics::check_charges(p.view(), map, 1e-9);
    QVERIFY2(r.failures.empty(), r.failures.empty() ? "" : r.failures.front().c_str());
    QVERIFY(r.largest > 0);
    // The charges do see the permittivity: without it the strip's charge is smaller.
    const std::vector<double> plain = physics::conductor_charges(
        physics::cell_view{p.w, p.h, p.v.data(), p.flags(), nullptr}, map);
    QVERIFY(r.charges[1] > 1.5 * plain[1]);
}

QTEST_APPLESS_MAIN(TestDielectrics)
#include "test_dielectrics.moc"
