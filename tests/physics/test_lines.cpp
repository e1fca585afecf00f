// SPDX-License-Identifier: MIT
#include "physics/capacitance.hpp"
#include "physics/conductors.hpp"
#include "physics/lines.hpp"
#include "physics/refine.hpp"
#include "problems.hpp"

#include <QTest>
#include <cmath>
#include <numbers>

using namespace marovin;
using namespace marovin::physics;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double eta0 = 376.730313668; // ohm, the impedance of free space (CODATA 2018)
constexpr double eps0 = 8.8541878128e-12;

square_matrix two_by_two(double c11, double c12, double c21, double c22)
{
    return {2, {c11, c12, c21, c22}};
}

square_matrix one_by_one(double c) { return {1, std::vector<double>{c}}; }

bool close(double a, double b, double relative) { return std::fabs(a - b) <= relative * std::fabs(b); }

// A conductor at 1 (a block) and one at 2 (another block) in a grounded box; the left half
// of the free space a dielectric of eps 3 and loss tangent 0.02, the right half eps 1.5 and
// tangent 0.005.
problems::problem lossy_pair()
{
    problems::problem p(36, 28);
    p.rectangle(8, 10, 13, 15, 1);
    p.rectangle(22, 9, 25, 18, 2);
    p.permittivity.assign(p.cells(), 1.0);
    for (int x = 0; x < p.width; ++x)
        for (int y = 0; y < p.height; ++y)
            p.permittivity[p.at(x, y)] = x < 18 ? 3.0 : 1.5;
    return p;
}

std::vector<double> tangents_of(const problems::problem& p)
{
    std::vector<double> t(p.cells());
    for (int x = 0; x < p.width; ++x)
        for (int y = 0; y < p.height; ++y)
            t[p.at(x, y)] = p.is_fixed(x, y) ? 0.0 : x < 18 ? 0.02 : 0.005;
    return t;
}

capacitance_options tight()
{
    capacitance_options o;
    o.solver.tolerance = 1e-13;
    return o;
}

// A square conductor of side `inner` pixels at 1, centred in a grounded square box whose free
// space is `outer` pixels wide, refined K times.
double square_coax(int inner, int outer, int k)
{
    const int w = outer + 2;
    problems::problem p(w, w);
    const int from = 1 + (outer - inner) / 2;
    p.rectangle(from, from, from + inner - 1, from + inner - 1, 1);
    const refined_grid r = refine(p.view(), k);
    const capacitance_matrix c = capacitance(r.view(), find_conductors(r.view()), tight());
    return c.failures.empty() ? c.at(1, 1) : 0;
}

// Stripline strips of zero thickness, as sheets of fixed cells along the grid's middle line
// between grounded planes b = 10 u cells apart (u cells a unit): one strip w units wide, or
// two (s > 0) s apart; grounded side walls 3 b beyond the strips' outer edges (their effect
// falls as exp(-pi d / b): below 1e-4). The capacitance matrix per eps0 (vacuum).
capacitance_matrix stripline_sheets(double w, double s, int u)
{
    const int b = 10 * u, wall = 3 * b, strip = int(std::lround(w * u)), gap = int(std::lround(s * u));
    const int across = s > 0 ? 2 * strip + gap : strip;
    problems::problem p(2 * wall + across + 1, b + 1);
    p.rectangle(wall, b / 2, wall + strip, b / 2, 1);
    if (s > 0) p.rectangle(wall + strip + gap, b / 2, wall + across, b / 2, 2);
    return capacitance(p.view(), find_conductors(p.view()), tight());
}

