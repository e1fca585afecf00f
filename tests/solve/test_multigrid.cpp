// SPDX-License-Identifier: MIT
// The multigrid-preconditioned solver against an independent sparse direct solve, against
// analytic solutions, and for what its report promises.
#include "eigen_oracle.hpp"
#include "problems.hpp"
#include "solve/edges.hpp"
#include "solve/multigrid.hpp"
#include "solve/stencil.hpp"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using namespace marovin;
using problems::largest_difference;
using problems::problem;
using solve::edge_kind;

namespace {

// The solver's options with a tolerance and an iteration limit, and no progress report.
solve::options stopping(double tolerance, int max_iterations)
{
    solve::options o;
    o.tolerance = tolerance;
    o.max_iterations = max_iterations;
    return o;
}

// ---- Fixtures: geometries the coarsening must get right ----

// Electrode lines one cell thick, each with a one-cell gap, at odd and even columns and
// rows, so that slits fall on and between the coarse grid's lines.
problem slits(int w, int h)
{
    problem p(w, h);
    const double volts[] = {100, -100, 50, -20};
    int k = 0;
    for (int x : {w / 4, w / 2 + 1, 3 * w / 4}) {
        for (int y = 1; y < h - 1; ++y)
            if (y != h / 3 + k) p.set(x, y, volts[k % 4]);
        ++k;
    }
    for (int x = 1; x < w - 1; ++x)
        if (x != w / 5) p.set(x, h / 2, volts[3]);
    p.random_start(5);
    return p;
}

// Square frames enclosing free regions, with an electrode inside the innermost.
problem enclosed(int w, int h)
{
    problem p(w, h);
    auto frame = [&](int x0, int y0, int x1, int y1, double v) {
        for (int x = x0; x <= x1; ++x)
            p.set(x, y0, v), p.set(x, y1, v);
        for (int y = y0; y <= y1; ++y)
            p.set(x0, y, v), p.set(x1, y, v);
    };
    frame(w / 6, h / 6, w - 1 - w / 6, h - 1 - h / 6, 200);
    frame(w / 3, h / 3, w - 1 - w / 3, h - 1 - h / 3, -80);
    p.set(w / 2, h / 2, 30);
    p.random_start(6);
    return p;
}

// Everything electrode (at several potentials) but one-cell-wide channels: straight ones
// on odd and even columns and rows, and a staircase.
problem channels(int w, int h)
{
    problem p(w, h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            p.set(x, y, (x * 7 + y * 3) % 5 * 40.0 - 80);
    auto open = [&](int x, int y) {
        if (x > 0 && y > 0 && x < w - 1 && y < h - 1) p.fixed[p.at(x, y)] = false;
    };
    for (int y = 1; y < h - 1; ++y)
        open(5, y), open(10, y);
    for (int x = 1; x < w - 1; ++x)
        open(x, 7), open(x, 12);
    for (int s = 0; s < std::min(w, h); ++s)
        open(20 + s, 20 + s), open(21 + s, 20 + s);
    p.random_start(7);
    return p;
}

// Electrodes on every cell with both coordinates even: no coarse point is free.
problem lattice(int w, int h)
{
    problem p(w, h);
    for (int x = 0; x < w; x += 2)
        for (int y = 0; y < h; y += 2)
            p.set(x, y, (x + y) % 3 * 100.0 - 100);
    p.random_start(8);
    return p;
}

// No electrode: the border alone, at random potentials.
problem all_free(int w, int h)
{
    problem p(w, h);
    std::mt19937_64 random(9);
    std::uniform_real_distribution<double> volts(-255, 255);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            if (p.border(x, y)) p.potential[p.at(x, y)] = volts(random);
    p.random_start(10);
    return p;
}

problem all_electrode(int w, int h)
{
    problem p = problems::random_shapes(w, h, 11);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            p.fixed[p.at(x, y)] = true;
    return p;
}

problem with_permittivity(problem p, std::uint64_t seed)
{
    problems::random_permittivity(p, seed);
    return p;
}

// Stripes two cells wide of permittivity 1 and 100, across the field lines. (One cell wide,
// they make every other column strongly anisotropic, which point smoothing handles
// slowly: about 70 iterations; docs/solver.md.)
problem thin_layers(int w, int h)
{
    problem p = problems::random_shapes(w, h, 12, 0.15);
    p.permittivity.assign(p.cells(), 1.0);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            p.permittivity[p.at(x, y)] = x / 2 % 2 ? 100.0 : 1.0;
    return p;
}

struct fixture {
    const char* name;
    std::function<problem()> make;
};

const std::vector<fixture>& fixtures()
{
    static const std::vector<fixture> all{
        {"random shapes 200 x 200", [] { return problems::random_shapes(200, 200, 1); }},
        {"random shapes 61 x 47", [] { return problems::random_shapes(61, 47, 2); }},
        {"random shapes 256 x 33", [] { return problems::random_shapes(256, 33, 3); }},
        {"random shapes 7 x 300", [] { return problems::random_shapes(7, 300, 4, 0.1); }},
        {"slits 120 x 90", [] { return slits(120, 90); }},
        {"slits 121 x 91", [] { return slits(121, 91); }},
        {"isolated free cells", [] { return problems::scattered(101, 100, 13, 0.75); }},
        {"10 % scattered electrodes", [] { return problems::scattered(150, 149, 14, 0.1); }},
        {"free regions enclosed by electrodes", [] { return enclosed(99, 120); }},
        {"one-cell channels", [] { return channels(80, 64); }},
        {"no free coarse point", [] { return lattice(64, 51); }},
        {"all free 128 x 64", [] { return all_free(128, 64); }},
        {"all free 2 x 9", [] { return all_free(2, 9); }},
        {"all free 3 x 40", [] { return all_free(3, 40); }},
        {"all free 40 x 3", [] { return all_free(40, 3); }},
        {"all free 4 x 4", [] { return all_free(4, 4); }},
        {"all free 5 x 6", [] { return all_free(5, 6); }},
        {"all free 1 x 1", [] { return all_free(1, 1); }},
        {"all electrode", [] { return all_electrode(30, 20); }},
        {"permittivities 1 to 100, shapes 160 x 150",
         [] { return with_permittivity(problems::random_shapes(160, 150, 15), 16); }},
        {"permittivities 1 to 100, slits", [] { return with_permittivity(slits(90, 77), 17); }},
        {"permittivities 1 to 100, channels",
         [] { return with_permittivity(channels(48, 40), 18); }},
        {"permittivity stripes 1 and 100", [] { return thin_layers(100, 80); }},
    };
    return all;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Largest |V - exact| over the free cells.
double largest_error(const problem& p, const std::function<double(int, int)>& exact)
{
    double e = 0;
    for (int x = 0; x < p.width; ++x)
        for (int y = 0; y < p.height; ++y)
            if (!p.is_fixed(x, y)) e = std::max(e, std::abs(p.potential[p.at(x, y)] - exact(x, y)));
    return e;
}

// The bordered system of a grid with a floating ring, assembled here from the face arrays:
// the free cells' equations with the ring's potential one more unknown (the last), and the
// ring's row sum over its faces to free cells of c (phi - V) = charge, solved by Eigen.
// Returns every free cell's potential (fixed cells as given) and the ring's last.
std::vector<double> bordered_direct(const solve::extended_geometry& x, const std::vector<double>& v,
                                    double charge)
{
    const std::size_t n = x.cells(), h = static_cast<std::size_t>(x.height);
    std::vector<char> ring(n, 0);
    for (const std::size_t i : x.far_ring)
        ring[i] = 1;
    std::vector<long> number(n, -1);
    long unknowns = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!x.fixed[i]) number[i] = unknowns++;
    const long phi = unknowns++;
    oracle::sparse_system a;
    a.size = unknowns;
    a.right_side.assign(std::size_t(unknowns), 0.0);
    a.right_side[std::size_t(phi)] = charge;
    auto couple = [&](std::size_t i, std::size_t j, double c) { // i free
        if (!(c > 0)) return;
        const long row = number[i];
        a.entries.push_back({row, row, c});
        if (number[j] >= 0) {
            a.entries.push_back({row, number[j], -c});
        } else if (ring[j]) {
            a.entries.push_back({row, phi, -c});
            a.entries.push_back({phi, row, -c});
            a.entries.push_back({phi, phi, c});
        } else {
            a.right_side[std::size_t(row)] += c * v[j];
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (number[i] < 0) continue;
        const std::size_t cx = i / h, cy = i % h;
        if (cx > 0) couple(i, i - h, x.face_x[i - h]);
        if (cx + 1 < std::size_t(x.width)) couple(i, i + h, x.face_x[i]);
        if (cy > 0) couple(i, i - 1, x.face_y[i - 1]);
        if (cy + 1 < h) couple(i, i + 1, x.face_y[i]);
    }
    const std::vector<double> u = oracle::solve_symmetric(a, 2);
    std::vector<double> out = v;
    for (std::size_t i = 0; i < n; ++i)
        if (number[i] >= 0 || ring[i]) out[i] = u[std::size_t(ring[i] ? phi : number[i])];
    out.push_back(u[std::size_t(phi)]);
    return out;
}

} // namespace

class TestMultigrid : public QObject {
    Q_OBJECT
  private slots:
    void agrees_with_the_sparse_direct_solve_data();
    void agrees_with_the_sparse_direct_solve();
    void linear_frame_is_reproduced_data();
    void linear_frame_is_reproduced();
    void concentric_circles_converge_to_first_order();
    void re_entrant_corner_converges_as_h_to_two_thirds();
    void iterations_do_not_grow_with_the_grid_data();
    void iterations_do_not_grow_with_the_grid();
    void same_bits_every_time();
    void same_bits_on_any_number_of_threads_data();
    void same_bits_on_any_number_of_threads();
    void potentials_scale_by_powers_of_two_bit_for_bit();
    void fixed_cells_keep_their_bits();
    void tolerance_below_the_floor_stops_at_the_floor();
    void coarse_tolerance_stops_early_and_says_how_far();
    void out_of_iterations_is_reported();
    void stop_ends_the_solve_between_iterations();
    void bad_input_is_refused();
    void floating_ring_agrees_with_the_bordered_direct_solve_data();
    void floating_ring_agrees_with_the_bordered_direct_solve();
    void floating_ring_undetermined_and_bad_input();
};

void TestMultigrid::agrees_with_the_sparse_direct_solve_data()
{
    QTest::addColumn<int>("which");
    for (std::size_t i = 0; i < fixtures().size(); ++i)
        QTest::newRow(fixtures()[i].name) << static_cast<int>(i);
}

// Within 1e-12 of the largest potential of the (refined) direct solution; the report's
// error estimate at least the error found and not absurdly more; its residual the one the
// stencil gives for the returned potentials.
void TestMultigrid::agrees_with_the_sparse_direct_solve()
{
    QFETCH(int, which);
    problem p = fixtures()[which].make();
    const solve::geometry g = p.geometry();
    const std::vector<double> exact = oracle::solution(g, p.potential.data());
    const solve::multigrid_solver solver(g);
    const solve::report r = solver.solve(p.potential.data());

    const double scale = p.scale();
    const double error = largest_difference(p.potential, exact);
    QVERIFY(r.converged);
    QVERIFY2(error <= 1e-12 * scale, qPrintable(QString("error %1").arg(error)));
    QVERIFY(r.iterations <= 25);
    QVERIFY2(r.estimated_error >= error,
             qPrintable(QString("estimate %1 < error %2").arg(r.estimated_error).arg(error)));
    QVERIFY2(r.estimated_error <= 1000 * std::max(error, 1e-14 * scale),
             qPrintable(QString("estimate %1, error %2").arg(r.estimated_error).arg(error)));
    QVERIFY(r.estimated_error <= 1e-12 * scale);
    QCOMPARE(r.residual, solve::largest_residual(g, p.potential.data()));
    QCOMPARE(r.relative_residual, r.residual / scale);
}

void TestMultigrid::linear_frame_is_reproduced_data()
{
    QTest::addColumn<bool>("permittivity");
    QTest::newRow("no permittivity") << false;
    // Permittivity varying across x only: the field of V = y runs along y, every face along
    // y in a column carries the same flux, so V = y remains the exact solution.
    QTest::newRow("permittivity columns 1 to 100") << true;
}

// Electrodes at V = y on the frame just inside the border (and the border itself): the
// discrete solution is V = y exactly, whatever the grid's size.
void TestMultigrid::linear_frame_is_reproduced()
{
    QFETCH(bool, permittivity);
    problem p(90, 131);
    for (int x = 0; x < p.width; ++x)
        for (int y = 0; y < p.height; ++y) {
            if (x == 1 || y == 1 || x == p.width - 2 || y == p.height - 2) p.set(x, y, y);
            if (p.border(x, y)) p.potential[p.at(x, y)] = y;
        }
    p.random_start(20, 500);
    if (permittivity) {
        p.permittivity.assign(p.cells(), 1.0);
        for (int x = 0; x < p.width; ++x)
            for (int y = 0; y < p.height; ++y)
                p.permittivity[p.at(x, y)] = 1 + (x * 37 % 100);
    }
    const solve::multigrid_solver solver(p.geometry());
    const solve::report r = solver.solve(p.potential.data());
    QVERIFY(r.converged);
    QVERIFY(largest_error(p, [](int, int y) { return y; }) <= 1e-12 * p.scale());
}

// Coaxial circles of radii a = 0.1 n and b = 0.45 n drawn as pixels: the potential
// V0 ln(b/r) / ln(b/a) is met to about 2 % of V0 at 200 x 200, and the staircase
// boundary's error halves as the grid doubles.
void TestMultigrid::concentric_circles_converge_to_first_order()
{
    const double v0 = 100;
    std::vector<double> errors;
    for (int n : {100, 200, 400}) {
        const double a = 0.1 * n, b = 0.45 * n, c = (n - 1) / 2.0;
        problem p = problems::concentric(n, a, b, v0);
        const solve::multigrid_solver solver(p.geometry());
        QVERIFY(solver.solve(p.potential.data()).converged);
        errors.push_back(largest_error(p,
                                       [&](int x, int y) {
                                           return v0 * std::log(b / std::hypot(x - c, y - c)) /
                                                  std::log(b / a);
                                       }) /
                         v0);
    }
    QVERIFY2(errors[1] > 0.01 && errors[1] < 0.03, qPrintable(QString::number(errors[1])));
    for (int k : {0, 1}) {
        const double ratio = errors[k] / errors[k + 1];
        QVERIFY2(ratio > 1.5 && ratio < 2.5, qPrintable(QString::number(ratio)));
    }
}

// An L-shaped domain on [-1, 1]^2 without the quadrant x > 0, y < 0, with the border at
// u = r^(2/3) sin(2 theta / 3): the corner's singularity holds the largest error to order
// h^(2/3), a ratio of 2^(2/3) = 1.59 per doubling (first order would give 2).
void TestMultigrid::re_entrant_corner_converges_as_h_to_two_thirds()
{
    auto u = [](double x, double y) {
        double theta = std::atan2(y, x);
        if (theta < 0) theta += 2 * std::numbers::pi;
        return std::pow(std::hypot(x, y), 2.0 / 3) * std::sin(2 * theta / 3);
    };
    std::vector<double> errors;
    for (int n : {51, 101, 201}) {
        const double c = (n - 1) / 2.0;
        problem p(n, n);
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y) {
                const double px = (x - c) / c, py = (y - c) / c;
                if (px >= 0 && py <= 0)
                    p.set(x, y, 0);
                else if (p.border(x, y))
                    p.potential[p.at(x, y)] = u(px, py);
            }
        const solve::multigrid_solver solver(p.geometry());
        QVERIFY(solver.solve(p.potential.data()).converged);
        errors.push_back(
            largest_error(p, [&](int x, int y) { return u((x - c) / c, (y - c) / c); }));
    }
    for (int k : {0, 1}) {
        const double ratio = errors[k] / errors[k + 1];
        QVERIFY2(ratio > 1.4 && ratio < 1.8, qPrintable(QString::number(ratio)));
    }
}

void TestMultigrid::iterations_do_not_grow_with_the_grid_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("random shapes") << 0;
    QTest::newRow("concentric circles") << 1;
    QTest::newRow("random shapes with permittivities") << 2;
}

