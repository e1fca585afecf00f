// SPDX-License-Identifier: MIT
#include "field/grids.hpp"
#include "field/random.hpp"

#include <QPoint>
#include <QSize>
#include <QTest>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace marovin;

namespace {

// Compares the bytes rather than the values, so -0.0 and 0.0 count as different and a NaN matches
// a NaN with the same bits, where == would judge both cases the other way.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// Qt test object: each private slot is a test function, and each slot ending in _data supplies the
// rows that the slot of the same name without the suffix fetches.
class TestGrids : public QObject {
    Q_OBJECT
  private slots:
    void cells_lie_column_after_column();
    void copies_take_the_size_and_cells();
    void sizes_below_one_are_refused_data();
    void sizes_below_one_are_refused();
    void procedures_refuse_grids_of_mixed_sizes();
    void colour_components_data();
    void colour_components();
    void initialisation_by_colour_data();
    void initialisation_by_colour();
    void initialisation_frees_the_border();
    void initialisation_draws_one_number_per_white_cell_in_scan_order();
    void two_initialisations_share_electrodes();
    void random_numbers_stay_below_one();
    void initialisation_at_any_size_data();
    void initialisation_at_any_size();
    void largest_change_data();
    void largest_change();
};

void TestGrids::cells_lie_column_after_column()
{
    // 3 x 5 cells, each holding 10 x + y: element x * 5 + y of the block, through every
    // accessor; the electrode flags the same, one bool per cell.
    grids g(3, 5);
    QCOMPARE(g.width(), 3);
    QCOMPARE(g.height(), 5);
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 5; ++y)
            g.voltage_grid[x][y] = 10 * x + y;
    for (int x = 0; x < 3; ++x) {
        QCOMPARE(g.voltage_grid[x].size(), std::size_t(5));
        for (int y = 0; y < 5; ++y) {
            // Cell (x, y) lies at x * height + y, so (2, 3) sits at 2 * 5 + 3 = 13 and holds 23;
            // operator[] and operator() must agree with that raw index.
            QCOMPARE(g.voltage_grid.data()[x * 5 + y], 10.0 * x + y);
            QCOMPARE(g.voltage_grid(x, y), 10.0 * x + y);
        }
    }
    g.fixed_grid(2, 1) = true;
    const bool* flags = g.fixed_grid.data();
    // Only index 11 (x 2 times height 5, plus y 1) may be true, which also shows that a fresh
    // fixed_grid starts all false.
    for (int i = 0; i < 15; ++i)
        QCOMPARE(flags[i], i == 2 * 5 + 1);
    // Iterating from begin to end walks the same column-after-column order as data().
    QCOMPARE(std::vector<double>(g.voltage_grid.begin(), g.voltage_grid.end()),
             (std::vector<double>{0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24}));
}

void TestGrids::copies_take_the_size_and_cells()
{
    grid_of<double> small(2, 3);
    small(1, 2) = 7.5;
    grid_of<double> copy; // the window's 200 x 200 until assigned
    QCOMPARE(copy.width(), grid_size);
    // Assignment takes the source's size as well as its cells, so a 200 x 200 grid becomes 2 x 3.
    copy = small;
    QCOMPARE(copy.width(), 2);
    QCOMPARE(copy.height(), 3);
    QCOMPARE(copy(1, 2), 7.5);
    copy(1, 2) = -1;
    QCOMPARE(small(1, 2), 7.5); // a copy, not a view
    const grid_of<bool> flags(4, 1);
    const grid_of<bool> flags_copy(flags);
    // size() counts cells, width times height: 4 x 1 gives 4.
    QCOMPARE(flags_copy.size(), std::size_t(4));
}

void TestGrids::sizes_below_one_are_refused_data()
{
    // Each row has a zero or negative dimension, and both the grids constructor and the
    // grid_of<bool> constructor must throw for it.
    QTest::addColumn<QSize>("size");
    QTest::newRow("no width") << QSize(0, 5);
    QTest::newRow("no height") << QSize(5, 0);
    QTest::newRow("negative") << QSize(-1, 200);
}

void TestGrids::sizes_below_one_are_refused()
{
    QFETCH(QSize, size);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, grids(size.width(), size.height()));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, grid_of<bool>(size.width(), size.height()));
}

