// SPDX-License-Identifier: MIT
#include "physics/charges.hpp"
#include "physics/field_lines.hpp"
#include "problems.hpp"

#include <QTest>

using namespace marovin;
using namespace marovin::physics;

namespace {

// A solved problem with everything the tracer needs.
struct traced {
    problems::problem p;
    conductor_map map;
    std::vector<double> charges;
    field_line_set set;

    explicit traced(problems::problem problem, int budget = 60) : p(std::move(problem))
    {
        problems::solved(p);
        map = find_conductors(p.view());
        charges = conductor_charges(p.view(), map);
        field_line_options o;
        o.budget = budget;
        set = trace_field_lines(p.view(), map, charges, electric_field(p.view()), o);
    }
};

// Plates at +100 (id 1, rows 25-26) and -100 (id 2, rows 54-55), columns 20-99.
problems::problem parallel_plates()
{
    problems::problem p(120, 80);
    p.rectangle(20, 25, 99, 26, 100);
    p.rectangle(20, 54, 99, 55, -100);
    return p;
}

// Conductors of unequal charge (ids in scan order: the bar at -60, the discs at 100 and
// 40, a small electrode at 1, far from the others, with little charge) and a grounded
// wall.
problems::problem mixed()
{
    problems::problem p(110, 90);
    p.disc(30, 30, 7, 100);
    p.disc(75, 60, 3, 40);
    p.rectangle(20, 70, 60, 72, -60);
    p.rectangle(55, 10, 56, 45, 0);
    p.rectangle(95, 12, 96, 13, 1);
    return p;
}

} // namespace

class TestFieldLines : public QObject {
    Q_OBJECT
  private slots:
    void parallel_plate_lines_run_straight();
    void lines_are_shared_by_charge();
    void lines_stay_in_free_space();
    void line_caught_in_a_sink_ends();
};

void TestFieldLines::parallel_plate_lines_run_straight()
{
    const traced t(parallel_plates(), 40);
    QCOMPARE(t.set.seeds, (std::vector<int>{0, 20, 20}));
    int straight = 0;
    for (const field_line& line : t.set.lines) {
        QVERIFY(line.points.size() >= 2);
        // From the negative plate only the lines reaching the ground are kept: those
        // reaching the positive plate are the positive plate's own lines backwards.
        QVERIFY(line.start_conductor != 2 || line.end_conductor != 1);
        QCOMPARE(line.along_field, line.start_conductor == 1);
        const point& first = line.points.front();
        if (line.start_conductor != 1 || first.y < 27 || first.x < 40 || first.x > 80) continue;
        // Started on the inner face of the positive plate, away from its ends: straight
        // down to the negative plate's upper face.
        ++straight;
        QCOMPARE(line.end, line_end::conductor);
        QCOMPARE(line.end_conductor, 2);
        QVERIFY(std::fabs(line.points.back().y - 54) <= 1e-9);
        for (const point& q : line.points)
            QVERIFY2(std::fabs(q.x - first.x) <= 0.05,
                     qPrintable(QString("%1 -> %2").arg(first.x).arg(q.x)));
        for (std::size_t i = 1; i < line.points.size(); ++i)
            QVERIFY(line.points[i].y > line.points[i - 1].y);
    }
    QVERIFY(straight >= 4);
    QVERIFY(t.set.duplicates_left_out >= 8);
}