// 50, 100, 200 and 400 cells a side take the same number of iterations give or take a few.
void TestMultigrid::iterations_do_not_grow_with_the_grid()
{
    QFETCH(int, kind);
    std::vector<int> iterations;
    for (int n : {50, 100, 200, 400}) {
        problem p = kind == 1 ? problems::concentric(n, 0.1 * n, 0.45 * n, 255)
                              : problems::random_shapes(n, n, 30);
        if (kind == 2) problems::random_permittivity(p, 31);
        const solve::multigrid_solver solver(p.geometry());
        const solve::report r = solver.solve(p.potential.data());
        QVERIFY(r.converged);
        iterations.push_back(r.iterations);
    }
    const auto [fewest, most] = std::minmax_element(iterations.begin(), iterations.end());
    QVERIFY2(*most - *fewest <= 3 && *most <= 20, qPrintable(QString("%1 %2 %3 %4")
                                                                 .arg(iterations[0])
                                                                 .arg(iterations[1])
                                                                 .arg(iterations[2])
                                                                 .arg(iterations[3])));
}

// The same input gives the same bits: again on one solver, on a second solver, and from
// two threads at once on one solver. Permittivity 1 everywhere gives the bits of none.
void TestMultigrid::same_bits_every_time()
{
    problem p = with_permittivity(problems::random_shapes(150, 131, 40), 41);
    const std::vector<double> start = p.potential;
    const solve::multigrid_solver solver(p.geometry());
    std::vector<double> first = start, second = start, third = start, fourth = start;
    solver.solve(first.data());
    solver.solve(second.data());
    solve::multigrid_solver(p.geometry()).solve(third.data());
    std::thread other([&] { solver.solve(fourth.data()); });
    std::vector<double> fifth = start;
    solver.solve(fifth.data());
    other.join();
    QVERIFY(same_bits(first, second));
    QVERIFY(same_bits(first, third));
    QVERIFY(same_bits(first, fourth));
    QVERIFY(same_bits(first, fifth));

    p.permittivity.clear();
    std::vector<double> none = start, ones = start;
    solve::multigrid_solver(p.geometry()).solve(none.data());
    p.permittivity.assign(p.cells(), 1.0);
    solve::multigrid_solver(p.geometry()).solve(ones.data());
    QVERIFY(same_bits(none, ones));
}

