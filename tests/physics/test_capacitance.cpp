// SPDX-License-Identifier: MIT
#include "physics/capacitance.hpp"
#include "physics/charges.hpp"
#include "problems.hpp"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace marovin;
using namespace marovin::physics;

namespace {

constexpr double pi = std::numbers::pi;

// Inner conductor at 1 (radius a, centre offset d to the right of the outer circle's
// centre) inside a grounded outer circle of radius b = 0.45 N on an N x N grid.
problems::problem circles(int n, double a, double d)
{
    problems::problem p(n, n);
    const double b = 0.45 * n;
    p.outside(n / 2.0, n / 2.0, b, 0);
    p.disc(n / 2.0 + d, n / 2.0, a, 1);
    return p;
}

double inner_capacitance(const problems::problem& p)
{
    const capacitance_matrix c = capacitance(p.view(), find_conductors(p.view()));
    if (!c.failures.empty()) qWarning("%s", c.failures[0].c_str());
    return c.size == 1 && c.failures.empty() ? c.at(1, 1) : 0;
}

// Three conductors of different shapes and a grounded wall between two of them.
problems::problem three_conductors()
{
    problems::problem p(90, 70);
    p.rectangle(10, 10, 25, 14, 1);
    p.disc(60, 25, 8, 2);
    p.rectangle(20, 40, 70, 43, 3);
    p.rectangle(40, 5, 41, 30, 0);
    return p;
}

// Five conductors (one more than two rounds of two), over a dielectric block.
problems::problem five_conductors()
{
    problems::problem p(64, 48);
    p.permittivity.assign(p.cells(), 1.0);
    for (int x = 20; x < 50; ++x)
        for (int y = 10; y < 40; ++y)
            p.permittivity[p.at(x, y)] = 6.5;
    p.rectangle(5, 5, 12, 8, 1);
    p.disc(30, 20, 5, 2);
    p.rectangle(45, 30, 58, 33, 3);
    p.disc(15, 35, 4, 4);
    p.rectangle(52, 5, 54, 20, 5);
    return p;
}

} // namespace

class TestCapacitance : public QObject {
    Q_OBJECT
  private slots:
    void concentric_circles();
    void eccentric_circles();
    void dielectric_sleeve();
    void maxwell_matrix_checks();
    void matrix_reproduces_any_potentials();
    void failed_solves_are_reported();
    void plain_reading_is_the_solves_charges();
    void paired_reading_within_its_bounds_data();
    void paired_reading_within_its_bounds();
    void threads_give_the_same_bits_data();
    void threads_give_the_same_bits();
    void threads_stop_between_rounds();
    void threads_pass_on_what_a_solve_threw();
};

void TestCapacitance::concentric_circles()
{
    // C' = 2 pi eps0 / ln(b/a). Staircase circles make the error first order in the
    // cell size: it must shrink when the grid doubles.
    double errors[2]{};
    for (const int n : {200, 400}) {
        const double b = 0.45 * n, a = b / 3;
        const problems::problem p = circles(n, a, 0);
        const double c = inner_capacitance(p);
        const double exact = 2 * pi / std::log(b / a);
        errors[n / 400] = std::fabs(c / exact - 1);
        qInfo("N = %d: C = %.6f eps0, exact %.6f, error %.3f %%", n, c, exact,
              100 * errors[n / 400]);
        if (n == 200) {
            const capacitance_matrix m = capacitance(p.view(), find_conductors(p.view()));
            QCOMPARE(m.picofarads_per_metre(1, 1), c * 8.8541878128);
        }
    }
    QVERIFY2(errors[0] <= 0.015, qPrintable(QString::number(errors[0])));
    QVERIFY2(errors[1] < errors[0] * 0.75, qPrintable(QString::number(errors[1])));
}

void TestCapacitance::eccentric_circles()
{
    // C' = 2 pi eps0 / arccosh((a^2 + b^2 - d^2) / (2 a b)).
    const int n = 200;
    const double b = 0.45 * n, a = 25, d = 30;
    const double c = inner_capacitance(circles(n, a, d));
    const double exact = 2 * pi / std::acosh((a * a + b * b - d * d) / (2 * a * b));
    qInfo("C = %.6f eps0, exact %.6f, error %.3f %%", c, exact, 100 * (c / exact - 1));
    QVERIFY2(std::fabs(c / exact - 1) <= 0.02, qPrintable(QString::number(c / exact - 1)));
}