void TestGrids::procedures_refuse_grids_of_mixed_sizes()
{
    // A field grid assigned from grids of another size: every procedure refuses before it
    // reads or writes a cell.
    grids g(30, 40);
    // The voltage and fixed grids stay 30 x 40 while the field grid becomes 40 x 30: both hold
    // 1200 cells, so only a check of width and height, not of cell count, catches the mismatch.
    g.field_grid = grid_of<double>(40, 30);
    uniform_random random(1);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, require_matching_sizes(g));
    // The picture reader would accept every cell, so the throw can only come from the size check.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, initialise_arrays(
                                                        g, [](int, int) { return white; }, random));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, relax_cycle(g));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, calculate_field_strength(g));
    // Called with the 30 x 40 voltage grid against the 40 x 30 field grid.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             marovin::largest_change(g.voltage_grid, g.field_grid));
}

void TestGrids::colour_components_data()
{
    QTest::addColumn<int>("colour");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    // Colours pack red in the lowest byte, green in the next and blue in the third: 12 + 256 * 34
    // + 65536 * 56 splits into 12, 34, 56.
    QTest::newRow("white") << 16777215 << 255 << 255 << 255;
    QTest::newRow("mixed") << (12 + 256 * 34 + 65536 * 56) << 12 << 34 << 56;
    // For negative colours the expected components are not simply the bytes of the int: -1 must
    // give only red 255, and -256 only green 255.
    QTest::newRow("minus one") << -1 << 255 << 0 << 0;
    QTest::newRow("minus 256") << -256 << 0 << 255 << 0;
}

void TestGrids::colour_components()
{
    QFETCH(int, colour);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    QCOMPARE(int(red_of(colour)), red);
    QCOMPARE(int(green_of(colour)), green);
    QCOMPARE(int(blue_of(colour)), blue);
}

void TestGrids::initialisation_by_colour_data()
{
    QTest::addColumn<int>("colour");
    QTest::addColumn<bool>("fixed");
    QTest::addColumn<double>("potential"); // ignored for free cells
    // The same packing as colour_components, red lowest.
    auto rgb = [](int r, int g, int b) { return r + 256 * g + 65536 * b; };
    // White is the only free colour; pure red r gives +r, pure blue b gives -b, and every other
    // colour, black, green, grey, red mixed with blue and near-white included, is an electrode at
    // 0.
    QTest::newRow("white is free") << rgb(255, 255, 255) << false << 0.0;
    QTest::newRow("black") << rgb(0, 0, 0) << true << 0.0;
    QTest::newRow("full red") << rgb(255, 0, 0) << true << 255.0;
    QTest::newRow("faint red") << rgb(1, 0, 0) << true << 1.0;
    QTest::newRow("full blue") << rgb(0, 0, 255) << true << -255.0;
    QTest::newRow("half blue") << rgb(0, 0, 128) << true << -128.0;
    QTest::newRow("green") << rgb(0, 255, 0) << true << 0.0;
    QTest::newRow("grey") << rgb(128, 128, 128) << true << 0.0;
    QTest::newRow("red with a touch of blue") << rgb(255, 0, 1) << true << 0.0;
    QTest::newRow("almost white") << rgb(255, 255, 254) << true << 0.0;
    // Matches red_of(-1) = 255, green and blue 0, from the components test.
    QTest::newRow("minus one reads as red") << -1 << true << 255.0;
}

void TestGrids::initialisation_by_colour()
{
    QFETCH(int, colour);
    QFETCH(bool, fixed);
    QFETCH(double, potential);
    auto g = std::make_unique<grids>();
    uniform_random random(1);
    // The colour at (50, 60) on white.
    initialise_arrays(
        *g, [&](int x, int y) { return x == 50 && y == 60 ? colour : white; }, random);
    QCOMPARE(g->fixed_grid[50][60], fixed);
    // An electrode's potential must match bit for bit, so black has to give +0.0 and not -0.0; a
    // free cell only has to lie in [-255, 255), the range of 510 * (r - 0.5) for r in [0, 1).
    if (fixed)
        QVERIFY(same_bits(g->voltage_grid[50][60], potential));
    else
        QVERIFY(g->voltage_grid[50][60] >= -255 && g->voltage_grid[50][60] < 255);
}