// Every pass over a level large enough is split among the solve's threads; the potentials
// and the whole report keep their bits for 1, 2 and 3 threads. With no threshold every
// level wide enough is split (150 columns among 3 threads, 75 among 3, 38 between 2), and
// the seams between the strips fall on odd and even columns. A strip that read a column
// its neighbour had not finished, a coarse column restricted twice or not at all, or a
// dot product added in another order shows here. With dielectrics, with a source term,
// with faces given per column (a body of revolution's), and with open and mirror edges
// solved with the far ring floating.
void TestMultigrid::same_bits_on_any_number_of_threads_data()
{
    QTest::addColumn<bool>("dielectric");
    QTest::addColumn<bool>("source");
    QTest::addColumn<bool>("edges");
    QTest::addColumn<bool>("by_column");
    QTest::newRow("grounded box") << false << false << false << false;
    QTest::newRow("dielectrics") << true << false << false << false;
    QTest::newRow("a source term") << false << true << false << false;
    QTest::newRow("faces per column") << false << false << false << true;
    QTest::newRow("open and mirror edges, dielectrics") << true << false << true << false;
}

void TestMultigrid::same_bits_on_any_number_of_threads()
{
    QFETCH(bool, dielectric);
    QFETCH(bool, source);
    QFETCH(bool, edges);
    QFETCH(bool, by_column);
    problem p = problems::random_shapes(edges ? 120 : 150, edges ? 97 : 131, 61);
    if (dielectric) p = with_permittivity(std::move(p), 62);
    solve::geometry g = p.geometry();
    std::vector<double> column_x, column_y; // 2 pi r at the faces between columns, and at
                                            // the columns' centres, in units of 2 pi
    for (int x = 0; by_column && x < p.width; ++x) {
        column_x.push_back(x + 1.0);
        column_y.push_back(x + 0.5);
    }
    if (by_column) g.column_face_x = column_x.data(), g.column_face_y = column_y.data();
    solve::extended_geometry x;
    std::vector<double> start = p.potential, s;
    if (edges) {
        g.edges = {edge_kind::open, edge_kind::mirror, edge_kind::grounded, edge_kind::open};
        x = solve::extend(g);
        QVERIFY(x.width >= 150 && !x.far_ring.empty());
        g = x.solver_geometry();
        start.assign(x.cells(), 0.0);
        x.from_picture(p.potential.data(), start.data());
    }
    if (source) {
        std::mt19937_64 random(63);
        std::uniform_real_distribution<double> u(-3, 3);
        for (std::size_t i = 0; i < start.size(); ++i)
            s.push_back(u(random));
    }
    const solve::multigrid_solver solver(g);
    struct result {
        std::vector<double> v;
        double far = 0.5;
        solve::report r;
    };
    auto run = [&](int threads) {
        solve::options o;
        o.threads = threads;
        o.threaded_points = 0;
        result out;
        out.v = start;
        if (edges)
            out.r = solver.solve_floating(out.v.data(), x.far_ring, 0, &out.far, o);
        else
            out.r = solver.solve(out.v.data(), s.empty() ? nullptr : s.data(), o);
        return out;
    };
    const result one = run(1);
    QVERIFY(one.r.converged);
    QVERIFY(one.r.iterations >= 5);
    for (int threads : {2, 3, 2}) {
        const result more = run(threads);
        const QByteArray what = QByteArray::number(threads) + " threads";
        QVERIFY2(same_bits(one.v, more.v), what.constData());
        QVERIFY2(std::memcmp(&one.far, &more.far, sizeof one.far) == 0, what.constData());
        QCOMPARE(more.r.iterations, one.r.iterations);
        QVERIFY2(std::memcmp(&one.r.estimated_error, &more.r.estimated_error, 8) == 0,
                 what.constData());
        QVERIFY2(std::memcmp(&one.r.residual, &more.r.residual, 8) == 0, what.constData());
        QVERIFY2(std::memcmp(&one.r.attainable_error, &more.r.attainable_error, 8) == 0,
                 what.constData());
    }
}