// Painted striplines a pixel thick: ground planes 11 pixels apart (the rows of pixels 1 to
// 11 free, rows 0 and 12 the ground ring), the strips in row 6, `w` pixels wide (two `s`
// apart when s > 0), side walls 33 pixels beyond the strips. Drawn on a lattice of u cells a
// pixel, cell by cell as the closed rectangles of the pixels (the shape refine() stands
// for), or as the picture itself (u = 0) for refine().
problems::problem painted_stripline(int w, int s, int u)
{
    const int wall = 33, across = s > 0 ? 2 * w + s : w, n = std::max(u, 1);
    const int width = 2 * wall + across + 2, height = 13;
    problems::problem p(u == 0 ? width : (width - 2) * n + 1, u == 0 ? height : (height - 2) * n + 1);
    // A pixel's rectangle [x0, x1) x [y0, y1) in pixels; for the lattice, less the ring pixel.
    const auto strip = [&](int x0, int x1, double v) {
        if (u == 0)
            p.rectangle(x0, 6, x1 - 1, 6, v);
        else
            p.rectangle((x0 - 1) * n, 5 * n, (x1 - 1) * n, 6 * n, v);
    };
    strip(wall + 1, wall + 1 + w, 1);
    if (s > 0) strip(wall + 1 + w + s, wall + 1 + across, 2);
    return p;
}

} // namespace

class TestLines : public QObject {
    Q_OBJECT
  private slots:
    void single_line_closed_forms_data();
    void single_line_closed_forms();
    void pair_modes_agree_with_the_inductance_matrix();
    void bad_matrices_are_named();
    void homogeneous_losses();
    void loss_matrix_is_the_derivative_of_the_capacitance();
    void refined_conductors_fill_their_pixels();
    void refining_twice_is_refining_the_doubled_picture();
    void open_sides_continue_the_refined_faces();
    void extrapolation_of_a_square_coax();
    void zero_thickness_striplines_against_cohn_data();
    void zero_thickness_striplines_against_cohn();
    void painted_striplines_against_a_converged_reference_data();
    void painted_striplines_against_a_converged_reference();
    void richardson_recovers_known_orders();
};

void TestLines::single_line_closed_forms_data()
{
    QTest::addColumn<double>("ratio"); // b / a of a coax
    QTest::addColumn<double>("eps");
    QTest::newRow("air 2.3") << 2.3 << 1.0;
    QTest::newRow("PTFE 3.5") << 3.5 << 2.1;
    QTest::newRow("ceramic e") << std::exp(1.0) << 9.8;
}

void TestLines::single_line_closed_forms()
{
    QFETCH(double, ratio);
    QFETCH(double, eps);
    // Coax: C0 / eps0 = 2 pi / ln(b/a), filled: eps C0.
    const double c0 = 2 * pi / std::log(ratio);
    const line_parameters p = line_parameters_of({1, {eps * c0}}, {1, {c0}});
    QVERIFY2(p.failure.empty(), p.failure.c_str());
    QCOMPARE(p.lines.size(), std::size_t(1));
    const line& l = p.lines[0];
    QVERIFY(close(l.z0, eta0 / (2 * pi) * std::log(ratio) / std::sqrt(eps), 1e-9));
    QVERIFY(close(l.l_nh, 200 * std::log(ratio), 1e-9)); // mu0 / 2 pi = 200 nH/m
    QVERIFY(close(p.l_nh.at(1, 1), l.l_nh, 1e-12));
    QVERIFY(close(l.eps_eff, eps, 1e-14));
    QVERIFY(close(l.velocity_factor, 1 / std::sqrt(eps), 1e-14));
    QVERIFY(close(l.delay_ps, 3335.640951981520 * std::sqrt(eps), 1e-12));
    QVERIFY(close(l.c_pf, eps * c0 * 8.8541878128, 1e-14));
    QVERIFY(p.modes.empty());
    QVERIFY(!l.g && !l.attenuation_db);
}

