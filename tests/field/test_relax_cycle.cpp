// SPDX-License-Identifier: MIT
// The relaxation sweep: single cells whose results are known, and the wavefront sweep in
// each of its forms that the processor has against the plain x-outer, y-inner loop, bit
// for bit, over many sweeps from random states at many grid sizes.
#include "field/grids.hpp"
#include "field/random.hpp"
#include "field/relax_forms.hpp"
#include "reference_procedures.hpp"

#include <QSize>
#include <QTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace marovin;
using marovin::reference::plain_sweep;

namespace {

// The forms of the sweep this processor has, relax_cycle's own (avx512 where the processor
// has it, else pairs) first.
std::vector<sweep_form> forms_here()
{
    std::vector<sweep_form> forms;
    if (has_sweep_form(sweep_form::avx512)) forms.push_back(sweep_form::avx512);
    forms.push_back(sweep_form::pairs);
    if (has_sweep_form(sweep_form::avx2)) forms.push_back(sweep_form::avx2);
    return forms;
}

const char* name_of(sweep_form form)
{
    switch (form) {
    case sweep_form::fastest:
        return "fastest";
    case sweep_form::pairs:
        return "pairs";
    case sweep_form::avx2:
        return "avx2";
    case sweep_form::avx512:
        return "avx512";
    }
    return "?";
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A cell and a potential, at an offset from a chosen cell.
struct cell_value {
    int dx, dy;
    double value;
};
using cell_values = std::vector<cell_value>;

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
// potentials for every cell, border included. At least one interior cell stays free, so
// that every state has something to sweep.
void random_state(grids& g, electrodes layout, potentials values, std::mt19937_64& random)
{
    const int width = g.width(), height = g.height();
    std::uniform_real_distribution<double> ordinary(-255, 255);
    std::uniform_real_distribution<double> subnormal(-1e3 * smallest_subnormal,
                                                     1e3 * smallest_subnormal);
    std::uniform_int_distribution<std::size_t> extreme(0, extremes.size() - 1);
    std::uniform_int_distribution<std::size_t> finite_extreme(0, finite_extremes - 1);
    std::bernoulli_distribution rare(0.1), scattered(0.3);
    std::uniform_int_distribution<int> column(0, width - 1), row(0, height - 1), size(1, 30),
        band_width(1, 45);

    auto& fixed = g.fixed_grid;
    fixed.fill(false);
    int covered = 0;
    switch (layout) {
    case electrodes::none:
        break;
    case electrodes::scattered:
        for (bool& cell : fixed)
            cell = scattered(random);
        break;
    case electrodes::shapes:
        // Rectangles and discs until about 30 % of the grid is electrode.
        while (covered < width * height * 3 / 10) {
            const int cx = column(random), cy = row(random), r = size(random);
            const bool disc = covered % 2 == 0;
            for (int x = std::max(0, cx - r); x <= std::min(width - 1, cx + r); ++x) {
                for (int y = std::max(0, cy - r); y <= std::min(height - 1, cy + r); ++y) {
                    if (disc && (x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
                    covered += !fixed[x][y];
                    fixed[x][y] = true;
                }
            }
        }
        break;
    case electrodes::column_bands:
    case electrodes::row_bands: {
        // Bands of electrode and of free cells across the grid, 1 to 45 wide, some broken by
        // a free cell, so that any stretch of cells may be all electrode, all free or mixed,
        // and free cells follow long runs of electrodes.
        const bool columns = layout == electrodes::column_bands;
        const int bands_end = columns ? width : height, across_end = columns ? height : width;
        std::uniform_int_distribution<int> along_band(0, across_end - 1);
        for (int band = 0; band < bands_end;) {
            const bool electrode = covered++ % 2 == 1;
            const int end = std::min(bands_end, band + band_width(random));
            for (; band < end; ++band)
                for (int across = 0; across < across_end; ++across)
                    (columns ? fixed[band][across] : fixed[across][band]) = electrode;
            if (electrode && rare(random)) {
                const int along = along_band(random);
                (columns ? fixed[band - 1][along] : fixed[along][band - 1]) = false;
            }
        }
        break;
    }
    }
    bool interior_free = false;
    for (int x = 1; x < width - 1; ++x)
        for (int y = 1; y < height - 1; ++y)
            interior_free = interior_free || !fixed[x][y];
    if (!interior_free) {
        std::uniform_int_distribution<int> interior_x(1, width - 2), interior_y(1, height - 2);
        fixed[interior_x(random)][interior_y(random)] = false;
    }

    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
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
    g.field_grid.fill(42);
}

template <typename T> bool same_cells(const grid_of<T>& a, const grid_of<T>& b)
{
    return a.width() == b.width() && a.height() == b.height() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

bool same_grids(const grids& a, const grids& b)
{
    return same_cells(a.voltage_grid, b.voltage_grid) && same_cells(a.fixed_grid, b.fixed_grid) &&
           same_cells(a.field_grid, b.field_grid);
}

// The first differing potential, as "(x, y): fast vs plain", or an empty text.
QByteArray first_difference(const grids& fast, const grids& plain)
{
    for (int x = 0; x < fast.width(); ++x)
        for (int y = 0; y < fast.height(); ++y)
            if (!same_bits(fast.voltage_grid[x][y], plain.voltage_grid[x][y]))
                return QByteArray("(%1, %2): %3 vs %4")
                    .replace("%1", QByteArray::number(x))
                    .replace("%2", QByteArray::number(y))
                    .replace("%3", QByteArray::number(fast.voltage_grid[x][y], 'g', 17))
                    .replace("%4", QByteArray::number(plain.voltage_grid[x][y], 'g', 17));
    return "in the electrode flags or the field grid";
}

} // namespace

Q_DECLARE_METATYPE(cell_values)
Q_DECLARE_METATYPE(electrodes)
Q_DECLARE_METATYPE(potentials)

class TestRelaxCycle : public QObject {
    Q_OBJECT
  private slots:
    void single_cells_data();
    void single_cells();
    void leaves_electrodes_and_border();
    void decays_without_electrodes();
    void leaves_grids_without_interior_data();
    void leaves_grids_without_interior();
    void matches_the_plain_sweep_bit_for_bit_data();
    void matches_the_plain_sweep_bit_for_bit();
};

void TestRelaxCycle::single_cells_data()
{
    // Every interior cell an electrode at 0 but the free cells at offsets `freed` from a
    // chosen cell; the cells at offsets `set` hold the given potentials. One sweep must give
    // the `expected` potentials bit for bit, and never `wrong`, which a sum in another order
    // gives.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<cell_values>("freed");
    QTest::addColumn<cell_values>("set");
    QTest::addColumn<cell_values>("expected");
    QTest::addColumn<double>("wrong");

    const double left = 0.1, lower = 0.2, right = 0.3, upper = 0.0;
    const double in_order = (((left + lower) + right) + upper) / 4;
    const double reversed = (((upper + right) + lower) + left) / 4;
    struct fixture {
        const char* name;
        cell_values freed, set, expected;
        double wrong;
    };
    const fixture fixtures[] = {
        {"mean of the neighbours",
         {{0, 0, 0}},
         {{-1, 0, 10}, {0, 1, 20}, {1, 0, 30}, {0, -1, 40}},
         {{0, 0, 25}},
         std::numeric_limits<double>::quiet_NaN()},
        // The new value 2 feeds the right and the lower neighbour in the same sweep.
        {"new left and upper values",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {{-1, 0, 8}},
         {{0, 0, 2}, {1, 0, 0.5}, {0, 1, 0.5}},
         std::numeric_limits<double>::quiet_NaN()},
        {"sum in the given order",
         {{0, 0, 0}},
         {{-1, 0, left}, {0, 1, lower}, {1, 0, right}, {0, -1, upper}},
         {{0, 0, in_order}},
         reversed},
    };
    // The window's grid near its first and last cells (the first and last block of the
    // wavefront), a grid whose columns a run-time height separates (one cell in a block,
    // its right neighbour in the columns left over), and one too low for the wavefront.
    const std::pair<QSize, QPoint> places[] = {{{200, 200}, {5, 5}},
                                               {{200, 200}, {197, 197}},
                                               {{201, 199}, {198, 196}},
                                               {{37, 29}, {20, 26}},
                                               {{5, 6}, {2, 3}}};
    for (const auto& [size, at] : places)
        for (const fixture& f : fixtures)
            QTest::addRow("%s, %dx%d at (%d, %d)", f.name, size.width(), size.height(), at.x(),
                          at.y())
                << size << at << f.freed << f.set << f.expected << f.wrong;
}

void TestRelaxCycle::single_cells()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, at);
    QFETCH(cell_values, freed);
    QFETCH(cell_values, set);
    QFETCH(cell_values, expected);
    QFETCH(double, wrong);

    for (const sweep_form form : forms_here()) {
        grids g(size.width(), size.height());
        for (int x = 1; x < g.width() - 1; ++x)
            for (int y = 1; y < g.height() - 1; ++y)
                g.fixed_grid[x][y] = true;
        for (const cell_value& c : freed)
            g.fixed_grid[at.x() + c.dx][at.y() + c.dy] = false;
        for (const cell_value& c : set)
            g.voltage_grid[at.x() + c.dx][at.y() + c.dy] = c.value;
        relax_cycle(g, form);
        for (const cell_value& c : expected) {
            const double got = g.voltage_grid[at.x() + c.dx][at.y() + c.dy];
            if (!std::isnan(wrong))
                QVERIFY2(!same_bits(c.value, wrong), "the case tells the orders apart");
            QVERIFY2(same_bits(got, c.value),
                     qPrintable(QStringLiteral("%1 form, (%2, %3): %4, expected %5")
                                    .arg(QString::fromLatin1(name_of(form)))
                                    .arg(at.x() + c.dx)
                                    .arg(at.y() + c.dy)
                                    .arg(got, 0, 'g', 17)
                                    .arg(c.value, 0, 'g', 17)));
        }
    }
}

void TestRelaxCycle::leaves_electrodes_and_border()
{
    auto g = std::make_unique<grids>();
    uniform_random random(3);
    initialise_arrays(
        *g, [](int x, int y) { return (x + y) % 5 == 0 ? 200 : white; }, random);
    // Border cells get values no initialisation would give, to see that no sweep writes them.
    for (int k = 0; k < grid_size; ++k)
        g->voltage_grid[k][0] = g->voltage_grid[0][k] = 7;
    const grid_of<double> before = g->voltage_grid;
    relax_cycle(*g);
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            const bool border = x == 0 || y == 0 || x == last_cell || y == last_cell;
            if (border || g->fixed_grid[x][y])
                QVERIFY(same_bits(g->voltage_grid[x][y], before[x][y]));
        }
    }
}