// Potentials and permittivities far outside a float's range (1e38) either way: the V-cycle
// works in floats on the residual and the faces scaled by powers of two, so scaling every
// potential by 2^k scales the solution by 2^k bit for bit, and scaling every permittivity
// leaves it as it was, in as many iterations. Without those scalings the cycle's floats
// would overflow at 2^400 and lose every digit at 2^-400.
void TestMultigrid::potentials_scale_by_powers_of_two_bit_for_bit()
{
    for (bool dielectric : {false, true}) {
        auto make = [dielectric] {
            problem p = problems::random_shapes(90, 77, 45);
            if (dielectric) return with_permittivity(std::move(p), 46);
            return p;
        };
        const problem p = make();
        const solve::multigrid_solver solver(p.geometry());
        std::vector<double> base = p.potential;
        const solve::report r = solver.solve(base.data());
        QVERIFY(r.converged);
        for (int k : {-400, -60, 60, 400}) {
            std::vector<double> scaled = p.potential;
            for (double& v : scaled)
                v = std::ldexp(v, k);
            const solve::report s = solver.solve(scaled.data());
            QVERIFY(s.converged);
            QCOMPARE(s.iterations, r.iterations);
            for (double& v : scaled)
                v = std::ldexp(v, -k);
            QVERIFY2(same_bits(scaled, base), qPrintable(QString("potentials 2^%1").arg(k)));
            if (!dielectric) continue;
            problem q = make();
            for (double& eps : q.permittivity)
                eps = std::ldexp(eps, k);
            std::vector<double> same = p.potential;
            const solve::report t = solve::multigrid_solver(q.geometry()).solve(same.data());
            QVERIFY(t.converged);
            QCOMPARE(t.iterations, r.iterations);
            QVERIFY2(same_bits(same, base), qPrintable(QString("permittivities 2^%1").arg(k)));
        }
    }
}

