// SPDX-License-Identifier: MIT
#include "gradient/gradients.hpp"

#include <QTest>
#include <cmath>
#include <limits>

using namespace marovin;

namespace {

// The three gradients under test. The data table stores them as plain ints in its "kind" column,
// which apply switches on.
enum gradient_kind { spectrum, blue_white_red, blue_black_red };

// Sends a table row to its gradient function. Any kind other than the first two, not only
// blue_black_red, falls to the blue-black-red gradient.
std::int32_t apply(int kind, double u)
{
    switch (kind) {
    case spectrum:
        return spectrum_gradient(u);
    case blue_white_red:
        return blue_white_red_gradient(u);
    default:
        return blue_black_red_gradient(u);
    }
}

// Packs a colour with red in the lowest byte, then green, then blue. For example, rgb(0, 255, 0)
// is 255 * 256 = 65280 and rgb(0, 0, 255) is 16711680, matching the int a gradient function
// returns.
std::int32_t rgb(int r, int g, int b) { return r + 256 * g + 65536 * b; }

// The largest double below u.
double just_below(double u) { return std::nextafter(u, -1.0); }

} // namespace

// Each private slot is one test; colours_data fills the table that colours then runs once per row.
class TestGradients : public QObject {
    Q_OBJECT
  private slots:
    void colours_data();
    void colours();
    void potential_positions();
};

void TestGradients::colours_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("u");
    QTest::addColumn<int>("colour");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Band edges, saturation, and positions whose component is a half (floored, not
    // rounded) or lands just below 255 one ulp before a band edge.
    QTest::newRow("spectrum -3") << int(spectrum) << -3.0 << rgb(0, 0, 255);
    // Everything at or below 0, down to minus infinity, saturates to pure blue rather than
    // extrapolating.
    QTest::newRow("spectrum -inf") << int(spectrum) << -inf << rgb(0, 0, 255);
    QTest::newRow("spectrum below 0") << int(spectrum) << just_below(0) << rgb(0, 0, 255);
    QTest::newRow("spectrum 0") << int(spectrum) << 0.0 << rgb(0, 0, 255);
    // 0.125 is halfway through the first band, so green is 0.5 * 255 = 127.5, and the expected 127
    // shows it is floored.
    QTest::newRow("spectrum 0.125") << int(spectrum) << 0.125 << rgb(0, 127, 255);
    // One ulp below the edge, green is just under 255 and floors to 254, so full cyan is reached
    // only at 0.25 itself.
    QTest::newRow("spectrum below 0.25") << int(spectrum) << just_below(0.25) << rgb(0, 254, 255);
    // The spectrum runs through four bands of 0.25 each: blue to cyan as green rises, cyan to
    // green as blue falls, green to yellow as red rises, and yellow to red as green falls.
    QTest::newRow("spectrum 0.25") << int(spectrum) << 0.25 << rgb(0, 255, 255);
    QTest::newRow("spectrum 0.375") << int(spectrum) << 0.375 << rgb(0, 255, 127);
    QTest::newRow("spectrum 0.5") << int(spectrum) << 0.5 << rgb(0, 255, 0);
    QTest::newRow("spectrum 0.625") << int(spectrum) << 0.625 << rgb(127, 255, 0);
    QTest::newRow("spectrum below 0.75") << int(spectrum) << just_below(0.75) << rgb(254, 255, 0);
    QTest::newRow("spectrum 0.75") << int(spectrum) << 0.75 << rgb(255, 255, 0);
    QTest::newRow("spectrum 0.875") << int(spectrum) << 0.875 << rgb(255, 127, 0);
    QTest::newRow("spectrum 1") << int(spectrum) << 1.0 << rgb(255, 0, 0);
    QTest::newRow("spectrum 7") << int(spectrum) << 7.0 << rgb(255, 0, 0);
    QTest::newRow("spectrum inf") << int(spectrum) << inf << rgb(255, 0, 0);

    // Two bands of 0.5 each: red and green rise together from blue to white, then green and blue
    // fall together from white to red.
    QTest::newRow("white -3") << int(blue_white_red) << -3.0 << rgb(0, 0, 255);
    QTest::newRow("white 0") << int(blue_white_red) << 0.0 << rgb(0, 0, 255);
    QTest::newRow("white 0.25") << int(blue_white_red) << 0.25 << rgb(127, 127, 255);
    QTest::newRow("white below 0.5")
        << int(blue_white_red) << just_below(0.5) << rgb(254, 254, 255);
    QTest::newRow("white 0.5") << int(blue_white_red) << 0.5 << rgb(255, 255, 255);
    QTest::newRow("white 0.75") << int(blue_white_red) << 0.75 << rgb(255, 127, 127);
    QTest::newRow("white 1") << int(blue_white_red) << 1.0 << rgb(255, 0, 0);
    QTest::newRow("white 7") << int(blue_white_red) << 7.0 << rgb(255, 0, 0);

    // Blue fades to black by 0.5, then red rises from black to full red at 1.
    QTest::newRow("black -3") << int(blue_black_red) << -3.0 << rgb(0, 0, 255);
    QTest::newRow("black 0") << int(blue_black_red) << 0.0 << rgb(0, 0, 255);
    QTest::newRow("black 0.25") << int(blue_black_red) << 0.25 << rgb(0, 0, 127);
    QTest::newRow("black 0.5") << int(blue_black_red) << 0.5 << rgb(0, 0, 0);
    QTest::newRow("black 0.75") << int(blue_black_red) << 0.75 << rgb(127, 0, 0);
    QTest::newRow("black below 1") << int(blue_black_red) << just_below(1) << rgb(254, 0, 0);
    QTest::newRow("black 1") << int(blue_black_red) << 1.0 << rgb(255, 0, 0);
    QTest::newRow("black 7") << int(blue_black_red) << 7.0 << rgb(255, 0, 0);

    // Not a number falls through every band test to the last one: red, never garbage.
    QTest::newRow("spectrum NaN") << int(spectrum) << nan << rgb(255, 0, 0);
    QTest::newRow("white NaN") << int(blue_white_red) << nan << rgb(255, 0, 0);
    QTest::newRow("black NaN") << int(blue_black_red) << nan << rgb(255, 0, 0);
}

void TestGradients::colours()
{
    QFETCH(int, kind);
    QFETCH(double, u);
    QFETCH(int, colour);
    // Exact integer comparison: a colour one step off in any component fails the row.
    QCOMPARE(apply(kind, u), colour);
}

// potential_position maps a potential in -255..255 to a gradient position in 0..1, with 0 in the
// middle.
void TestGradients::potential_positions()
{
    QVERIFY(potential_position(-255) == 0);
    QVERIFY(potential_position(0) == 0.5);
    QVERIFY(potential_position(255) == 1);
    // (V + 255) / 510 in that order, not V / 510 + 0.5.
    const double v = -254.9;
    QVERIFY(potential_position(v) == (v + 255) / 510);
    QVERIFY(potential_position(v) != v / 510 + 0.5);
    // A potential of 0 is pure green.
    QCOMPARE(spectrum_gradient(potential_position(0)), rgb(0, 255, 0));
}

// No QApplication is created, since only plain functions are called.
QTEST_APPLESS_MAIN(TestGradients)
#include "test_gradients.moc"