void TestGrids::initialisation_frees_the_border()
{
    auto g = std::make_unique<grids>();
    uniform_random random(2);
    initialise_arrays(
        *g, [](int, int) { return 255; }, random); // all red
    // Each k names one cell on each of the four edges; corners are visited twice, which is
    // harmless.
    for (int k = 0; k < grid_size; ++k) {
        for (auto [x, y] : {std::pair{k, 0}, {k, last_cell}, {0, k}, {last_cell, k}}) {
            QVERIFY(!g->fixed_grid[x][y]);
            QVERIFY(same_bits(g->voltage_grid[x][y], 0.0));
        }
    }
    // An interior red pixel still becomes an electrode at 255, so only the border ring is freed.
    QVERIFY(g->fixed_grid[1][1] && g->voltage_grid[1][1] == 255);
}

void TestGrids::initialisation_draws_one_number_per_white_cell_in_scan_order()
{
    // A red column at x = 7 draws nothing; every white cell takes the next number.
    auto g = std::make_unique<grids>();
    // Two generators with the same seed: expected replays the draws that initialise_arrays should
    // make.
    uniform_random random(42), expected(42);
    // A value set before initialisation shows that the field grid is not touched.
    g->field_grid[3][3] = 9.5;
    initialise_arrays(
        *g, [](int x, int) { return x == 7 ? 255 : white; }, random);
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            if (x == 7) continue;
            // Border cells draw a number too, though they end at 0, so the stream stays in step:
            // in scan order, x outer and y inner, column 0 takes draws 1 to 200, (1, 0) takes 201
            // and (1, 1) takes 202.
            const double v = 510 * (expected.next() - 0.5);
            const bool border = x == 0 || y == 0 || x == last_cell || y == last_cell;
            QVERIFY(same_bits(g->voltage_grid[x][y], border ? 0.0 : v));
        }
    }
    QCOMPARE(g->field_grid[3][3], 9.5); // left as it was
}

void TestGrids::two_initialisations_share_electrodes()
{
    auto a = std::make_unique<grids>(), b = std::make_unique<grids>();
    // One generator serves both initialisations, so b's free cells take the numbers after a's.
    uniform_random random(uniform_random::time_of_day_seed());
    const picture_reader ring = [](int x, int y) {
        const int d = (x - 100) * (x - 100) + (y - 100) * (y - 100);
        // Inside radius 20, colour 200 is red, an electrode at 200; beyond radius 80, 65536 * 100
        // is blue 100, an electrode at -100; the ring between is white and free.
        return d < 400 ? 200 : (d > 6400 ? 65536 * 100 : white);
    };
    initialise_arrays(*a, ring, random);
    initialise_arrays(*b, ring, random);
    int differing = 0;
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            QCOMPARE(a->fixed_grid[x][y], b->fixed_grid[x][y]);
            if (a->fixed_grid[x][y])
                QCOMPARE(a->voltage_grid[x][y], b->voltage_grid[x][y]);
            else if (a->voltage_grid[x][y] != b->voltage_grid[x][y])
                ++differing;
        }
    }
    // Many differing free cells show that the second initialisation goes on drawing rather than
    // restarting the sequence.
    QVERIFY(differing > 1000);
}

void TestGrids::random_numbers_stay_below_one()
{
    uniform_random random(7);
    double lowest = 1, highest = 0;
    for (int i = 0; i < 100000; ++i) {
        const double r = random.next();
        QVERIFY(r >= 0 && r < 1);
        lowest = std::min(lowest, r);
        highest = std::max(highest, r);
    }
    // Reaching both ends within 0.001 shows the draws span the whole unit interval and not some
    // narrower part.
    QVERIFY(lowest < 0.001 && highest > 0.999);
}

void TestGrids::initialisation_at_any_size_data()
{
    QTest::addColumn<QSize>("size");
    // In 1 x 4 and 2 x 6 every cell lies on the border.
    for (const QSize size : {QSize(7, 5), QSize(5, 7), QSize(3, 3), QSize(1, 4), QSize(2, 6),
                             QSize(40, 3), QSize(3, 60)})
        QTest::addRow("%dx%d", size.width(), size.height()) << size;
}