// Electrodes and the border come back bit for bit, -0.0 and the largest potentials too,
// whatever flags the border carries.
void TestMultigrid::fixed_cells_keep_their_bits()
{
    problem p = problems::random_shapes(77, 64, 50);
    std::mt19937_64 random(51);
    const double odd_values[] = {-0.0, 0.0, 1e-300, -1e-300, 255, -255, 1e6};
    for (int x = 0; x < p.width; ++x)
        for (int y = 0; y < p.height; ++y)
            if (p.is_fixed(x, y)) p.potential[p.at(x, y)] = odd_values[random() % 7];
    for (int y = 0; y < p.height; y += 2)
        p.fixed[p.at(0, y)] = true; // flags on the border change nothing
    const std::vector<double> before = p.potential;
    const solve::multigrid_solver solver(p.geometry());
    QVERIFY(solver.solve(p.potential.data()).converged);
    for (int x = 0; x < p.width; ++x)
        for (int y = 0; y < p.height; ++y)
            if (p.is_fixed(x, y))
                QVERIFY(std::memcmp(&p.potential[p.at(x, y)], &before[p.at(x, y)], 8) == 0);
}

// A tolerance of 0 cannot be met: the solve stops where rounding stops it, says so, and
// is as close to the exact solution as its estimate says.
void TestMultigrid::tolerance_below_the_floor_stops_at_the_floor()
{
    problem p = problems::random_shapes(120, 120, 60);
    const std::vector<double> exact = oracle::solution(p.geometry(), p.potential.data());
    const solve::multigrid_solver solver(p.geometry());
    const solve::report r = solver.solve(p.potential.data(), stopping(0.0, 500));
    QVERIFY(r.converged);
    QVERIFY(r.tolerance_below_floor);
    QVERIFY(r.iterations < 40);
    QVERIFY(r.attainable_error > 0 && r.attainable_error < 1e-13 * p.scale());
    QVERIFY(largest_difference(p.potential, exact) <= r.estimated_error);
    QVERIFY(r.relative_residual < 1e-14);
}