void TestCapacitance::dielectric_sleeve()
{
    // A coaxial line whose inner part, out to radius c = sqrt(a b), has permittivity 4:
    // C' = 2 pi eps0 / (ln(c/a) / 4 + ln(b/c)), 1.6 times the empty line's.
    const int n = 200;
    const double b = 0.45 * n, a = b / 3, c = std::sqrt(a * b);
    problems::problem p = circles(n, a, 0);
    p.permittivity.assign(p.potential.size(), 1.0);
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            if (std::hypot(x + 0.5 - n / 2.0, y + 0.5 - n / 2.0) < c)
                p.permittivity[p.at(x, y)] = 4;
    const double capacitance = inner_capacitance(p);
    const double exact = 2 * pi / (std::log(c / a) / 4 + std::log(b / c));
    qInfo("C = %.6f eps0, exact %.6f, error %.3f %%", capacitance, exact,
          100 * (capacitance / exact - 1));
    QVERIFY2(std::fabs(capacitance / exact - 1) <= 0.02,
             qPrintable(QString::number(capacitance / exact - 1)));
}

void TestCapacitance::maxwell_matrix_checks()
{
    // In both readings (the plain one: no memory allowed for the paired one's grids).
    const problems::problem p = three_conductors();
    const conductor_map map = find_conductors(p.view());
    QCOMPARE(map.count(), 3);
    for (const bool paired : {true, false}) {
        capacitance_options o;
        if (!paired) o.paired_memory = 0;
        const capacitance_matrix c = capacitance(p.view(), map, o);
        QCOMPARE(c.paired, paired);
        QCOMPARE(c.size, 3);
        QVERIFY2(c.failures.empty(), c.failures.empty() ? "" : c.failures[0].c_str());
        QCOMPARE(c.solves.size(), std::size_t{3});
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(c.at(i, i) > 0);
            double column = 0;
            for (int j = 1; j <= 3; ++j) {
                column += c.at(j, i);
                if (j == i) continue;
                QVERIFY(c.at(i, j) < 0);
                const double scale = std::sqrt(c.at(i, i) * c.at(j, j));
                QVERIFY(std::fabs(c.at(i, j) - c.at(j, i)) <= 1e-8 * scale);
                if (j > i)
                    qInfo("C(%d,%d) = %.12f, C(%d,%d) = %.12f: asymmetry %.2g", i, j, c.at(i, j), j,
                          i, c.at(j, i), std::fabs(c.at(i, j) - c.at(j, i)) / scale);
            }
            // The ground takes the rest of the driven conductor's flux.
            QVERIFY(std::fabs(c.ground_charges[static_cast<std::size_t>(i - 1)] + column) <=
                    1e-8 * c.at(i, i));
        }
        // Ids in scan order: the small bar 1, the long bar 2, the disc 3. The wall stands
        // between the small bar and the disc: their coupling is the weakest.
        QCOMPARE(map.conductors[3].potential, 2.0);
        QVERIFY(std::fabs(c.at(1, 3)) < std::fabs(c.at(1, 2)));
        QVERIFY(std::fabs(c.at(1, 3)) < std::fabs(c.at(2, 3)));
    }
}

void TestCapacitance::matrix_reproduces_any_potentials()
{
    // Superposition: with the conductors at V1 and V2 the charges are C V.
    problems::problem p(80, 60);
    p.rectangle(15, 20, 30, 24, 37.5);
    p.disc(55, 35, 9, -81.25);
    const conductor_map map = find_conductors(p.view());
    const capacitance_matrix c = capacitance(p.view(), map);
    QVERIFY(c.failures.empty());
    problems::solved(p);
    const std::vector<double> q = conductor_charges(p.view(), map);
    const double v[2]{37.5, -81.25};
    for (int i = 1; i <= 2; ++i) {
        const double expected = c.at(i, 1) * v[0] + c.at(i, 2) * v[1];
        QVERIFY2(std::fabs(q[static_cast<std::size_t>(i)] - expected) <= 1e-8 * std::fabs(expected),
                 qPrintable(QString("Q%1 = %2, C V = %3")
                                .arg(i)
                                .arg(q[i], 0, 'g', 15)
                                .arg(expected, 0, 'g', 15)));
    }
    const double ground = c.ground_charges[0] * v[0] + c.ground_charges[1] * v[1];
    QVERIFY(std::fabs(q[0] - ground) <= 1e-8 * std::fabs(ground));
}

