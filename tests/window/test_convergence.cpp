// SPDX-License-Identifier: MIT
// The convergence figures behind the convergence window: the estimated error against the
// converged solution, the largest change of a sweep, and what the tracker measures and
// records while it watches.
#include "physics/convergence.hpp"
#include "problems.hpp"
#include "solve/multigrid.hpp"
#include "solve/stencil.hpp"
#include "solve/sweep_error.hpp"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <vector>

using namespace marovin;

namespace {

// max |V - V_converged| over the cells, V_converged by the converged solver.
double true_error(const problems::problem& p)
{
    std::vector<double> solved = p.potential;
    const solve::report r = solve::multigrid_solver(p.geometry()).solve(solved.data());
    if (!r.converged) return NAN;
    double error = 0;
    for (std::size_t i = 0; i < solved.size(); ++i)
        error = std::max(error, std::fabs(p.potential[i] - solved[i]));
    return error;
}

// Gauss-Seidel sweeps over the free cells, x outer and y inner.
void sweeps(problems::problem& p, int count)
{
    for (int k = 0; k < count; ++k)
        for (int x = 1; x + 1 < p.width; ++x)
            for (int y = 1; y + 1 < p.height; ++y)
                if (!p.is_fixed(x, y))
                    p.potential[p.at(x, y)] =
                        (p.potential[p.at(x - 1, y)] + p.potential[p.at(x + 1, y)] +
                         p.potential[p.at(x, y - 1)] + p.potential[p.at(x, y + 1)]) /
                        4;
}

// A small grid for the tracker: its potentials and no electrodes.
struct small_grid {
    int width = 6, height = 5;
    std::vector<double> potential = std::vector<double>(30, 0.0);
    std::unique_ptr<bool[]> fixed{new bool[30]()};
    grid_arrays arrays() { return {width, height, potential.data(), fixed.get(), nullptr}; }
};

} // namespace

class TestConvergence : public QObject {
    Q_OBJECT
  private slots:
    void estimate_is_attained_in_a_strip();
    void span_decides_early_and_nothing_is_left_unbounded();
    void estimate_bounds_the_error_data();
    void estimate_bounds_the_error();
    void largest_change_finds_the_largest_difference_anywhere();
    void tracker_measures_only_the_refreshes_it_records();
    void tracker_keeps_a_bounded_history_with_its_ends();
};

double estimate(const problems::problem& p)
{
    const solve::sweep_error e = solve::sweep_error_bound(p.geometry())(p.potential.data());
    return estimated_error(e, p.potential.data(), p.cells());
}

void TestConvergence::estimate_is_attained_in_a_strip()
{
    // A long strip without electrodes holding 2 x (W - 1 - x) in every cell: each free cell
    // is 1 above the mean of its neighbours, and far from the ends the converged solution
    // is near 0, so the error reaches 8 at the middle column, which both bounds give.
    problems::problem p(5, 200);
    for (int x = 0; x < p.width; ++x)
        for (int y = 0; y < p.height; ++y)
            p.potential[p.at(x, y)] = 2.0 * x * (p.width - 1 - x);
    QCOMPARE(solve::largest_residual(p.geometry(), p.potential.data()), 1.0);
    QVERIFY2(std::fabs(estimate(p) - 8) < 8e-9, qPrintable(QString::number(estimate(p), 'g', 17)));
    const double error = true_error(p);
    // Up to the solver's own error, some 1e-12 of the largest potential.
    QVERIFY2(std::fabs(error - 8) < 8e-9, qPrintable(QString::number(error, 'g', 17)));
}

void TestConvergence::span_decides_early_and_nothing_is_left_unbounded()
{
    // A random start: the residual times the gain is far above what the potentials span.
    problems::problem p(200, 200);
    p.random_start(5, 100);
    const auto [low, high] = std::minmax_element(p.potential.begin(), p.potential.end());
    QCOMPARE(estimate(p), *high - *low);
    QVERIFY(*high - *low < 200);

    problems::problem zero(30, 20);
    QCOMPARE(estimate(zero), 0.0);
    zero.potential[zero.at(10, 10)] = NAN;
    QCOMPARE(estimate(zero), double(INFINITY));
    zero.potential[zero.at(10, 10)] = INFINITY;
    QCOMPARE(estimate(zero), double(INFINITY));
}

void TestConvergence::estimate_bounds_the_error_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("sweeps");
    for (int sweeps : {0, 3, 40, 400}) {
        QTest::addRow("shapes, %d sweeps", sweeps) << 0 << sweeps;
        QTest::addRow("scattered, %d sweeps", sweeps) << 1 << sweeps;
        QTest::addRow("concentric, %d sweeps", sweeps) << 2 << sweeps;
    }
}