// A coarse tolerance stops after fewer iterations, with an honest estimate above the
// error that remains.
void TestMultigrid::coarse_tolerance_stops_early_and_says_how_far()
{
    problem p = problems::random_shapes(160, 100, 70);
    const std::vector<double> exact = oracle::solution(p.geometry(), p.potential.data());
    const solve::multigrid_solver solver(p.geometry());
    std::vector<double> fine = p.potential;
    const solve::report tight = solver.solve(fine.data());
    const solve::report loose = solver.solve(p.potential.data(), stopping(1e-5, 200));
    QVERIFY(loose.converged && !loose.tolerance_below_floor);
    QVERIFY(loose.iterations < tight.iterations - 3);
    const double error = largest_difference(p.potential, exact);
    QVERIFY(error <= loose.estimated_error);
    QVERIFY(loose.estimated_error <= 1e-5 * p.scale());
    QVERIFY(loose.estimated_error <= 1000 * error);
}

void TestMultigrid::out_of_iterations_is_reported()
{
    problem p = problems::random_shapes(100, 100, 80);
    const solve::multigrid_solver solver(p.geometry());
    const solve::report r = solver.solve(p.potential.data(), stopping(1e-12, 2));
    QVERIFY(!r.converged);
    QCOMPARE(r.iterations, 2);
    QCOMPARE(r.residual, solve::largest_residual(p.geometry(), p.potential.data()));
    QVERIFY(r.estimated_error > 1e-12 * p.scale());
}