void TestCapacitance::failed_solves_are_reported()
{
    // One iteration cannot converge: every solve and the checks it spoils are reported,
    // not hidden.
    const problems::problem p = three_conductors();
    capacitance_options o;
    o.solver.max_iterations = 1;
    const capacitance_matrix c = capacitance(p.view(), find_conductors(p.view()), o);
    QCOMPARE(c.size, 3);
    int unconverged = 0;
    for (const std::string& f : c.failures)
        unconverged += f.find("did not converge") != std::string::npos;
    QCOMPARE(unconverged, 3);
    for (const solve::report& r : c.solves)
        QVERIFY(!r.converged);
}

namespace {

// The faces from conductor i to free cells, summed, for every conductor (index = id).
std::vector<double> open_faces(const cell_view& cells, const conductor_map& map)
{
    std::vector<double> s(map.conductors.size(), 0.0);
    for (int x = 0; x + 1 < cells.width; ++x)
        for (int y = 0; y + 1 < cells.height; ++y)
            for (const auto& [x2, y2] : {std::pair{x + 1, y}, std::pair{x, y + 1}}) {
                const int a = map.label(x, y), b = map.label(x2, y2);
                if ((a == free_label) == (b == free_label)) continue;
                s[static_cast<std::size_t>(a == free_label ? b : a)] +=
                    face_coefficient(cells, x, y, x2, y2);
            }
    return s;
}

// Two bars side by side at different potentials (two conductors sharing faces) and a disc.
problems::problem touching_conductors()
{
    problems::problem p(60, 50);
    p.rectangle(10, 10, 30, 13, 1);
    p.rectangle(10, 14, 30, 16, 2);
    p.disc(42, 35, 6, 3);
    return p;
}

} // namespace

void TestCapacitance::plain_reading_is_the_solves_charges()
{
    // The charges are read from the faces found once for all the solves: the bits of
    // conductor_charges() on each solve's potentials (permittivities: harmonic faces).
    const problems::problem p = five_conductors();
    const conductor_map map = find_conductors(p.view());
    std::vector<std::vector<double>> columns;
    capacitance_options o;
    o.solved = [&](int, const double* v) {
        cell_view view = p.view();
        view.potential = v;
        columns.push_back(conductor_charges(view, map));
    };
    const capacitance_matrix c = capacitance(p.view(), map, o);
    QVERIFY(!c.paired);
    QCOMPARE(columns.size(), std::size_t{5});
    for (int j = 1; j <= 5; ++j) {
        const std::vector<double>& q = columns[static_cast<std::size_t>(j - 1)];
        QCOMPARE(c.ground_charges[static_cast<std::size_t>(j - 1)], q[0]);
        for (int i = 1; i <= 5; ++i)
            QVERIFY(std::memcmp(&q[static_cast<std::size_t>(i)],
                                &c.values[static_cast<std::size_t>((i - 1) * 5 + (j - 1))],
                                sizeof(double)) == 0);
    }
}

void TestCapacitance::paired_reading_within_its_bounds_data()
{
    QTest::addColumn<int>("picture");
    QTest::newRow("three conductors and a wall") << 3;
    QTest::newRow("five conductors over a dielectric block") << 5;
    QTest::newRow("two conductors touching") << 2;
}