void TestConvergence::estimate_bounds_the_error()
{
    QFETCH(int, shape);
    QFETCH(int, sweeps);
    problems::problem p = shape == 0   ? problems::random_shapes(61, 47, 7)
                          : shape == 1 ? problems::scattered(50, 64, 11, 0.05)
                                       : problems::concentric(63, 6, 28, 200);
    if (shape == 2) p.random_start(3);
    ::sweeps(p, sweeps);
    const double estimated = estimate(p);
    const double error = true_error(p);
    QVERIFY(error > 0);
    QVERIFY2(estimated >= error, qPrintable(QStringLiteral("estimate %1 < error %2")
                                                .arg(estimated, 0, 'g', 17)
                                                .arg(error, 0, 'g', 17)));
}

void TestConvergence::largest_change_finds_the_largest_difference_anywhere()
{
    // Lengths that fill the independent maxima evenly and not, the largest in each place.
    for (std::size_t cells : {1u, 4u, 7u, 9u}) {
        for (std::size_t at = 0; at < cells; ++at) {
            std::vector<double> before(cells, 1.0), after(cells, 1.5);
            after[at] = -2.0;
            QCOMPARE(largest_change(before.data(), after.data(), cells), 3.0);
        }
    }
    const std::vector<double> same{1, -2, 3};
    QCOMPARE(largest_change(same.data(), same.data(), same.size()), 0.0);
}

void TestConvergence::tracker_measures_only_the_refreshes_it_records()
{
    small_grid g;
    g.potential[g.height * 2 + 2] = 4; // a bump that a sweep changes
    convergence_tracker tracker;
    tracker.set_record_interval(std::chrono::milliseconds(0));
    const auto sweep = [&](bool refresh_follows, bool last) {
        const std::vector<double> before = g.potential;
        tracker.before_sweep(g.arrays(), refresh_follows, last);
        // Any change stands for a sweep here: every cell one up, one cell 5 down.
        for (double& v : g.potential)
            v += 1;
        g.potential[7] -= 6;
        tracker.after_sweep(g.arrays());
        return largest_change(before.data(), g.potential.data(), g.potential.size());
    };

    // Not watching: sweeps are counted, nothing else.
    sweep(true, true);
    QCOMPARE(tracker.sweeps(), std::uint64_t(1));
    QVERIFY(!tracker.record_due());

    tracker.watch(true);
    sweep(false, false);
    QVERIFY(!tracker.record_due());
    const double change = sweep(true, false);
    QVERIFY(tracker.record_due());
    const convergence_figures& f = tracker.record(g.arrays());
    QVERIFY(!tracker.record_due());
    QCOMPARE(f.sweeps, std::uint64_t(3));
    QCOMPARE(f.last_change, std::optional<double>(change));
    QCOMPARE(f.residual, solve::largest_residual(g.arrays().geometry(), g.potential.data()));
    const grid_arrays a = g.arrays();
    QCOMPARE(f.estimated_error, estimated_error(solve::sweep_error_bound(a.geometry())(a.potential),
                                                a.potential, a.cells()));
    QCOMPARE(tracker.history().size(), std::size_t(1));

    // Within the interval only a run's last sweep is measured.
    tracker.set_record_interval(std::chrono::hours(1));
    tracker.record(g.arrays());
    sweep(true, false);
    QVERIFY(!tracker.record_due());
    sweep(true, true);
    QVERIFY(tracker.record_due());

    // A sweep not measured leaves no change to show; a solve and a reset neither.
    sweep(false, false);
    QCOMPARE(tracker.record(g.arrays()).last_change, std::nullopt);
    sweep(true, true);
    tracker.replaced();
    QVERIFY(!tracker.record_due());
    QCOMPARE(tracker.record(g.arrays()).last_change, std::nullopt);
    tracker.reset();
    QCOMPARE(tracker.sweeps(), std::uint64_t(0));
    QVERIFY(tracker.history().empty());

    // Closing the window stops the measuring.
    tracker.set_record_interval(std::chrono::milliseconds(0));
    tracker.watch(false);
    sweep(true, true);
    QVERIFY(!tracker.record_due());
}

void TestConvergence::tracker_keeps_a_bounded_history_with_its_ends()
{
    small_grid g;
    convergence_tracker tracker;
    tracker.watch(true);
    const std::size_t records = 3 * convergence_tracker::max_history + 5;
    for (std::size_t i = 0; i < records; ++i) {
        tracker.before_sweep(g.arrays(), false, false);
        tracker.after_sweep(g.arrays());
        tracker.record(g.arrays());
    }
    const auto& history = tracker.history();
    QVERIFY(history.size() <= convergence_tracker::max_history);
    QVERIFY(history.size() >= convergence_tracker::max_history / 2);
    QCOMPARE(history.front().sweeps, std::uint64_t(1));
    QCOMPARE(history.back().sweeps, std::uint64_t(records));
    QVERIFY(std::is_sorted(history.begin(), history.end(),
                           [](const auto& a, const auto& b) { return a.sweeps < b.sweeps; }));
}

QTEST_GUILESS_MAIN(TestConvergence)
#include "test_convergence.moc"