// Asked to stop after its third iteration, the solve ends there: the potentials are those
// that three iterations give, and the report says it stopped unconverged.
void TestMultigrid::stop_ends_the_solve_between_iterations()
{
    problem p = problems::random_shapes(100, 100, 80);
    const solve::multigrid_solver solver(p.geometry());
    std::vector<double> limited = p.potential;
    const solve::report three = solver.solve(limited.data(), stopping(1e-12, 3));
    QVERIFY(!three.stopped);

    int asked = 0;
    solve::options o;
    o.stop = [&asked] { return ++asked == 3; };
    const solve::report r = solver.solve(p.potential.data(), o);
    QVERIFY(r.stopped);
    QVERIFY(!r.converged);
    QCOMPARE(asked, 3);
    QCOMPARE(r.iterations, 3);
    QCOMPARE(r.residual, solve::largest_residual(p.geometry(), p.potential.data()));
    QVERIFY(std::memcmp(p.potential.data(), limited.data(), limited.size() * sizeof(double)) == 0);
}

void TestMultigrid::bad_input_is_refused()
{
    problem p = problems::random_shapes(20, 20, 90);
    const solve::multigrid_solver solver(p.geometry());
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        for (bool on_electrode : {false, true}) {
            std::vector<double> v = p.potential;
            v[p.at(0, 7)] = on_electrode ? bad : v[p.at(0, 7)];
            v[p.at(5, 5)] = on_electrode ? v[p.at(5, 5)] : bad;
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, solver.solve(v.data()));
        }
    }
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, solver.solve(nullptr));
    std::vector<double> v = p.potential;
    QVERIFY_THROWS_EXCEPTION(
        std::invalid_argument,
        solver.solve(v.data(), stopping(std::numeric_limits<double>::quiet_NaN(), 10)));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             solve::multigrid_solver(solve::geometry{-1, 5, nullptr, nullptr}));
}

// A floating ring (the far ring of open edges): the bordered solve against the bordered
// system solved directly, uncharged and charged, with a dielectric, from a poor guess.
void TestMultigrid::floating_ring_agrees_with_the_bordered_direct_solve_data()
{
    QTest::addColumn<double>("charge");
    QTest::addColumn<bool>("dielectric");
    QTest::addColumn<bool>("mirror");
    QTest::newRow("uncharged") << 0.0 << false << false;
    QTest::newRow("charged") << -7.5 << false << false;
    QTest::newRow("dielectric, mirror on the left") << 3.0 << true << true;
}