void TestCapacitance::paired_reading_within_its_bounds()
{
    // The paired reading against the plain one solved to the attainable floor: every entry
    // and the ground's charges within the two bounds, every bound at most the solver's
    // tolerance times the faces of conductor i or j to free cells (the plain reading's own
    // bound at that tolerance), the matrix symmetric, and fewer iterations than the plain
    // reading at the same tolerance. Too little memory allowed, or the `solved` calls, give
    // the plain reading.
    QFETCH(int, picture);
    const problems::problem p = picture == 3   ? three_conductors()
                                : picture == 5 ? five_conductors()
                                               : touching_conductors();
    const conductor_map map = find_conductors(p.view());
    const int n = map.count();
    const capacitance_matrix c = capacitance(p.view(), map);
    QVERIFY(c.paired);
    QVERIFY2(c.failures.empty(), c.failures.empty() ? "" : c.failures[0].c_str());
    capacitance_options plain;
    plain.paired_memory = p.cells() * sizeof(double) * static_cast<std::size_t>(n) - 1;
    const capacitance_matrix same_tolerance = capacitance(p.view(), map, plain);
    QVERIFY(!same_tolerance.paired);
    plain.solver.tolerance = 1e-17; // the attainable floor
    const capacitance_matrix floor = capacitance(p.view(), map, plain);
    QVERIFY(!floor.paired);
    capacitance_options watched;
    watched.solved = [](int, const double*) {};
    QVERIFY(!capacitance(p.view(), map, watched).paired);

    const double t = capacitance_options{}.solver.tolerance;
    const std::vector<double> s = open_faces(p.view(), map);
    int paired_iterations = 0, plain_iterations = 0;
    for (int j = 1; j <= n; ++j) {
        paired_iterations += c.solves[static_cast<std::size_t>(j - 1)].iterations;
        plain_iterations += same_tolerance.solves[static_cast<std::size_t>(j - 1)].iterations;
        double ground_bound = 0;
        for (int i = 1; i <= n; ++i) {
            const std::size_t at = static_cast<std::size_t>((i - 1) * n + (j - 1));
            const double difference = std::fabs(c.values[at] - floor.values[at]);
            QVERIFY2(difference <= c.bounds[at] + floor.bounds[at],
                     qPrintable(QString("C(%1,%2): %3 from the floor's, bounds %4 and %5")
                                    .arg(i)
                                    .arg(j)
                                    .arg(difference)
                                    .arg(c.bounds[at])
                                    .arg(floor.bounds[at])));
            QVERIFY(c.bounds[at] > 0);
            QVERIFY(c.bounds[at] <=
                    t * std::min(s[static_cast<std::size_t>(i)], s[static_cast<std::size_t>(j)]));
            QCOMPARE(c.at(i, j), c.at(j, i));
            ground_bound += c.bounds[at] + floor.bounds[at];
        }
        const double ground_difference =
            std::fabs(c.ground_charges[static_cast<std::size_t>(j - 1)] -
                      floor.ground_charges[static_cast<std::size_t>(j - 1)]);
        QVERIFY2(ground_difference <= ground_bound,
                 qPrintable(QString("ground %1: %2 off, bound %3")
                                .arg(j)
                                .arg(ground_difference)
                                .arg(ground_bound)));
    }
    qInfo("%d conductors: %d iterations paired, %d plain", n, paired_iterations, plain_iterations);
    QVERIFY(paired_iterations < plain_iterations);
}