void TestLines::pair_modes_agree_with_the_inductance_matrix()
{
    // A symmetric pair in a mixed dielectric and an asymmetric one: the modes from C and C0
    // against the telegrapher's form sqrt((L11 +- L12) / (C11 +- C12)) from the L matrix,
    // which goes through the inverse of C0 instead.
    struct pair_case {
        square_matrix c, c0;
    };
    const pair_case cases[] = {
        {two_by_two(9.0, -2.5, -2.5, 9.0), two_by_two(4.0, -1.5, -1.5, 4.0)},
        {two_by_two(6.0, -1.0, -1.0, 6.0), two_by_two(3.0, -0.5, -0.5, 3.0)}, // eps 2 everywhere
    };
    for (const pair_case& k : cases) {
        const line_parameters p = line_parameters_of(k.c, k.c0);
        QVERIFY2(p.failure.empty(), p.failure.c_str());
        QCOMPARE(p.modes.size(), std::size_t(4));
        const double l11 = p.l_nh.at(1, 1) * 1e-9, l12 = p.l_nh.at(1, 2) * 1e-9;
        const double c11 = k.c.at(1, 1) * eps0, c12 = k.c.at(1, 2) * eps0;
        const double z_even = std::sqrt((l11 + l12) / (c11 + c12));
        const double z_odd = std::sqrt((l11 - l12) / (c11 - c12));
        QCOMPARE(QString(p.modes[0].name), QString("even"));
        QVERIFY(close(p.modes[0].z, z_even, 1e-12));
        QVERIFY(close(p.modes[1].z, z_odd, 1e-12));
        QVERIFY(close(p.modes[2].z, z_even / 2, 1e-12)); // common
        QVERIFY(close(p.modes[3].z, 2 * z_odd, 1e-12));  // differential
        QVERIFY(p.modes[0].z > p.modes[1].z);            // coupling: Z_even > Z0 > Z_odd
        QVERIFY(p.modes[0].z > p.lines[0].z0 && p.lines[0].z0 > p.modes[1].z);
        QVERIFY(close(p.modes[0].eps_eff, (c11 + c12) / ((k.c0.at(1, 1) + k.c0.at(1, 2)) * eps0), 1e-12));
    }
    // The second case is homogeneous: both modes see eps 2.
    const line_parameters h = line_parameters_of(cases[1].c, cases[1].c0);
    QVERIFY(close(h.modes[0].eps_eff, 2, 1e-14) && close(h.modes[1].eps_eff, 2, 1e-14));

    // Any pair: L C0 = I / c^2 (C0 in F/m).
    const square_matrix c0 = two_by_two(5.0, -1.2, -1.2, 3.0);
    const line_parameters a = line_parameters_of(two_by_two(8.0, -2.0, -2.0, 4.5), c0);
    QVERIFY2(a.failure.empty(), a.failure.c_str());
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) {
            double sum = 0;
            for (int k = 1; k <= 2; ++k)
                sum += a.l_nh.at(i, k) * 1e-9 * c0.at(k, j) * eps0;
            QVERIFY(std::fabs(sum * speed_of_light * speed_of_light - (i == j)) < 1e-12);
        }
}

void TestLines::bad_matrices_are_named()
{
    struct bad {
        const char* name;
        square_matrix c, c0;
        const char* says;
    };
    const bad cases[] = {
        {"no self-capacitance", two_by_two(0, 0, 0, 4), two_by_two(1, 0, 0, 2), "Conductor 1"},
        {"NaN", one_by_one(std::nan("")), one_by_one(1), "Conductor 1"},
        {"sizes", one_by_one(2), two_by_two(1, 0, 0, 1), "sizes"},
    };
    for (const bad& b : cases) {
        const line_parameters p = line_parameters_of(b.c, b.c0);
        QVERIFY2(p.failure.find(b.says) != std::string::npos,
                 qPrintable(QString("%1: %2").arg(b.name, QString::fromStdString(p.failure))));
        QVERIFY(p.lines.empty());
    }
    // A pair whose charges sum to 0 (two wires in open space): no L matrix, no even mode,
    // but the odd and differential impedances, which are the line's.
    const line_parameters open = line_parameters_of(two_by_two(3, -3, -3, 3), two_by_two(2, -2, -2, 2));
    QVERIFY(open.failure.empty());
    QCOMPARE(open.notes.size(), std::size_t(2));
    QVERIFY(open.notes[0].find("inverted") != std::string::npos);
    QVERIFY(open.notes[1].find("even mode") != std::string::npos);
    QCOMPARE(open.l_nh.size, 0);
    QCOMPARE(open.modes.size(), std::size_t(2));
    QCOMPARE(QString(open.modes[1].name), QString("differential"));
    // Z_diff = 1 / (c sqrt(C C0)) of the series capacitance (C11 - C12) / 2 = 3.
    QVERIFY(close(open.modes[1].z, eta0 / std::sqrt(3.0 * 2.0), 1e-9));
}

