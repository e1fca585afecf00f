// SPDX-License-Identifier: MIT
#include "field/grids.hpp"
#include "field/random.hpp"

#include <QTest>
#include <cstring>
#include <memory>
#include <vector>

using namespace marovin;

namespace {

picture_reader all_white()
{
    return [](int, int) { return white; };
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every interior cell an electrode at 0, so single cells can be freed and tested alone.
void fix_every_interior_cell(grids& g)
{
    for (int x = 1; x < last_cell; ++x)
        for (int y = 1; y < last_cell; ++y)
            g.fixed_grid[x][y] = true;
}

} // namespace

class TestGrids : public QObject {
    Q_OBJECT
  private slots:
    void colour_components_data();
    void colour_components();
    void initialisation_by_colour_data();
    void initialisation_by_colour();
    void initialisation_frees_the_border();
    void initialisation_draws_one_number_per_white_cell_in_scan_order();
    void two_initialisations_share_electrodes();
    void random_numbers_stay_below_one();
    void sweep_takes_the_mean_of_the_neighbours();
    void sweep_uses_new_left_and_upper_values();
    void sweep_sums_in_the_given_order();
    void sweep_leaves_electrodes_and_border();
    void sweep_decays_without_electrodes();
};

void TestGrids::colour_components_data()
{
    QTest::addColumn<int>("colour");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    QTest::newRow("white") << 16777215 << 255 << 255 << 255;
    QTest::newRow("mixed") << (12 + 256 * 34 + 65536 * 56) << 12 << 34 << 56;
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
    auto rgb = [](int r, int g, int b) { return r + 256 * g + 65536 * b; };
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
    for (int k = 0; k < grid_size; ++k) {
        for (auto [x, y] : {std::pair{k, 0}, {k, last_cell}, {0, k}, {last_cell, k}}) {
            QVERIFY(!g->fixed_grid[x][y]);
            QVERIFY(same_bits(g->voltage_grid[x][y], 0.0));
        }
    }
    QVERIFY(g->fixed_grid[1][1] && g->voltage_grid[1][1] == 255);
}

void TestGrids::initialisation_draws_one_number_per_white_cell_in_scan_order()
{
    // A red column at x = 7 draws nothing; every white cell takes the next number.
    auto g = std::make_unique<grids>();
    uniform_random random(42), expected(42);
    g->field_grid[3][3] = 9.5;
    initialise_arrays(
        *g, [](int x, int) { return x == 7 ? 255 : white; }, random);
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            if (x == 7) continue;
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
    uniform_random random(uniform_random::time_of_day_seed());
    const picture_reader ring = [](int x, int y) {
        const int d = (x - 100) * (x - 100) + (y - 100) * (y - 100);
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
    QVERIFY(lowest < 0.001 && highest > 0.999);
}

void TestGrids::sweep_takes_the_mean_of_the_neighbours()
{
    auto g = std::make_unique<grids>();
    fix_every_interior_cell(*g);
    auto& v = g->voltage_grid;
    g->fixed_grid[5][5] = false;
    v[4][5] = 10; // left
    v[5][6] = 20; // lower
    v[6][5] = 30; // right
    v[5][4] = 40; // upper
    relax_cycle(*g);
    QCOMPARE(v[5][5], 25.0);
}

void TestGrids::sweep_uses_new_left_and_upper_values()
{
    // Free cells (5, 5), (6, 5) side by side and (5, 6) below, all else fixed at 0
    // but (4, 5) at 8: the new (5, 5) = 2 feeds both later cells in the same sweep.
    auto g = std::make_unique<grids>();
    fix_every_interior_cell(*g);
    auto& v = g->voltage_grid;
    for (auto [x, y] : {std::pair{5, 5}, {6, 5}, {5, 6}})
        g->fixed_grid[x][y] = false;
    v[4][5] = 8;
    relax_cycle(*g);
    QCOMPARE(v[5][5], 2.0);
    QCOMPARE(v[6][5], 0.5); // left neighbour new
    QCOMPARE(v[5][6], 0.5); // upper neighbour new
}

void TestGrids::sweep_sums_in_the_given_order()
{
    auto g = std::make_unique<grids>();
    fix_every_interior_cell(*g);
    auto& v = g->voltage_grid;
    g->fixed_grid[5][5] = false;
    const double left = 0.1, lower = 0.2, right = 0.3, upper = 0.0;
    v[4][5] = left;
    v[5][6] = lower;
    v[6][5] = right;
    v[5][4] = upper;
    relax_cycle(*g);
    const double in_order = (((left + lower) + right) + upper) / 4;
    const double reversed = (((upper + right) + lower) + left) / 4;
    QVERIFY(!same_bits(in_order, reversed)); // the case tells the orders apart
    QVERIFY(same_bits(v[5][5], in_order));
}

void TestGrids::sweep_leaves_electrodes_and_border()
{
    auto g = std::make_unique<grids>();
    uniform_random random(3);
    initialise_arrays(
        *g, [](int x, int y) { return (x + y) % 5 == 0 ? 200 : white; }, random);
    // Border cells get values no initialisation would give, to see that no sweep writes them.
    for (int k = 0; k < grid_size; ++k)
        g->voltage_grid[k][0] = g->voltage_grid[0][k] = 7;
    const auto before = std::make_unique<grids>();
    before->voltage_grid = g->voltage_grid;
    relax_cycle(*g);
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            const bool border = x == 0 || y == 0 || x == last_cell || y == last_cell;
            if (border || g->fixed_grid[x][y])
                QVERIFY(same_bits(g->voltage_grid[x][y], before->voltage_grid[x][y]));
        }
    }
}

void TestGrids::sweep_decays_without_electrodes()
{
    auto g = std::make_unique<grids>();
    uniform_random random(4);
    initialise_arrays(*g, all_white(), random);
    auto largest = [&] {
        double m = 0;
        for (const auto& column : g->voltage_grid)
            for (double v : column)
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

QTEST_APPLESS_MAIN(TestGrids)
#include "test_grids.moc"