void TestMultigrid::floating_ring_agrees_with_the_bordered_direct_solve()
{
    QFETCH(double, charge);
    QFETCH(bool, dielectric);
    QFETCH(bool, mirror);
    problem p(30, 22);
    for (int y = 6; y < 16; ++y) {
        p.set(8, y, 100);
        p.set(20, y - 3, -40); // unlike charges and sizes: the ring floats away from 0
    }
    p.set(21, 12, -40);
    if (dielectric) {
        p.permittivity.assign(p.cells(), 1.0);
        for (int x = 0; x < 30; ++x)
            for (int y = 15; y < 22; ++y)
                p.permittivity[p.at(x, y)] = 4.5;
    }
    solve::geometry g = p.geometry();
    const solve::edge_kind o = solve::edge_kind::open;
    g.edges = {mirror ? solve::edge_kind::mirror : o, o, o, o};
    const solve::extended_geometry x = solve::extend(g);
    std::vector<double> v(x.cells());
    x.from_picture(p.potential.data(), v.data());
    const std::vector<double> expected = bordered_direct(x, v, charge);
    const solve::multigrid_solver solver(x.solver_geometry());
    double phi = 37; // far from the answer
    const solve::report r = solver.solve_floating(v.data(), x.far_ring, charge, &phi,
                                                  stopping(1e-12, 200));
    QVERIFY(r.converged);
    QVERIFY2(std::abs(phi - expected.back()) <= 1e-9 * 100,
             qPrintable(QString("%1 against %2").arg(phi).arg(expected.back())));
    QVERIFY(std::abs(phi) > 0.1); // the fixture does float the ring away from 0
    for (const std::size_t i : x.far_ring)
        QCOMPARE(v[i], phi);
    double worst = 0;
    for (std::size_t i = 0; i < x.cells(); ++i)
        worst = std::max(worst, std::abs(v[i] - expected[i]));
    QVERIFY2(worst <= 1e-9 * 100, qPrintable(QString::number(worst)));
    QVERIFY(r.estimated_error >= worst / 10); // the estimate is not blind to the ring
    // The same bits again.
    std::vector<double> again(x.cells());
    x.from_picture(p.potential.data(), again.data());
    double phi_again = 37;
    solver.solve_floating(again.data(), x.far_ring, charge, &phi_again, stopping(1e-12, 200));
    QCOMPARE(std::memcmp(again.data(), v.data(), v.size() * sizeof(double)), 0);
    QCOMPARE(phi_again, phi);
}

// Nothing but the ring holds the potential: not determined, said so and nothing changed.
// A ring cell that is free or touches another fixed cell, and a charge or guess that is not
// finite, are refused.
void TestMultigrid::floating_ring_undetermined_and_bad_input()
{
    problem empty(12, 10);
    solve::geometry g = empty.geometry();
    const solve::edge_kind o = solve::edge_kind::open;
    g.edges = {o, o, o, o};
    const solve::extended_geometry x = solve::extend(g);
    const solve::multigrid_solver solver(x.solver_geometry());
    std::vector<double> v(x.cells(), 0.0);
    for (std::size_t k = 0; k < x.cells(); ++k)
        if (!x.fixed[k]) v[k] = 0.5;
    const std::vector<double> before = v;
    double phi = 0;
    const solve::report r = solver.solve_floating(v.data(), x.far_ring, 1.0, &phi);
    QVERIFY(!r.converged);
    QCOMPARE(r.iterations, 0);
    for (std::size_t k = 0; k < x.cells(); ++k)
        if (!x.fixed[k]) QCOMPARE(v[k], before[k]);

    problem q(12, 10);
    q.set(5, 5, 1);
    solve::geometry gq = q.geometry();
    gq.edges = {o, o, o, o};
    const solve::extended_geometry xq = solve::extend(gq);
    const solve::multigrid_solver sq(xq.solver_geometry());
    std::vector<double> w(xq.cells(), 0.0);
    std::size_t free_cell = 0;
    while (xq.fixed[free_cell])
        ++free_cell;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::size_t> ring = xq.far_ring;
    std::vector<std::size_t> with_free = ring, out_of_range = ring;
    with_free.push_back(free_cell);
    out_of_range.push_back(xq.cells());
    struct bad {
        const std::vector<std::size_t>* cells;
        double charge, guess;
    };
    const std::vector<std::size_t> none;
    for (const bad& b : {bad{&none, 0, 0}, bad{&with_free, 0, 0}, bad{&out_of_range, 0, 0},
                         bad{&ring, nan, 0}, bad{&ring, 0, nan}}) {
        double guess = b.guess;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 sq.solve_floating(w.data(), *b.cells, b.charge, &guess));
    }
    // A ring cell beside a fixed cell not in the ring: an electrode cell next to another
    // electrode cell (a 2-cell electrode) with only one of them in the ring.
    problem t(12, 10);
    t.set(5, 5, 1);
    t.set(5, 6, 1);
    solve::geometry gt = t.geometry();
    gt.edges = {o, o, o, o};
    const solve::extended_geometry xt = solve::extend(gt);
    const solve::multigrid_solver st(xt.solver_geometry());
    std::vector<double> u(xt.cells(), 0.0);
    std::vector<std::size_t> split = xt.far_ring;
    split.push_back(xt.at(5 + xt.offset_x, 5 + xt.offset_y));
    double guess = 0;
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             st.solve_floating(u.data(), split, 0.0, &guess));
}

QTEST_APPLESS_MAIN(TestMultigrid)
#include "test_multigrid.moc"