void TestLines::homogeneous_losses()
{
    // One dielectric everywhere: D = tan_delta C and alpha = pi f sqrt(eps) tan_delta / c,
    // for every line and for both modes of a pair.
    const double eps = 4.4, tangent = 0.02, f = 2.4e9;
    const square_matrix c0 = two_by_two(3.0, -0.7, -0.7, 3.0);
    square_matrix c = c0, d = c0;
    for (std::size_t i = 0; i < 4; ++i) {
        c.values[i] *= eps;
        d.values[i] *= eps * tangent;
    }
    const line_parameters p = line_parameters_of(c, c0, line_losses{d, f});
    QVERIFY2(p.failure.empty(), p.failure.c_str());
    const double alpha = decibels_per_neper * pi * f * std::sqrt(eps) * tangent / speed_of_light;
    QVERIFY(close(*p.lines[0].attenuation_db, alpha, 1e-12));
    QVERIFY(close(*p.lines[0].g, 2 * pi * f * tangent * c.at(1, 1) * eps0, 1e-12));
    for (const line_mode& m : p.modes)
        QVERIFY2(close(*m.attenuation_db, alpha, 1e-12), m.name);
    QVERIFY(close(*p.modes[2].g, 2 * *p.modes[0].g, 1e-14)); // common: the two in parallel
}

void TestLines::loss_matrix_is_the_derivative_of_the_capacitance()
{
    // D is the first-order change of C when every eps becomes eps (1 + s tan_delta): checked
    // against a central difference of two more capacitance matrices.
    problems::problem p = lossy_pair();
    const std::vector<double> t = tangents_of(p);
    std::vector<std::vector<double>> potentials(2);
    capacitance_options o = tight();
    o.solved = [&](int j, const double* v) {
        potentials[std::size_t(j - 1)].assign(v, v + p.cells());
    };
    const conductor_map map = find_conductors(p.view());
    const capacitance_matrix c = capacitance(p.view(), map, o);
    QVERIFY(c.failures.empty());
    const square_matrix d = loss_matrix(p.view(), potentials, loss_faces(p.view(), t.data(), p.permittivity.data()));

    const std::vector<double> base = p.permittivity;
    const double s = 1e-3;
    capacitance_matrix shifted[2];
    for (int side = 0; side < 2; ++side) {
        for (std::size_t i = 0; i < p.cells(); ++i)
            p.permittivity[i] = base[i] * (1 + (side == 0 ? s : -s) * t[i]);
        shifted[side] = capacitance(p.view(), map, tight());
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const double difference = (shifted[0].values[i] - shifted[1].values[i]) / (2 * s);
        QVERIFY2(std::fabs(d.values[i] - difference) <= 1e-6 * std::fabs(c.values[0]),
                 qPrintable(QString("%1: D %2, difference %3").arg(i).arg(d.values[i]).arg(difference)));
    }
    // Between the two tangents times C on the diagonal, and the off-diagonal entries negative.
    QVERIFY(d.at(1, 1) < 0.02 * c.at(1, 1) && d.at(1, 1) > 0.005 * c.at(1, 1));
    QVERIFY(d.at(1, 2) < 0);

    // One tangent everywhere: D = tan_delta C to the solver's precision.
    std::vector<double> uniform(p.cells(), 0.01);
    p.permittivity = base;
    const square_matrix du = loss_matrix(p.view(), potentials, loss_faces(p.view(), uniform.data(), base.data()));
    for (std::size_t i = 0; i < 4; ++i)
        QVERIFY(std::fabs(du.values[i] - 0.01 * c.values[i]) <= 1e-9 * c.values[0]);
}

