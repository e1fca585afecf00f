// SPDX-License-Identifier: MIT
// The wavefront sweep against the plain x-outer, y-inner loop, bit for bit, over many
// sweeps from random states.
#include "field/grids.hpp"
#include "reference_procedures.hpp"

#include <QTest>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

using namespace marovin;
using marovin::reference::plain_sweep;

namespace {

enum class electrodes { none, scattered, shapes, column_bands, row_bands };
enum class potentials { ordinary, extreme_electrodes, extreme_everywhere, subnormal };

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double smallest_subnormal = std::numeric_limits<double>::denorm_min();
constexpr double smallest_normal = std::numeric_limits<double>::min();
// Finite ones first: free cells start only at those, or the infinities they meet make
// every free cell NaN long before the last sweep.
constexpr std::array extremes{-0.0,
                              0.0,
                              1e308,
                              -1e308,
                              smallest_subnormal,
                              -smallest_subnormal,
                              255.0,
                              -255.0,
                              smallest_normal,
                              -3 * smallest_subnormal,
                              inf,
                              -inf};
constexpr std::size_t finite_extremes = extremes.size() - 2;

// A whole state at random: fixed flags (the border's too, which no sweep may heed) and
// potentials for every cell, border included.
void random_state(grids& g, electrodes layout, potentials values, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> ordinary(-255, 255);
    std::uniform_real_distribution<double> subnormal(-1e3 * smallest_subnormal,
                                                     1e3 * smallest_subnormal);
    std::uniform_int_distribution<std::size_t> extreme(0, extremes.size() - 1);
    std::uniform_int_distribution<std::size_t> finite_extreme(0, finite_extremes - 1);
    std::bernoulli_distribution rare(0.1), scattered(0.3);
    std::uniform_int_distribution<int> coordinate(0, last_cell), size(1, 30), band_width(1, 45);

    auto& fixed = g.fixed_grid;
    for (auto& column : fixed)
        column.fill(false);
    int covered = 0;
    switch (layout) {
    case electrodes::none:
        break;
    case electrodes::scattered:
        for (auto& column : fixed)
            for (auto& cell : column)
                cell = scattered(random);
        break;
    case electrodes::shapes:
        // Rectangles and discs until about 30 % of the grid is electrode.
        while (covered < grid_size * grid_size * 3 / 10) {
            const int cx = coordinate(random), cy = coordinate(random), r = size(random);
            const bool disc = covered % 2 == 0;
            for (int x = std::max(0, cx - r); x <= std::min(last_cell, cx + r); ++x) {
                for (int y = std::max(0, cy - r); y <= std::min(last_cell, cy + r); ++y) {
                    if (disc && (x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
                    covered += !fixed[x][y];
                    fixed[x][y] = true;
                }
            }
        }
        break;
    case electrodes::column_bands:
    case electrodes::row_bands:
        // Bands of electrode and of free cells across the grid, 1 to 45 wide, some broken by
        // a free cell, so that any stretch of cells may be all electrode, all free or mixed,
        // and free cells follow long runs of electrodes.
        for (int band = 0; band < grid_size;) {
            const bool electrode = covered++ % 2 == 1;
            const int end = std::min(grid_size, band + band_width(random));
            for (; band < end; ++band)
                for (int across = 0; across < grid_size; ++across)
                    (layout == electrodes::column_bands ? fixed[band][across]
                                                        : fixed[across][band]) = electrode;
            if (electrode && rare(random)) {
                const int along = coordinate(random);
                (layout == electrodes::column_bands ? fixed[band - 1][along]
                                                    : fixed[along][band - 1]) = false;
            }
        }
        break;
    }

    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            double& v = g.voltage_grid[x][y];
            switch (values) {
            case potentials::ordinary:
                v = ordinary(random);
                break;
            case potentials::extreme_electrodes:
                v = fixed[x][y] ? extremes[extreme(random)] : ordinary(random);
                break;
            case potentials::extreme_everywhere:
                v = fixed[x][y]    ? extremes[extreme(random)]
                    : rare(random) ? extremes[finite_extreme(random)]
                                   : ordinary(random);
                break;
            case potentials::subnormal:
                v = subnormal(random);
                break;
            }
        }
    }
    for (auto& column : g.field_grid)
        column.fill(42);
}

constexpr int sweeps = 1000;
static_assert(sizeof(grids) == sizeof(grid_of<double>) * 2 + sizeof(grid_of<bool>),
              "grids compare as one block of memory");

// The first differing cell, as "(x, y): fast vs plain", or an empty text.
QByteArray first_difference(const grids& fast, const grids& plain)
{
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            if (std::memcmp(&fast.voltage_grid[x][y], &plain.voltage_grid[x][y], sizeof(double)))
                return QByteArray("(%1, %2): %3 vs %4")
                    .replace("%1", QByteArray::number(x))
                    .replace("%2", QByteArray::number(y))
                    .replace("%3", QByteArray::number(fast.voltage_grid[x][y], 'g', 17))
                    .replace("%4", QByteArray::number(plain.voltage_grid[x][y], 'g', 17));
    return {};
}

} // namespace