void TestRelaxCycle::decays_without_electrodes()
{
    auto g = std::make_unique<grids>();
    uniform_random random(4);
    initialise_arrays(
        *g, [](int, int) { return white; }, random);
    auto largest = [&] {
        double m = 0;
        for (double v : g->voltage_grid)
            m = std::max(m, std::fabs(v));
        return m;
    };
    double previous = largest();
    for (int i = 0; i < 50; ++i) {
        relax_cycle(*g);
        const double now = largest();
        QVERIFY(now <= previous);
        previous = now;
    }
    QVERIFY(previous < 100);
}

void TestRelaxCycle::leaves_grids_without_interior_data()
{
    QTest::addColumn<QSize>("size");
    for (const QSize size : {QSize(1, 1), QSize(2, 2), QSize(1, 200), QSize(200, 2), QSize(2, 57)})
        QTest::addRow("%dx%d", size.width(), size.height()) << size;
}

void TestRelaxCycle::leaves_grids_without_interior()
{
    QFETCH(QSize, size);
    grids g(size.width(), size.height());
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> potential(-255, 255);
    for (double& v : g.voltage_grid)
        v = potential(random);
    const grid_of<double> before = g.voltage_grid;
    relax_cycle(g);
    QVERIFY(same_cells(g.voltage_grid, before));
}