void TestLines::refined_conductors_fill_their_pixels()
{
    // A 2 x 1 pixel conductor, a dielectric pixel beside it, in a 7 x 5 box: at K = 3 the
    // conductor is the closed rectangle of its pixels, (3 * 2 + 1) x (3 + 1) cells, and the
    // grid begins at the box's inner surface (the ring pixels' inner edges, 1 and 6 pixels
    // across, 1 and 4 down): 3 * 5 + 1 by 3 * 3 + 1 cells.
    problems::problem p(7, 5);
    p.rectangle(2, 2, 3, 2, 1);
    p.permittivity.assign(p.cells(), 1.0);
    p.permittivity[p.at(4, 2)] = 5;
    const refined_grid r = refine(p.view(), 3);
    QCOMPARE(r.width, 16);
    QCOMPARE(r.height, 10);
    QCOMPARE(r.cells(), refined_cells(7, 5, 3));
    const conductor_map map = find_conductors(r.view());
    QCOMPARE(map.count(), 1);
    QCOMPARE(map.conductors[1].cells, 7 * 4);
    QCOMPARE(map.conductors[1].left, 3);
    QCOMPARE(map.conductors[1].right, 9);
    QCOMPARE(map.conductors[1].top, 3);
    QCOMPARE(map.conductors[1].bottom, 6);
    const auto fixed = [&](int i, int j) { return r.fixed[std::size_t(i) * 10 + std::size_t(j)]; };
    QVERIFY(fixed(0, 5) && !fixed(1, 5) && fixed(15, 5) && !fixed(14, 5));
    QVERIFY(fixed(5, 0) && !fixed(5, 1) && fixed(5, 9) && !fixed(5, 8));
    // Faces: inside the dielectric pixel eps, on its edge with free space the mean.
    const auto fx = [&](int i, int j) { return r.face_x[std::size_t(i) * 10 + std::size_t(j)]; };
    QCOMPARE(fx(10, 4), 5.0); // inside pixel (4, 2)
    QCOMPARE(fx(10, 3), 3.0); // its top edge
    QCOMPARE(fx(10, 2), 1.0); // above it
    QCOMPARE(r.face_y[std::size_t(9) * 10 + 4], 3.0); // its left edge, shared with the conductor
    // Vacuum: every face 1.
    const refined_grid v = refine(p.view(), 3, true);
    QCOMPARE(v.face_x[std::size_t(10) * 10 + 4], 1.0);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, refine(p.view(), 0));

    // An open left side keeps its ring pixels (free now) and the cells on the picture's
    // edge; the grounded sides are cut as before.
    const refined_grid open = refine(p.view(), 3, false, nullptr, {solve::edge_kind::open});
    QCOMPARE(open.width, 19);
    QCOMPARE(open.height, 10);
    QCOMPARE(open.offset_x, 0);
    QCOMPARE(open.offset_y, 3);
    QCOMPARE(open.cells(), refined_cells(7, 5, 3, {solve::edge_kind::open}));
    QVERIFY(!open.fixed[5] && !open.fixed[std::size_t(3) * 10 + 5]);

    // A conductor touching the ground ring: their common edge is the ring's (the grid's
    // outermost row is the grounded surface); between two conductors the first in scan order.
    problems::problem t(6, 5);
    t.rectangle(2, 3, 2, 3, 7);
    t.rectangle(3, 3, 3, 3, 9);
    const refined_grid u = refine(t.view(), 2);
    QCOMPARE(u.height, 7);
    const auto potential = [&](int i, int j) { return u.potential[std::size_t(i) * 7 + std::size_t(j)]; };
    QCOMPARE(potential(3, 6), 0.0); // the bottom edge of pixel (2, 3): the ring's
    QCOMPARE(potential(3, 5), 7.0); // inside it
    QCOMPARE(potential(4, 5), 7.0); // the edge between the two conductors: the first's
    QCOMPARE(potential(5, 5), 9.0);
}