Q_DECLARE_METATYPE(electrodes)
Q_DECLARE_METATYPE(potentials)

class TestRelaxCycle : public QObject {
    Q_OBJECT
  private slots:
    void matches_the_plain_sweep_bit_for_bit_data();
    void matches_the_plain_sweep_bit_for_bit();
};

void TestRelaxCycle::matches_the_plain_sweep_bit_for_bit_data()
{
    QTest::addColumn<electrodes>("layout");
    QTest::addColumn<potentials>("values");
    QTest::addColumn<quint64>("seed");
    QTest::newRow("no electrodes") << electrodes::none << potentials::ordinary << 1ull;
    QTest::newRow("30 % scattered electrodes")
        << electrodes::scattered << potentials::ordinary << 2ull;
    QTest::newRow("30 % electrodes in shapes")
        << electrodes::shapes << potentials::ordinary << 3ull;
    QTest::newRow("bands of electrode columns")
        << electrodes::column_bands << potentials::ordinary << 4ull;
    QTest::newRow("bands of electrode rows")
        << electrodes::row_bands << potentials::ordinary << 9ull;
    // -0.0, +-1e308, infinities and subnormals held by electrodes must come through
    // unchanged and spread into the free cells exactly as the plain loop spreads them.
    QTest::newRow("extreme electrodes, scattered")
        << electrodes::scattered << potentials::extreme_electrodes << 5ull;
    QTest::newRow("extreme electrodes, shapes")
        << electrodes::shapes << potentials::extreme_electrodes << 6ull;
    QTest::newRow("extreme free cells too")
        << electrodes::column_bands << potentials::extreme_everywhere << 7ull;
    // Means of subnormals round; a multiply that rounded differently from the division
    // would show here.
    QTest::newRow("subnormal potentials") << electrodes::scattered << potentials::subnormal << 8ull;
}

void TestRelaxCycle::matches_the_plain_sweep_bit_for_bit()
{
    QFETCH(electrodes, layout);
    QFETCH(potentials, values);
    QFETCH(quint64, seed);

    std::mt19937_64 random(seed);
    auto fast = std::make_unique<grids>();
    auto plain = std::make_unique<grids>();
    auto before = std::make_unique<grid_of<double>>();
    auto start = [&] {
        random_state(*fast, layout, values, random);
        plain->voltage_grid = fast->voltage_grid;
        plain->fixed_grid = fast->fixed_grid;
        plain->field_grid = fast->field_grid;
    };
    start();
    int sweeps_of_this_state = 0;
    for (int sweep = 1; sweep <= sweeps; ++sweep) {
        *before = fast->voltage_grid;
        relax_cycle(*fast);
        plain_sweep(*plain);
        ++sweeps_of_this_state;
        if (std::memcmp(fast.get(), plain.get(), sizeof(grids)) != 0) {
            const QByteArray where = first_difference(*fast, *plain);
            QFAIL(qPrintable(QStringLiteral("sweep %1 differs at %2")
                                 .arg(sweep)
                                 .arg(QString::fromLatin1(where))));
        }
        // Once a sweep changes nothing (settled, or all NaN), further ones would only
        // compare a still picture: start again from a new state.
        if (std::memcmp(before.get(), &fast->voltage_grid, sizeof *before) == 0) {
            QVERIFY2(sweeps_of_this_state > 1, "a new random state is already settled");
            start();
            sweeps_of_this_state = 0;
        }
    }
}

QTEST_APPLESS_MAIN(TestRelaxCycle)
#include "test_relax_cycle.moc"
