// SPDX-License-Identifier: MIT
#include "field/grids.hpp"
#include "physics/field_components.hpp"
#include "problems.hpp"

#include <QTest>
#include <random>

using namespace marovin;
using namespace marovin::physics;

class TestFieldComponents : public QObject {
    Q_OBJECT
  private slots:
    void linear_frame_data();
    void linear_frame();
    void magnitude_is_the_field_strength_bit_for_bit();
};

void TestFieldComponents::linear_frame_data()
{
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::newRow("V = y") << 0.0 << 1.0;
    QTest::newRow("V = 2x - y/2") << 2.0 << -0.5;
}

void TestFieldComponents::linear_frame()
{
    // The border ring and an inner electrode column carry V = a x + b y, the free cells
    // start at random: the solution is that plane, so E = (-a, -b) in every free cell
    // (y grows downwards), and 0 on the border and the electrode.
    QFETCH(double, a);
    QFETCH(double, b);
    problems::problem p(40, 30);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> start(-255, 255);
    for (int x = 0; x < p.width; ++x)
        for (int y = 0; y < p.height; ++y)
            p.potential[p.at(x, y)] = p.view().on_border(x, y) ? a * x + b * y : start(random);
    for (int y = 5; y <= 25; ++y)
        p.set(20, y, a * 20 + b * y);
    problems::solved(p);
    const field_components e = electric_field(p.view());
    QCOMPARE(e.width, 40);
    QCOMPARE(e.height, 30);
    for (int x = 0; x < p.width; ++x) {
        for (int y = 0; y < p.height; ++y) {
            const bool fixed = p.view().is_fixed(x, y);
            const QString where =
                QString("%1,%2: %3 %4").arg(x).arg(y).arg(e.x_at(x, y)).arg(e.y_at(x, y));
            QVERIFY2(std::fabs(e.x_at(x, y) - (fixed ? 0 : -a)) <= 1e-9, qPrintable(where));
            QVERIFY2(std::fabs(e.y_at(x, y) - (fixed ? 0 : -b)) <= 1e-9, qPrintable(where));
            if (fixed) QVERIFY2(e.x_at(x, y) == 0 && e.y_at(x, y) == 0, qPrintable(where));
        }
    }
}

void TestFieldComponents::magnitude_is_the_field_strength_bit_for_bit()
{
    // Random potentials of wide range (differences round differently in each form)
    // and scattered electrodes, on the grids and on plain arrays.
    auto g = std::make_unique<grids>();
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-255, 255);
    std::bernoulli_distribution electrode(0.1);
    problems::problem p(grid_size, grid_size);
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            const double v = value(random) * std::exp2(value(random) / 20);
            g->voltage_grid[x][y] = v;
            p.potential[p.at(x, y)] = v;
            g->fixed_grid[x][y] = electrode(random);
            p.fixed[p.at(x, y)] = g->fixed_grid[x][y];
        }
    }
    calculate_field_strength(*g);
    const field_components e = electric_field(p.view());
    int nonzero = 0;
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            const double magnitude =
                std::sqrt(e.x_at(x, y) * e.x_at(x, y) + e.y_at(x, y) * e.y_at(x, y));
            if (magnitude != g->field_grid[x][y])
                QFAIL(qPrintable(QString("%1,%2: %3 %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(magnitude, 0, 'g', 17)
                                     .arg(g->field_grid[x][y], 0, 'g', 17)));
            nonzero += magnitude != 0;
        }
    }
    QVERIFY(nonzero > grid_size * grid_size / 2);
}

QTEST_GUILESS_MAIN(TestFieldComponents)
#include "test_field_components.moc"