void TestLines::refining_twice_is_refining_the_doubled_picture()
{
    // Refining by 2 is refining by 1 the picture with every pixel a 2 x 2 block: the same
    // cells, potentials and faces (the doubled picture's grid begins one cell further out,
    // inside its thicker ring).
    problems::problem p(9, 8);
    p.rectangle(2, 2, 3, 4, 1);
    p.rectangle(5, 3, 5, 3, -2);
    p.permittivity.assign(p.cells(), 1.0);
    for (int x = 1; x < 8; ++x)
        p.permittivity[p.at(x, 5)] = 2.5;
    p.permittivity[p.at(6, 2)] = 7;
    problems::problem q(18, 16);
    q.permittivity.assign(q.cells(), 1.0);
    for (int x = 0; x < 18; ++x)
        for (int y = 0; y < 16; ++y) {
            if (p.is_fixed(x / 2, y / 2)) q.set(x, y, p.potential[p.at(x / 2, y / 2)]);
            q.permittivity[q.at(x, y)] = p.permittivity[p.at(x / 2, y / 2)];
        }
    const refined_grid a = refine(p.view(), 2), b = refine(q.view(), 1);
    QCOMPARE(a.width + 2, b.width);
    QCOMPARE(a.height + 2, b.height);
    int differences = 0;
    for (int i = 0; i < a.width; ++i)
        for (int j = 0; j < a.height; ++j) {
            const std::size_t ai = std::size_t(i) * std::size_t(a.height) + std::size_t(j);
            const std::size_t bi = std::size_t(i + 1) * std::size_t(b.height) + std::size_t(j + 1);
            differences += a.fixed[ai] != b.fixed[bi] || a.potential[ai] != b.potential[bi];
            if (i + 1 < a.width) differences += a.face_x[ai] != b.face_x[bi];
            if (j + 1 < a.height) differences += a.face_y[ai] != b.face_y[bi];
        }
    QCOMPARE(differences, 0);
}

void TestLines::open_sides_continue_the_refined_faces()
{
    // A substrate (eps 4, tangent 0.01) in rows 3 and 4 of a 8 x 6 picture, open left, top
    // and right over the grounded bottom, refined twice: beyond the picture the rows go on
    // as inside, the interface row with the mean 2.5 (not a cell's own permittivity), the
    // ground plane at its surface, and the loss weights with them.
    problems::problem p(8, 6);
    p.rectangle(3, 2, 4, 2, 1);
    p.permittivity.assign(p.cells(), 1.0);
    std::vector<double> tangent(p.cells(), 0.0);
    for (int x = 0; x < 8; ++x)
        for (int y = 3; y < 5; ++y) {
            p.permittivity[p.at(x, y)] = 4;
            tangent[p.at(x, y)] = 0.01;
        }
    const solve::edge_sides edges{solve::edge_kind::open, solve::edge_kind::open,
                                  solve::edge_kind::open, solve::edge_kind::grounded};
    const refined_grid r = refine(p.view(), 2, false, tangent.data(), edges);
    QCOMPARE(r.height, 2 * 6 + 1 - 2);
    const solve::extended_geometry x = extend_refined(r);
    const face_losses w = extended_losses(r, x);
    const int bottom = x.offset_y + r.height - 1; // the ground's surface, pixel row 5's top
    const int cx = x.offset_x - 3;                // three cells left of the picture
    QVERIFY(x.fixed[x.at(cx, bottom)] && !x.fixed[x.at(cx, bottom - 1)]);
    const auto fx = [&](int row) { return x.face_x[x.at(cx, x.offset_y + row)]; };
    QCOMPARE(fx(5), 1.0);  // above the substrate
    QCOMPARE(fx(6), 2.5);  // its top surface, pixel row 3's top edge
    QCOMPARE(fx(7), 4.0);  // inside it
    QCOMPARE(x.face_y[x.at(cx, x.offset_y + 9)], 4.0); // to the ground plane
    QCOMPARE(w.x[x.at(cx, x.offset_y + 6)], 0.02); // the mean of 4 x 0.01 and 0
    QCOMPARE(w.x[x.at(cx, x.offset_y + 7)], 0.04);
    QCOMPARE(w.x[x.at(cx, x.offset_y + 5)], 0.0);
    // Inside the picture its own faces and weights.
    QCOMPARE(x.face_x[x.at(x.offset_x + 1, x.offset_y + 6)], r.face_x[std::size_t(1) * std::size_t(r.height) + 6]);
    // A face from the far ring on the left to the interface row: the far field's factor
    // times 2.5, where the plain extension has it times the cell's own permittivity, 1.
    const solve::extended_geometry plain = solve::extend(r.geometry());
    int far_faces = 0;
    for (const std::size_t i : x.far_ring) {
        const int fx_cell = int(i / std::size_t(x.height)), fy = int(i % std::size_t(x.height));
        if (fy != x.offset_y + 6 || fx_cell >= x.offset_x || x.face_x[i] == 0) continue;
        ++far_faces;
        QCOMPARE(x.face_x[i], plain.face_x[i] * 2.5);
    }
    QCOMPARE(far_faces, 1);
}