void TestFieldLines::lines_are_shared_by_charge()
{
    const int budget = 60;
    const traced t(mixed(), budget);
    QCOMPARE(t.map.count(), 4);
    double sum = 0;
    for (int k = 1; k <= t.map.count(); ++k)
        sum += std::fabs(t.charges[k]);
    QCOMPARE(t.set.seeds[0], 0);
    for (int k = 1; k <= t.map.count(); ++k) {
        const double share = budget * std::fabs(t.charges[k]) / sum;
        const int seeds = t.set.seeds[static_cast<std::size_t>(k)];
        qInfo("conductor %d: Q = %.4f, %.2f of %d lines, %d seeds", k, t.charges[k], share, budget,
              seeds);
        // Rounded to the nearest whole line, and never fewer than one.
        QVERIFY(seeds >= 1);
        QVERIFY(std::fabs(seeds - share) <= 0.5 || (seeds == 1 && share < 1));
        int started = 0;
        for (const field_line& line : t.set.lines)
            started += line.start_conductor == k;
        QVERIFY(started <= seeds);
    }
    // The shut-in electrode's share is below one line, yet it has one.
    QVERIFY(budget * std::fabs(t.charges[4]) / sum < 0.5);
}

void TestFieldLines::lines_stay_in_free_space()
{
    const traced t(mixed());
    QVERIFY(t.set.lines.size() >= 40);
    auto label_at = [&](double x, double y) {
        return t.map.label(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    };
    for (const field_line& line : t.set.lines) {
        const auto& pts = line.points;
        // Every segment stays in free cells up to its end; the last point lies on the edge
        // of the cell the line ends in.
        for (std::size_t i = 1; i < pts.size(); ++i) {
            for (int s = 0; s < 64; ++s) {
                const double f = s / 64.0;
                const double x = pts[i - 1].x + f * (pts[i].x - pts[i - 1].x);
                const double y = pts[i - 1].y + f * (pts[i].y - pts[i - 1].y);
                if (label_at(x, y) != free_label)
                    QFAIL(qPrintable(
                        QString("line from %1 at %2,%3").arg(line.start_conductor).arg(x).arg(y)));
            }
        }
        QCOMPARE(line.end, line_end::conductor);
        const point& a = pts[pts.size() - 2];
        const point& b = pts.back();
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        QVERIFY(length > 0 && length <= 0.25 + 1e-12);
        QCOMPARE(label_at(b.x + 1e-6 * (b.x - a.x) / length, b.y + 1e-6 * (b.y - a.y) / length),
                 line.end_conductor);
        QVERIFY(line.end_conductor != line.start_conductor);
        // It starts just outside its own conductor.
        const point& s = pts.front();
        bool next_to_start = false;
        for (const auto& [dx, dy] : {std::pair{-0.01, 0.0}, {0.01, 0.0}, {0.0, -0.01}, {0.0, 0.01}})
            next_to_start = next_to_start || label_at(s.x + dx, s.y + dy) == line.start_conductor;
        QVERIFY(next_to_start);
    }
}

void TestFieldLines::line_caught_in_a_sink_ends()
{
    // Potentials that are no solution, as early in a relaxation: free space is a bowl
    // around cell (25, 20), so the field points into it from every side, and a line from
    // the electrode at +100 comes to the bottom and turns back and forth there, moving
    // less than a step at a time.
    problems::problem p(41, 41);
    for (int x = 0; x < p.width; ++x)
        for (int y = 0; y < p.height; ++y)
            p.potential[p.at(x, y)] = 0.1 * ((x - 25) * (x - 25) + (y - 20) * (y - 20));
    p.rectangle(5, 19, 6, 21, 100);
    const conductor_map map = find_conductors(p.view());
    const std::vector<double> charges = conductor_charges(p.view(), map);
    QVERIFY(charges[1] > 0);
    field_line_options o;
    o.budget = 4;
    const field_line_set set =
        trace_field_lines(p.view(), map, charges, electric_field(p.view()), o);
    QVERIFY(!set.lines.empty());
    const double max_length = 4.0 * (p.width + p.height);
    // Each line is caught (at the bowl's bottom, or in the dip the electrode makes beside
    // it) and ends there, soon after it arrives.
    for (const field_line& line : set.lines) {
        QCOMPARE(line.end, line_end::vanishing_field);
        QVERIFY(line.points.size() < std::size_t(max_length / o.step) / 10);
    }
}

QTEST_GUILESS_MAIN(TestFieldLines)
#include "test_field_lines.moc"