void TestRelaxCycle::matches_the_plain_sweep_bit_for_bit_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<electrodes>("layout");
    QTest::addColumn<potentials>("values");
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<int>("sweeps");
    const QSize window(grid_size, grid_size);
    // The window's rows sweep 1000 times. Under AddressSanitizer (the sanitizer build) 250:
    // every sweep of a grid reads and writes the same cells through the same forms in the
    // same order, which the first sweeps already take the sanitizers through (every block,
    // phase and column left over of the wavefront); the further sweeps change only the
    // values, which the optimised build compares for all 1000. (10.7 s -> 4.1 s there.)
#ifdef __SANITIZE_ADDRESS__
    const int window_sweeps = 250;
#else
    const int window_sweeps = 1000;
#endif
    QTest::newRow("no electrodes")
        << window << electrodes::none << potentials::ordinary << 1ull << window_sweeps;
    QTest::newRow("30 % scattered electrodes")
        << window << electrodes::scattered << potentials::ordinary << 2ull << window_sweeps;
    QTest::newRow("30 % electrodes in shapes")
        << window << electrodes::shapes << potentials::ordinary << 3ull << window_sweeps;
    QTest::newRow("bands of electrode columns")
        << window << electrodes::column_bands << potentials::ordinary << 4ull << window_sweeps;
    QTest::newRow("bands of electrode rows")
        << window << electrodes::row_bands << potentials::ordinary << 9ull << window_sweeps;
    // -0.0, +-1e308, infinities and subnormals held by electrodes must come through
    // unchanged and spread into the free cells exactly as the plain loop spreads them.
    QTest::newRow("extreme electrodes, scattered")
        << window << electrodes::scattered << potentials::extreme_electrodes << 5ull
        << window_sweeps;
    QTest::newRow("extreme electrodes, shapes")
        << window << electrodes::shapes << potentials::extreme_electrodes << 6ull << window_sweeps;
    QTest::newRow("extreme free cells too")
        << window << electrodes::column_bands << potentials::extreme_everywhere << 7ull
        << window_sweeps;
    // Means of subnormals round; a multiply that rounded differently from the division
    // would show here.
    QTest::newRow("subnormal potentials")
        << window << electrodes::scattered << potentials::subnormal << 8ull << window_sweeps;

    // Other sizes: grids too low for the wavefront (fewer than 24 interior rows), the
    // lowest that has it, interiors that are and are not whole blocks of 18, 8 and 4
    // columns, with 0 to 3 columns left over, at the window's height and at others; for
    // the AVX2 form (at the window's height only), blocks of 36 followed by every kind of
    // rest; for the AVX-512 form, every kind of first block. A misplaced cell shows in the
    // first sweeps, so these run fewer.
    const QSize sizes[] = {
        {3, 3},     // one interior cell
        {4, 7},     //
        {19, 5},    //
        {20, 25},   // 23 interior rows: too low
        {56, 26},   // 24 rows, three blocks of 18
        {27, 26},   // 18 + 4, 3 left over
        {34, 30},   // 18 + 8 + 4, 2 left over
        {36, 30},   // 18 + 8 + 8
        {12, 40},   // 8, 2 left over
        {37, 200},  // 18 + 8 + 8, 1 left over, at the window's height
        {200, 201}, // the window's width at another height: 11 blocks of 18
        {201, 199}, // 11 blocks of 18, 1 left over
        {255, 64},  // 14 blocks of 18, 1 left over
        {39, 200},  // one block of 36, 1 left over
        {92, 200},  // two blocks of 36 and one of 18
        {113, 200}, // three blocks of 36, 3 left over
        // For the eight-lane form (heights of 64 and more): blocks of 16 after a first block
        // of the columns left over, none, eight, or 1 to 15 (above); too narrow for it.
        {18, 64},   // one block of 16, the lowest height
        {26, 70},   // 8 left over, then one block of 16
        {17, 100},  // 15 columns: too narrow
    };
    quint64 seed = 100;
    for (const QSize size : sizes) {
        QTest::addRow("%dx%d, shapes", size.width(), size.height())
            << size << electrodes::shapes << potentials::ordinary << seed++ << 250;
        QTest::addRow("%dx%d, scattered extreme electrodes", size.width(), size.height())
            << size << electrodes::scattered << potentials::extreme_electrodes << seed++ << 250;
        QTest::addRow("%dx%d, column bands, extreme free cells", size.width(), size.height())
            << size << electrodes::column_bands << potentials::extreme_everywhere << seed++ << 250;
        QTest::addRow("%dx%d, row bands", size.width(), size.height())
            << size << electrodes::row_bands << potentials::ordinary << seed++ << 250;
    }
}