void TestLines::extrapolation_of_a_square_coax()
{
    // A square conductor in a square box: refinement converges (to the painted shape), the
    // observed order is below 2 (the inner square's corners are reentrant for the field),
    // and the extrapolation from K = 1, 2, 4 is much closer to K = 16 than K = 4 is.
    const double c1 = square_coax(4, 12, 1), c2 = square_coax(4, 12, 2), c4 = square_coax(4, 12, 4);
    const double c16 = square_coax(4, 12, 16);
    const extrapolated e = richardson(c1, c2, c4);
    qInfo("C/eps0: K=1 %.6f, 2 %.6f, 4 %.6f, 16 %.6f; extrapolated %.6f, order %.3f, error %.2g",
          c1, c2, c4, c16, e.value, e.order, e.error);
    QVERIFY(e.order > 0.9 && e.order < 2.1);
    QVERIFY(std::fabs(e.value - c16) < std::fabs(c4 - c16) / 3);
    QVERIFY(e.error > std::fabs(e.value - c16) / 3); // the estimate is not far too small
}

void TestLines::zero_thickness_striplines_against_cohn_data()
{
    QTest::addColumn<double>("w"); // in units of b / 10
    QTest::addColumn<double>("s"); // 0: one strip
    QTest::newRow("stripline w/b 0.6") << 6.0 << 0.0;
    QTest::newRow("stripline w/b 1.5") << 15.0 << 0.0;
    QTest::newRow("coupled w/b 0.5, s/b 0.2") << 5.0 << 2.0;
    QTest::newRow("coupled w/b 1, s/b 0.3") << 10.0 << 3.0;
}

void TestLines::zero_thickness_striplines_against_cohn()
{
    // Cohn's zero-thickness impedances (1954, 1955) in air, with K the complete elliptic
    // integral of modulus k and k' = sqrt(1 - k^2):
    //   stripline   Z0 = eta0 / 4 K(k') / K(k),   k = tanh(pi w / 2b)
    //   coupled     Z_even, Z_odd the same with k_e = tanh(pi w / 2b) tanh(pi (w + s) / 2b),
    //               k_o = tanh(pi w / 2b) coth(pi (w + s) / 2b).
    // Sheets on grids of u = 4, 8, 16 cells a unit, extrapolated by richardson(): within
    // 0.1 % of them (the sheets' edges make the order about 1).
    QFETCH(double, w);
    QFETCH(double, s);
    const auto cohn = [](double k) {
        const double kp = std::sqrt(1 - k * k);
        return eta0 / 4 * std::comp_ellint_1(kp) / std::comp_ellint_1(k);
    };
    const double a = std::tanh(pi * w / 20);
    std::vector<double> expected;
    if (s == 0)
        expected = {cohn(a)};
    else
        expected = {cohn(a * std::tanh(pi * (w + s) / 20)), cohn(a / std::tanh(pi * (w + s) / 20))};
    std::vector<square_matrix> levels;
    for (const int u : {4, 8, 16}) {
        const capacitance_matrix m = stripline_sheets(w, s, u);
        QVERIFY(m.failures.empty());
        levels.push_back(matrix_of(m));
    }
    square_matrix c = levels[2];
    std::vector<double> orders;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        const extrapolated e = richardson(levels[0].values[i], levels[1].values[i], levels[2].values[i]);
        c.values[i] = e.value;
        orders.push_back(e.order);
    }
    const line_parameters p = line_parameters_of(c, c);
    QVERIFY2(p.failure.empty(), p.failure.c_str());
    const std::vector<double> found =
        s == 0 ? std::vector<double>{p.lines[0].z0} : std::vector<double>{p.modes[0].z, p.modes[1].z};
    for (std::size_t n = 0; n < found.size(); ++n) {
        qInfo("Z %.4f ohm, Cohn %.4f ohm (%+.3f %%), order %.2f", found[n], expected[n],
              (found[n] / expected[n] - 1) * 100, orders[0]);
        QVERIFY(close(found[n], expected[n], 1e-3));
    }
}