namespace {

// Everything a matrix run gives: the matrix, the ground's charges, each solve's report,
// and the order and potentials of the `solved` calls (as one checksum per call).
struct run_record {
    capacitance_matrix c;
    std::vector<int> solved_ids;
    std::vector<double> solved_sums;
    std::vector<int> progress_done;
    std::vector<int> progress_totals;
};

run_record record(const problems::problem& p, int threads, bool with_solved = true)
{
    run_record r;
    capacitance_options o;
    o.threads = threads;
    if (with_solved)
        o.solved = [&](int j, const double* v) {
            r.solved_ids.push_back(j);
            double sum = 0;
            for (std::size_t i = 0; i < p.cells(); ++i)
                sum += v[i] * static_cast<double>(i % 97 + 1);
            r.solved_sums.push_back(sum);
        };
    o.progress = [&](int done, int total) {
        r.progress_done.push_back(done);
        r.progress_totals.push_back(total);
    };
    r.c = capacitance(p.view(), find_conductors(p.view()), o);
    return r;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

} // namespace

void TestCapacitance::threads_give_the_same_bits_data()
{
    QTest::addColumn<int>("picture");
    QTest::addColumn<int>("threads");
    QTest::newRow("three conductors, 2 threads") << 3 << 2;
    QTest::newRow("three conductors, more threads than conductors") << 3 << 8;
    QTest::newRow("five conductors, 2 threads (a last round of one)") << 5 << 2;
    QTest::newRow("five conductors, 3 threads") << 5 << 3;
    QTest::newRow("five conductors, the machine's cores") << 5 << 0;
    QTest::newRow("paired, three conductors, 2 threads") << -3 << 2;
    QTest::newRow("paired, five conductors, 2 threads") << -5 << 2;
    QTest::newRow("paired, five conductors, 3 threads") << -5 << 3;
}

void TestCapacitance::threads_give_the_same_bits()
{
    // Each solve is the one-thread solve whatever thread runs it, and the results are taken
    // in the conductors' order: the same bits, the same calls in the same order.
    // A negative picture: without the `solved` calls, so the paired reading (whose sums
    // over the grid are taken in the conductors' order too).
    QFETCH(int, picture);
    QFETCH(int, threads);
    const bool paired = picture < 0;
    picture = std::abs(picture);
    const problems::problem p = picture == 3 ? three_conductors() : five_conductors();
    const run_record one = record(p, 1, !paired);
    const run_record many = record(p, threads, !paired);
    QCOMPARE(one.c.size, picture);
    QVERIFY(one.c.failures.empty());
    QCOMPARE(one.c.paired, paired);
    QCOMPARE(many.c.paired, paired);
    QVERIFY(same_bits(one.c.bounds, many.c.bounds));
    QVERIFY(same_bits(one.c.values, many.c.values));
    QVERIFY(same_bits(one.c.ground_charges, many.c.ground_charges));
    QVERIFY(same_bits(one.solved_sums, many.solved_sums));
    QCOMPARE(many.solved_ids, one.solved_ids);
    QCOMPARE(many.c.failures, one.c.failures);
    QCOMPARE(many.c.solves.size(), one.c.solves.size());
    for (std::size_t k = 0; k < one.c.solves.size(); ++k) {
        QCOMPARE(many.c.solves[k].iterations, one.c.solves[k].iterations);
        QCOMPARE(many.c.solves[k].estimated_error, one.c.solves[k].estimated_error);
    }
    // One progress call a round, with the solves done before it.
    std::vector<int> rounds;
    const int step =
        threads > 0 ? std::min(threads, picture)
                    : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, picture);
    for (int done = 0; done < picture; done += step)
        rounds.push_back(done);
    QCOMPARE(many.progress_done, rounds);
    QCOMPARE(many.progress_totals, std::vector<int>(rounds.size(), picture));
    std::vector<int> each(static_cast<std::size_t>(picture));
    std::iota(each.begin(), each.end(), 0);
    QCOMPARE(one.progress_done, each);
}

void TestCapacitance::threads_stop_between_rounds()
{
    // Stop asked before each round: true before the second ends the matrix after two solves.
    const problems::problem p = five_conductors();
    int asked = 0;
    capacitance_options o;
    o.threads = 2;
    o.stop = [&] { return ++asked == 2; };
    const capacitance_matrix c = capacitance(p.view(), find_conductors(p.view()), o);
    QVERIFY(c.stopped);
    QCOMPARE(asked, 2);
    QCOMPARE(c.solves.size(), std::size_t{2});
    QCOMPARE(c.ground_charges.size(), std::size_t{2});
}

void TestCapacitance::threads_pass_on_what_a_solve_threw()
{
    // A tolerance that is no number makes every solve throw, on every thread: the caller
    // gets the exception (not a terminated program), for each number of threads.
    const problems::problem p = five_conductors();
    for (const int threads : {1, 2, 5}) {
        capacitance_options o;
        o.threads = threads;
        o.solver.tolerance = std::nan("");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 capacitance(p.view(), find_conductors(p.view()), o));
    }
}

QTEST_GUILESS_MAIN(TestCapacitance)
#include "test_capacitance.moc"