void TestRelaxCycle::matches_the_plain_sweep_bit_for_bit()
{
    QFETCH(QSize, size);
    QFETCH(electrodes, layout);
    QFETCH(potentials, values);
    QFETCH(quint64, seed);
    QFETCH(int, sweeps);

    // Every form the processor has sweeps its own copy next to the plain loop. The first
    // one is relax_cycle's own; under the sanitizers the others stop after 30 sweeps (the
    // reason is the one given for the window's rows above): this test function took 5.9 s
    // of CPU there with two forms, 6.8 s with the AVX-512 form as a third (and its sizes),
    // 7.1 s when the others swept 50 times.
    struct form_run {
        sweep_form form;
        int sweeps;
        std::unique_ptr<grids> g;
    };
    std::vector<form_run> runs;
    for (const sweep_form form : forms_here()) {
#ifdef __SANITIZE_ADDRESS__
        const int form_sweeps = runs.empty() ? sweeps : std::min(sweeps, 30);
#else
        const int form_sweeps = sweeps;
#endif
        runs.push_back({form, form_sweeps, std::make_unique<grids>(size.width(), size.height())});
    }

    std::mt19937_64 random(seed);
    grids plain(size.width(), size.height());
    grid_of<double> before(size.width(), size.height());
    auto start = [&] {
        random_state(plain, layout, values, random);
        for (form_run& run : runs) {
            run.g->voltage_grid = plain.voltage_grid;
            run.g->fixed_grid = plain.fixed_grid;
            run.g->field_grid = plain.field_grid;
        }
    };
    start();
    int sweeps_of_this_state = 0;
    for (int sweep = 1; sweep <= sweeps; ++sweep) {
        before = plain.voltage_grid;
        plain_sweep(plain);
        for (form_run& run : runs) {
            if (sweep > run.sweeps) continue;
            relax_cycle(*run.g, run.form);
            if (!same_grids(*run.g, plain)) {
                const QByteArray where = first_difference(*run.g, plain);
                QFAIL(qPrintable(QStringLiteral("%1 form, sweep %2 differs at %3")
                                     .arg(QString::fromLatin1(name_of(run.form)))
                                     .arg(sweep)
                                     .arg(QString::fromLatin1(where))));
            }
        }
        ++sweeps_of_this_state;
        // Once a sweep changes nothing (settled, or all NaN), further ones would only
        // compare a still picture: start again from a new state.
        if (same_cells(before, plain.voltage_grid)) {
            QVERIFY2(sweeps_of_this_state > 1, "a new random state is already settled");
            start();
            sweeps_of_this_state = 0;
        }
    }
}

QTEST_APPLESS_MAIN(TestRelaxCycle)
#include "test_relax_cycle.moc"
