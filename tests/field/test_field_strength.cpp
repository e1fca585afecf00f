// SPDX-License-Identifier: MIT
#include "field/grids.hpp"
#include "reference_procedures.hpp"

#include <QSize>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

using namespace marovin;

namespace {

// Every cell of field_grid set to a value no computation gives, to see it rewritten.
void fill_field(grids& g, double value) { g.field_grid.fill(value); }

bool is_border(int x, int y) { return x == 0 || y == 0 || x == last_cell || y == last_cell; }

} // namespace

class TestFieldStrength : public QObject {
    Q_OBJECT
  private slots:
    void uniform_potential_has_no_field();
    void linear_potential_gives_its_slope();
    void free_cells_use_neighbouring_electrodes();
    void differences_are_not_simplified();
    void any_size_matches_the_cell_by_cell_computation_data();
    void any_size_matches_the_cell_by_cell_computation();
};

void TestFieldStrength::uniform_potential_has_no_field()
{
    auto g = std::make_unique<grids>();
    g->voltage_grid.fill(-117.3);
    fill_field(*g, 99);
    calculate_field_strength(*g);
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            QVERIFY2(g->field_grid[x][y] == 0, qPrintable(QString("%1,%2").arg(x).arg(y)));
}

void TestFieldStrength::linear_potential_gives_its_slope()
{
    // V = 2x everywhere, border included: every free interior cell gets 2, the border 0
    // although its potentials slope just as much.
    auto g = std::make_unique<grids>();
    for (int x = 0; x < grid_size; ++x)
        std::ranges::fill(g->voltage_grid[x], 2.0 * x);
    fill_field(*g, 99);
    calculate_field_strength(*g);
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            const double expected = is_border(x, y) ? 0 : 2;
            QVERIFY2(g->field_grid[x][y] == expected,
                     qPrintable(QString("%1,%2: %3").arg(x).arg(y).arg(g->field_grid[x][y])));
        }
    }
}

void TestFieldStrength::free_cells_use_neighbouring_electrodes()
{
    // One electrode at 100 in free space at 0: each of its four neighbours sees half
    // the step, the electrode itself gets 0, and cells further away see nothing.
    auto g = std::make_unique<grids>();
    g->voltage_grid[10][10] = 100;
    g->fixed_grid[10][10] = true;
    // An electrode on the border row: border cells get 0 whatever they hold.
    g->voltage_grid[50][0] = 80;
    g->fixed_grid[50][0] = true;
    fill_field(*g, 99);
    calculate_field_strength(*g);
    const auto& e = g->field_grid;
    QVERIFY(e[10][10] == 0);
    QVERIFY(e[9][10] == 50);
    QVERIFY(e[11][10] == 50);
    QVERIFY(e[10][9] == 50);
    QVERIFY(e[10][11] == 50);
    QVERIFY(e[12][10] == 0);
    QVERIFY(e[11][11] == 0);
    QVERIFY(e[50][0] == 0);
    QVERIFY(e[50][1] == 40);
}

void TestFieldStrength::differences_are_not_simplified()
{
    // A cell and its neighbours chosen so that the mean of the forward and backward
    // differences differs in its last bit from the central difference, and the sum of
    // squares' square root from hypot.
    const double centre = -222.4, right = 41.2, left = -34.7, lower = 193.9, upper = 49.5;
    const double ex = ((right - centre) + (centre - left)) / 2;
    const double ey = ((lower - centre) + (centre - upper)) / 2;
    const double expected = std::sqrt(ex * ex + ey * ey);
    const double central_x = (right - left) / 2, central_y = (lower - upper) / 2;
    QVERIFY(ex != central_x);
    QVERIFY(expected != std::sqrt(central_x * central_x + central_y * central_y));
    QVERIFY(expected != std::hypot(ex, ey));
    QVERIFY(expected != std::hypot(central_x, central_y));

    auto g = std::make_unique<grids>();
    auto& v = g->voltage_grid;
    v[20][30] = centre;
    v[21][30] = right;
    v[19][30] = left;
    v[20][31] = lower;
    v[20][29] = upper;
    calculate_field_strength(*g);
    QVERIFY(g->field_grid[20][30] == expected);
}

void TestFieldStrength::any_size_matches_the_cell_by_cell_computation_data()
{
    QTest::addColumn<QSize>("size");
    for (const QSize size :
         {QSize(37, 23), QSize(23, 37), QSize(3, 3), QSize(2, 9), QSize(1, 1), QSize(201, 199)})
        QTest::addRow("%dx%d", size.width(), size.height()) << size;
}

void TestFieldStrength::any_size_matches_the_cell_by_cell_computation()
{
    // Random potentials and 30 % electrodes; the field grid starts at a value no
    // computation gives, so a cell left out shows, and so does one taken from the wrong
    // neighbours.
    QFETCH(QSize, size);
    grids fast(size.width(), size.height()), cell_by_cell(size.width(), size.height());
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> potential(-255, 255);
    std::bernoulli_distribution electrode(0.3);
    for (int x = 0; x < size.width(); ++x) {
        for (int y = 0; y < size.height(); ++y) {
            fast.voltage_grid[x][y] = cell_by_cell.voltage_grid[x][y] = potential(random);
            fast.fixed_grid[x][y] = cell_by_cell.fixed_grid[x][y] = electrode(random);
        }
    }
    fill_field(fast, 99);
    calculate_field_strength(fast);
    reference::per_cell_field_strength(cell_by_cell);
    for (int x = 0; x < size.width(); ++x)
        for (int y = 0; y < size.height(); ++y)
            QVERIFY2(std::memcmp(&fast.field_grid[x][y], &cell_by_cell.field_grid[x][y],
                                 sizeof(double)) == 0,
                     qPrintable(QString("%1,%2: %3 vs %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(fast.field_grid[x][y])
                                    .arg(cell_by_cell.field_grid[x][y])));
}

QTEST_APPLESS_MAIN(TestFieldStrength)
#include "test_field_strength.moc"