void TestGrids::initialisation_at_any_size()
{
    // Every pixel red at an intensity that tells x from y, but one white pixel inside: the
    // picture is read once per cell of the grid's size in scan order, the border ring of
    // that size is free at 0, every other red pixel an electrode at its intensity, and the
    // white one draws the only random number.
    QFETCH(QSize, size);
    const int width = size.width(), height = size.height();
    // For 7 x 5 this is (3, 2), inside; for 1 x 4 it is (0, 2) and for 2 x 6 it is (1, 3), both on
    // the border.
    const QPoint free_cell(width / 2, height / 2);
    // Gives 1 to 255, never 0 and never white: (2, 3) gives 1 + (6 + 150) % 255 = 157.
    auto intensity = [](int x, int y) { return 1 + (3 * x + 50 * y) % 255; };
    std::vector<QPoint> read;
    grids g(width, height);
    // Presetting every flag to true makes a cell the initialisation skips show up as a wrong flag.
    g.fixed_grid.fill(true); // what the initialisation must overwrite
    uniform_random random(9), expected(9);
    initialise_arrays(
        g,
        [&](int x, int y) {
            read.emplace_back(x, y);
            return QPoint(x, y) == free_cell ? white : intensity(x, y);
        },
        random);

    std::vector<QPoint> scan;
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            scan.emplace_back(x, y);
    // The picture must be read exactly once per cell, x outer and y inner.
    QCOMPARE(read, scan);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const QByteArray where = QByteArray::number(x) + "," + QByteArray::number(y);
            const bool border = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            // The border test comes first: where the white pixel lies on the border, it is free at
            // 0 and draws no expected number.
            if (border) {
                QVERIFY2(!g.fixed_grid[x][y] && same_bits(g.voltage_grid[x][y], 0.0), where);
            } else if (QPoint(x, y) == free_cell) {
                QVERIFY2(!g.fixed_grid[x][y], where);
                QVERIFY2(same_bits(g.voltage_grid[x][y], 510 * (expected.next() - 0.5)), where);
            } else {
                QVERIFY2(g.fixed_grid[x][y], where);
                QCOMPARE(g.voltage_grid[x][y], double(intensity(x, y)));
            }
        }
    }
}

void TestGrids::largest_change_data()
{
    // Every cell changes by 0.25 but one, which changes by `change`.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("cell");
    QTest::addColumn<double>("change");
    QTest::addColumn<double>("largest");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The result is the absolute difference: a change of -3.5 reports 3.5.
    QTest::newRow("200x200, first cell") << QSize(200, 200) << QPoint(0, 0) << -3.5 << 3.5;
    QTest::newRow("200x200, last cell") << QSize(200, 200) << QPoint(199, 199) << 3.0 << 3.0;
    // 9 and 35 cells: not whole groups of the four running maxima.
    QTest::newRow("3x3, last cell") << QSize(3, 3) << QPoint(2, 2) << 2.0 << 2.0;
    QTest::newRow("5x7, last cell") << QSize(5, 7) << QPoint(4, 6) << -1.5 << 1.5;
    QTest::newRow("one cell") << QSize(1, 1) << QPoint(0, 0) << 4.0 << 4.0;
    // The NaN cell is passed over, leaving the 0.25 of every other cell.
    QTest::newRow("a NaN counts as no change") << QSize(5, 7) << QPoint(4, 6) << nan << 0.25;
}

void TestGrids::largest_change()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, cell);
    QFETCH(double, change);
    QFETCH(double, largest);
    grid_of<double> before(size.width(), size.height());
    for (int x = 0; x < size.width(); ++x)
        for (int y = 0; y < size.height(); ++y)
            before(x, y) = x - 2.0 * y;
    grid_of<double> after = before;
    for (double& v : after)
        v += 0.25;
    // Overrides the +0.25 at the chosen cell with its own change, taken from before.
    after(cell.x(), cell.y()) = before(cell.x(), cell.y()) + change;
    QCOMPARE(marovin::largest_change(before, after), largest);
}

// Builds main without creating a QApplication.
QTEST_APPLESS_MAIN(TestGrids)
#include "test_grids.moc"