void TestLines::painted_striplines_against_a_converged_reference_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("s");
    QTest::newRow("stripline w 7") << 7 << 0;
    QTest::newRow("coupled w 5, s 2") << 5 << 2;
}

void TestLines::painted_striplines_against_a_converged_reference()
{
    // A strip painted a pixel thick in ground planes 11 pixels apart is not thin (t/b 0.09):
    // its reference is the thick strip's continuum answer, here the same shapes drawn cell by
    // cell on lattices of 8, 16 and 32 cells a pixel and extrapolated. The picture refined
    // at K = 1, 2, 4 and extrapolated agrees with it to 0.1 % in Z0 and in each mode, and
    // lies below Cohn's zero-thickness value (the thickness adds capacitance).
    QFETCH(int, w);
    QFETCH(int, s);
    const auto extrapolate = [](const std::vector<square_matrix>& levels) {
        square_matrix c = levels[2];
        for (std::size_t i = 0; i < c.values.size(); ++i)
            c.values[i] = richardson(levels[0].values[i], levels[1].values[i], levels[2].values[i]).value;
        return line_parameters_of(c, c);
    };
    const auto impedances = [s](const line_parameters& p) {
        return s == 0 ? std::vector<double>{p.lines[0].z0} : std::vector<double>{p.modes[0].z, p.modes[1].z};
    };
    const problems::problem picture = painted_stripline(w, s, 0);
    std::vector<square_matrix> refined, lattice;
    for (const int k : {1, 2, 4}) {
        const refined_grid r = refine(picture.view(), k);
        const capacitance_matrix m = capacitance(r.view(), find_conductors(r.view()), tight());
        QVERIFY(m.failures.empty());
        refined.push_back(matrix_of(m));
    }
    for (const int u : {8, 16, 32}) {
        const problems::problem p = painted_stripline(w, s, u);
        const capacitance_matrix m = capacitance(p.view(), find_conductors(p.view()), tight());
        QVERIFY(m.failures.empty());
        lattice.push_back(matrix_of(m));
    }
    const std::vector<double> found = impedances(extrapolate(refined));
    const std::vector<double> reference = impedances(extrapolate(lattice));
    // Cohn's zero-thickness values for the same widths (b = 11).
    const auto cohn = [](double k) {
        return eta0 / 4 * std::comp_ellint_1(std::sqrt(1 - k * k)) / std::comp_ellint_1(k);
    };
    const double a = std::tanh(pi * w / 22.0), c = std::tanh(pi * (w + s) / 22.0);
    const std::vector<double> thin = s == 0 ? std::vector<double>{cohn(a)}
                                            : std::vector<double>{cohn(a * c), cohn(a / c)};
    for (std::size_t n = 0; n < found.size(); ++n) {
        qInfo("Z %.4f ohm, reference %.4f ohm (%+.3f %%), Cohn t = 0 %.4f ohm", found[n],
              reference[n], (found[n] / reference[n] - 1) * 100, thin[n]);
        QVERIFY(close(found[n], reference[n], 1e-3));
        QVERIFY(reference[n] < thin[n]);
    }
}

void TestLines::richardson_recovers_known_orders()
{
    struct order_case {
        double p, limit, constant;
    };
    for (const order_case k : {order_case{2, 1.5, 0.3}, order_case{4.0 / 3, 10, -2}, order_case{1, 0, 1}}) {
        const auto at = [&](double h) { return k.limit + k.constant * std::pow(h, k.p); };
        const extrapolated e = richardson(at(1), at(0.5), at(0.25));
        QVERIFY(std::fabs(e.order - k.p) < 1e-9);
        QVERIFY(std::fabs(e.value - k.limit) < 1e-9);
        QVERIFY(std::fabs(e.error - std::fabs(k.limit - at(0.25))) < 1e-9);
    }
    // Differences that grow or change sign: no order, the finest value and its last change.
    const extrapolated bad = richardson(1.0, 1.1, 1.0);
    QVERIFY(std::isnan(bad.order));
    QCOMPARE(bad.value, 1.0);
    QVERIFY(std::fabs(bad.error - 0.1) < 1e-15);
}

QTEST_GUILESS_MAIN(TestLines)
#include "test_lines.moc"
