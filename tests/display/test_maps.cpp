// SPDX-License-Identifier: MIT
#include "display/equipotential_levels.hpp"
#include "display/maps.hpp"
#include "gradient/gradients.hpp"
#include "numbers/numbers.hpp"
#include "reference_procedures.hpp"

#include <QList>
#include <QSize>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace marovin;
using namespace marovin::reference;

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

constexpr QRgb blue = qRgb(0, 0, 255);
constexpr QRgb green = qRgb(0, 255, 0);
constexpr QRgb red = qRgb(255, 0, 0);
constexpr QRgb dark = qRgb(0, 0, 0);

// up and down give the neighbouring double on either side, so tests can probe one ulp inside or
// outside an edge; up(46) is the smallest double above 46.
double up(double v) { return std::nextafter(v, infinity); }
double down(double v) { return std::nextafter(v, -infinity); }

// Maps -255..255 onto 0..1 of the spectrum: -255 gives 0 (blue), 0 gives 0.5 (green), 127.5 gives
// 0.75 (yellow), 255 gives 1 (red).
QRgb potential_rgb(double v) { return to_rgb(spectrum_gradient((v + 255) / 510)); }

// The output display as the window makes it, filled with a pattern no map draws, so that
// a pixel left unpainted shows.
surface patterned_picture(int width = grid_size, int height = grid_size)
{
    surface s = make_output_display(width, height);
    // A test gives both pictures it compares the same pattern, so a pixel that one drawing paints
    // and the other leaves shows as a difference.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            s.image.setPixel(x, y, qRgb(x % 7, 3, y % 11));
    return s;
}

// Free cells sloping from -300 to about 300 in small steps, so that every band, the gaps
// between them and both ends of the level range appear; electrodes inside and outside
// the bands; and a few potentials no relaxation gives (those of them that lie inside
// grids of other sizes). field_grid is computed from it.
std::unique_ptr<grids> sample_grids(int width = grid_size, int height = grid_size)
{
    auto g = std::make_unique<grids>(width, height);
    auto& v = g->voltage_grid;
    // The step spreads x = 0 .. width - 1 from -300 to just under 300; a width of 200 gives step
    // 3, so x = 199 holds 297, and the 0.015 y term adds under 3 down a column.
    const double step = 600.0 / width;
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            v[x][y] = -300 + step * x + 0.015 * y;
    // Cells outside the grid are skipped, so the same fixed positions serve any grid size; on a 1
    // x 30 grid almost all of them drop out.
    auto set = [&](int x, int y, double potential, bool electrode) {
        if (!v.contains(x, y)) return;
        v[x][y] = potential;
        g->fixed_grid[x][y] = electrode;
    };
    // A 6 x 6 block of electrodes at 200, inside the level range.
    for (int x = 40; x <= 45; ++x)
        for (int y = 40; y <= 45; ++y)
            set(x, y, 200, true);
    // A vertical line of electrodes at -255, the lowest level.
    for (int y = 100; y <= 120; ++y)
        set(150, y, -255, true);
    set(120, 60, 0, true);
    set(3, 3, not_a_number, false);
    set(3, 7, infinity, false);
    set(3, 11, -infinity, false);
    set(3, 15, -255, false);
    set(3, 17, 255, false);
    // Called after every override, so the field it computes takes in the electrodes and the odd
    // potentials as well.
    calculate_field_strength(*g);
    return g;
}

// Empty when the pictures agree in size and in every pixel, else where they first differ.
QString image_difference(const QImage& actual, const QImage& expected)
{
    // Sizes are compared first, so pixel() is never asked for a point beyond the smaller picture.
    if (actual.size() != expected.size()) return QStringLiteral("sizes differ");
    // Rows are the outer loop, so the first difference reported has the lowest y, then the lowest
    // x.
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return QStringLiteral("pixel %1,%2: %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.pixel(x, y), 8, 16)
                    .arg(expected.pixel(x, y), 8, 16);
    // An empty QString means equal; callers test isEmpty().
    return {};
}

// Every level of the list, each formed by adding the step; for numbers whose loop ends.
std::vector<double> level_loop(double number)
{
    std::vector<double> levels;
    // For 10 the step is 51, giving -255, -204, ..., 255: 11 levels. A negative number gives a
    // negative step and the loop never ends, so callers pass only positive numbers.
    const double step = 510 / number;
    // Each level comes from the one before, so rounding builds up; for 7 the seventh addition
    // lands just over 255 and the list stops at about 182.14.
    for (double level = -255; level <= 255; level += step)
        levels.push_back(level);
    return levels;
}

bool same_levels(const std::vector<double>& a, const std::vector<double>& b)
{
    // memcmp compares bit patterns, so the levels must be the very same doubles; 0.0 and -0.0
    // would count as different.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

} // namespace

// Qt Test calls each slot whose name ends in _data first, and runs the slot of the same name once
// for each row it adds.
class TestMaps : public QObject {
    Q_OBJECT
  private slots:
    void voltage_map_colours_by_potential();
    void maps_match_per_pixel_drawing_data();
    void maps_match_per_pixel_drawing();

    void levels_data();
    void levels();
    void levels_up_to_the_cap();
    void bands_match_the_level_loop_data();
    void bands_match_the_level_loop();
    void equipotential_cell_colours_data();
    void equipotential_cell_colours();
    void equipotential_map_matches_the_level_loop_data();
    void equipotential_map_matches_the_level_loop();

    void flat_field_leaves_the_picture_data();
    void flat_field_leaves_the_picture();
    void field_map_scales_from_smallest_to_largest_data();
    void field_map_scales_from_smallest_to_largest();
    void field_map_survives_nan();
};

void TestMaps::voltage_map_colours_by_potential()
{
    const auto g = sample_grids();
    auto& v = g->voltage_grid;
    // 0 lands in the middle of the gradient, green; 127.5 at three quarters, yellow.
    v[60][60] = 0;
    v[61][60] = 127.5;
    // Below -255; it must show the same blue as -255, just as the infinities below show the
    // colours of the two ends.
    v[62][60] = -300;
    surface s = patterned_picture();
    draw_voltage_field(*g, s);
    QCOMPARE(s.image.pixel(60, 60), green);
    QCOMPARE(s.image.pixel(61, 60), qRgb(255, 255, 0));
    QCOMPARE(s.image.pixel(62, 60), blue);
    QCOMPARE(s.image.pixel(3, 15), blue); // -255
    QCOMPARE(s.image.pixel(3, 17), red);  // 255
    QCOMPARE(s.image.pixel(3, 7), red);   // +infinity
    QCOMPARE(s.image.pixel(3, 11), blue); // -infinity
    // An electrode is coloured by its potential, like a free cell.
    QCOMPARE(s.image.pixel(42, 42), potential_rgb(200));
    // Column 100 holds V = 0.015 y: green shading towards yellow down the column.
    QCOMPARE(s.image.pixel(100, 0), green);
    QCOMPARE(s.image.pixel(100, 199), potential_rgb(0.015 * 199));
}

void TestMaps::maps_match_per_pixel_drawing_data()
{
    // Columns: grid size, picture size, whether a user scale is set, and pen width.
    QTest::addColumn<QSize>("grid");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("scaled");
    QTest::addColumn<int>("pen");
    const QSize window(grid_size, grid_size);
    QTest::newRow("output display") << window << 200 << 200 << false << 1;
    QTest::newRow("smaller picture") << window << 150 << 120 << false << 1;
    QTest::newRow("larger picture") << window << 260 << 230 << false << 1;
    QTest::newRow("user scale") << window << 200 << 200 << true << 1;
    QTest::newRow("wide pen") << window << 200 << 200 << false << 3;
    // Grids of other sizes, on a display of their own size and on others.
    QTest::newRow("wide grid") << QSize(237, 61) << 237 << 61 << false << 1;
    QTest::newRow("tall grid") << QSize(61, 237) << 61 << 237 << false << 1;
    // Only the part of the grid that fits on the picture can show.
    QTest::newRow("grid larger than the picture") << QSize(237, 61) << 200 << 50 << false << 1;
    QTest::newRow("grid smaller than the picture") << QSize(61, 237) << 200 << 250 << false << 1;
    // Grids one cell across leave a single row or column.
    QTest::newRow("grid one cell wide") << QSize(1, 30) << 1 << 30 << false << 1;
    QTest::newRow("grid one cell high") << QSize(30, 1) << 30 << 1 << false << 1;
    QTest::newRow("wide grid, user scale") << QSize(237, 61) << 200 << 200 << true << 1;
}

void TestMaps::maps_match_per_pixel_drawing()
{
    QFETCH(QSize, grid);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, scaled);
    QFETCH(int, pen);
    const auto g = sample_grids(grid.width(), grid.height());
    // field_grid's (1, 1) starts the scale; make it neither the smallest nor the largest.
    // A grid one cell wide or high starts it at its second cell.
    g->field_grid[std::min(1, grid.width() - 1)][std::min(1, grid.height() - 1)] = 2;
    // Each call gives a fresh surface with the same pattern, scale and pen, so actual and expected
    // start out alike; the scale maps user 10..110 by 20..170 onto the picture.
    auto prepare = [&] {
        surface s = patterned_picture(width, height);
        if (scaled) set_scale(s, 10, 20, 110, 170);
        set_pen_width(s, pen);
        return s;
    };

    // The draw_ functions must match the per_pixel_ references pixel for pixel.
    surface actual = prepare(), expected = prepare();
    draw_voltage_field(*g, actual);
    per_pixel_voltage_field(*g, expected);
    QString difference = image_difference(actual.image, expected.image);
    QVERIFY2(difference.isEmpty(), qPrintable("voltage map: " + difference));

    // 10 and 10 give levels that hit 255 exactly; 7 and 3 give levels that stop short of 255.
    for (const auto& [number, bandwidth] : {std::pair{10.0, 10.0}, {7.0, 3.0}}) {
        actual = prepare();
        expected = prepare();
        draw_equipotentials(*g, actual, number, bandwidth);
        per_pixel_equipotentials(*g, expected, number, bandwidth);
        difference = image_difference(actual.image, expected.image);
        QVERIFY2(difference.isEmpty(), qPrintable("equipotentials: " + difference));
    }

    actual = prepare();
    expected = prepare();
    // The sample field varies, so the map must report that it drew.
    QVERIFY(draw_field_strength(*g, actual));
    per_pixel_field_strength(*g, expected);
    difference = image_difference(actual.image, expected.image);
    QVERIFY2(difference.isEmpty(), qPrintable("field strength: " + difference));
}

void TestMaps::levels_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<bool>("continuum");
    QTest::addColumn<int>("count");
    // The levels themselves, where they are known exactly; else only the first and last.
    QTest::addColumn<QList<double>>("exact");
    QTest::addColumn<double>("last_above");
    QTest::addColumn<double>("last_below");

    const QList<double> none;
    QList<double> tens;
    // 51 and its multiples are exact in double, so -255 + 51 k runs exactly from -255 to 255.
    for (int k = 0; k <= 10; ++k)
        tens << -255.0 + 51 * k;
    QTest::newRow("10") << 10.0 << false << 11 << tens << 0.0 << 0.0;
    // Step 510 / 7 is about 72.857; six steps reach about 182.14, and the seventh passes 255.
    QTest::newRow("7 ends below 255") << 7.0 << false << 7 << none << 182.14 << 182.15;
    // Step about 46.36; ten steps reach about 208.64.
    QTest::newRow("11 ends below 255") << 11.0 << false << 11 << none << 208.63 << 208.65;
    // Step 204: -255, -51, 153; the next, 357, is beyond 255.
    QTest::newRow("2.5") << 2.5 << false << 3 << QList<double>{-255, -51, 153} << 0.0 << 0.0;
    // Step 510 reaches 255 exactly.
    QTest::newRow("1") << 1.0 << false << 2 << QList<double>{-255, 255} << 0.0 << 0.0;
    // Step 1020 passes 255 at once, leaving only -255.
    QTest::newRow("0.5") << 0.5 << false << 1 << QList<double>{-255} << 0.0 << 0.0;
    // 510 / n overflows to infinity: one level, then the loop ends.
    QTest::newRow("smallest subnormal")
        << 5e-324 << false << 1 << QList<double>{-255} << 0.0 << 0.0;
    // Step 0.51; the 1001st level falls just short of 255 once the sums round.
    QTest::newRow("1000") << 1000.0 << false << 1001 << none << 254.0 << 255.0;

    // Numbers that give no levels and no continuum.
    QTest::newRow("0") << 0.0 << false << 0 << none << 0.0 << 0.0;
    QTest::newRow("minus 0") << -0.0 << false << 0 << none << 0.0 << 0.0;
    QTest::newRow("text without a number")
        << text_number("ten") << false << 0 << none << 0.0 << 0.0;
    QTest::newRow("negative") << -3.0 << false << 0 << none << 0.0 << 0.0;
    QTest::newRow("minus infinity") << -infinity << false << 0 << none << 0.0 << 0.0;
    QTest::newRow("not a number") << not_a_number << false << 0 << none << 0.0 << 0.0;

    // Step 0, a step too small to change -255, and a list that ends but far too late.
    QTest::newRow("text 1e999") << text_number("1e999") << true << 0 << none << 0.0 << 0.0;
    // The step, 5.1e-18, is below half an ulp of 255, so adding it never moves -255 and the loop
    // would not end.
    QTest::newRow("1e20") << 1e20 << true << 0 << none << 0.0 << 0.0;
    // Step 2.55e-4 gives about two million levels, beyond the cap that levels_up_to_the_cap finds
    // near a million.
    QTest::newRow("2e6") << 2e6 << true << 0 << none << 0.0 << 0.0;
}

void TestMaps::levels()
{
    QFETCH(double, number);
    QFETCH(bool, continuum);
    QFETCH(int, count);
    QFETCH(QList<double>, exact);
    QFETCH(double, last_above);
    QFETCH(double, last_below);

    const equipotential_levels made = make_equipotential_levels(number);
    QCOMPARE(made.continuum, continuum);
    QCOMPARE(int(made.levels.size()), count);
    // An empty list has no front or back to check.
    if (count == 0) return;
    if (number > 0) QVERIFY(same_levels(made.levels, level_loop(number)));
    // The first level must be exactly -255.
    QVERIFY(made.levels.front() == -255);
    if (!exact.isEmpty()) {
        for (int k = 0; k < count; ++k)
            QVERIFY(made.levels[k] == exact[k]);
    } else {
        // Without exact values, the last level must lie strictly inside the bracket.
        QVERIFY(made.levels.back() > last_above);
        QVERIFY(made.levels.back() < last_below);
    }
}

void TestMaps::levels_up_to_the_cap()
{
    // Numbers whose lists end just within or just beyond max_levels: a list that ends
    // within the cap is kept level for level, a longer one becomes the continuum.
    bool kept = false, capped = false;
    // Six numbers around a million; each list holds about number + 1 levels.
    for (double number = 999'997; number <= 1'000'002; ++number) {
        const std::vector<double> loop = level_loop(number);
        const equipotential_levels made = make_equipotential_levels(number);
        if (loop.size() <= max_levels) {
            kept = true;
            QVERIFY(!made.continuum);
            QVERIFY(same_levels(made.levels, loop));
        } else {
            capped = true;
            QVERIFY(made.continuum);
            QVERIFY(made.levels.empty());
        }
    }
    // Makes sure the range straddles max_levels, so both branches ran; if the cap moved out of the
    // range, this fails instead of quietly testing one side.
    QVERIFY(kept && capped);
}

void TestMaps::bands_match_the_level_loop_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<double>("bandwidth");
    QTest::newRow("10, 10") << 10.0 << 10.0;
    QTest::newRow("7, 3") << 7.0 << 3.0;
    QTest::newRow("11, 0.5") << 11.0 << 0.5;
    QTest::newRow("2.5, wider than the spacing") << 2.5 << 300.0;
    QTest::newRow("10, bands touching") << 10.0 << 51.0;
    QTest::newRow("1000, 0.3") << 1000.0 << 0.3;
    // The ulp of 255 is about 5.7e-14, so each band edge lies only a few ulps from its level.
    QTest::newRow("300, a few ulps") << 300.0 << 1e-13;
    // Half of 1e-323 is the smallest subnormal, so level ± h rounds back to the level for every
    // non-zero level.
    QTest::newRow("3, subnormal") << 3.0 << 1e-323;
    QTest::newRow("10, 0") << 10.0 << 0.0;
    QTest::newRow("10, negative") << 10.0 << -4.0;
    QTest::newRow("10, infinite") << 10.0 << infinity;
    QTest::newRow("10, minus infinity") << 10.0 << -infinity;
    QTest::newRow("10, not a number") << 10.0 << not_a_number;
    // Edges so far out that L - h and L + h repeat from level to level.
    QTest::newRow("10, 1e18") << 10.0 << 1e18;
    QTest::newRow("50, 2e16") << 50.0 << 2e16;
    // 510 / 1e-300 overflows to infinity, so the list holds -255 alone.
    QTest::newRow("one level") << 1e-300 << 10.0;
}

void TestMaps::bands_match_the_level_loop()
{
    QFETCH(double, number);
    QFETCH(double, bandwidth);
    // h is the half-width; the band runs from level - h to level + h.
    const double h = bandwidth / 2;
    const equipotential_levels made = make_equipotential_levels(number);

    // Each level, its band edges and their neighbouring doubles, and potentials between
    // and beyond the levels.
    std::vector<double> potentials{0,        -255,      255,          -1e300, 1e300,
                                   infinity, -infinity, not_a_number, -0.0};
    // Each level, both edges and the doubles beside them catch any mismatch of a single ulp at an
    // edge.
    for (double level : level_loop(number)) {
        for (double p : {level, level - h, level + h}) {
            potentials.insert(potentials.end(), {p, up(p), down(p)});
        }
    }
    // A fixed seed makes a failing potential come back on every run.
    std::mt19937_64 engine(7);
    // -600..600 reaches beyond both ends of the level range, where wide bands still colour.
    std::uniform_real_distribution<double> anywhere(-600, 600);
    for (int i = 0; i < 2000; ++i)
        potentials.push_back(anywhere(engine));

    for (double v : potentials) {
        // The message prints v with 17 significant digits, so the exact double can be rebuilt.
        QVERIFY2(in_band(made, h, v) == level_loop_in_band(number, h, v),
                 qPrintable(QString::number(v, 'g', 17)));
    }
}

void TestMaps::equipotential_cell_colours_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<double>("bandwidth");
    QTest::addColumn<double>("potential");
    QTest::addColumn<bool>("electrode");
    QTest::addColumn<bool>("coloured");

    const double step7 = 510.0 / 7;
    const double last7 = level_loop(7).back();
    // This number gives the continuum, as the levels rows show.
    const double continuum = text_number("1e999");

    // Number 10 has a level at 0 (k = 5); bandwidth 10 gives h = 5.
    QTest::newRow("level 0, 10 wide") << 10.0 << 10.0 << 0.0 << false << true;
    // 46 = 51 - 5 lies on the band edge of level 51, and edges themselves are not coloured.
    QTest::newRow("at level - h") << 10.0 << 10.0 << 46.0 << false << false;
    QTest::newRow("just above level - h") << 10.0 << 10.0 << up(46) << false << true;
    QTest::newRow("at level + h") << 10.0 << 10.0 << 56.0 << false << false;
    QTest::newRow("just below level + h") << 10.0 << 10.0 << down(56) << false << true;
    // 25.5 lies halfway between levels 0 and 51, 25.5 from each, beyond h = 5.
    QTest::newRow("between bands") << 10.0 << 10.0 << 25.5 << false << false;
    // An electrode is coloured whether or not it lies in a band.
    QTest::newRow("electrode between bands") << 10.0 << 10.0 << 25.5 << true << true;
    // h = 1 around level 255 reaches past 255, to 255.9.
    QTest::newRow("level 255 with 10") << 10.0 << 2.0 << 255.9 << false << true;
    // h = 26 is more than the 25.5 to level 0; h = 25 in the next row is less.
    QTest::newRow("bands just over the spacing") << 10.0 << 52.0 << 25.5 << false << true;
    QTest::newRow("bands just under the spacing") << 10.0 << 50.0 << 25.5 << false << false;
    // h = 300 around 255 reaches 555, so 554 is inside; -555 is exactly on the edge of level -255.
    QTest::newRow("wide band beyond 255") << 10.0 << 600.0 << 554.0 << false << true;
    QTest::newRow("wide band edge") << 10.0 << 600.0 << -555.0 << false << false;
    // 2.5 gives the levels -255, -51 and 153; with h = 1, -51.5 and 153.5 are inside and 0 and 255
    // are not.
    QTest::newRow("2.5 has -51") << 2.5 << 2.0 << -51.5 << false << true;
    QTest::newRow("2.5 has 153") << 2.5 << 2.0 << 153.5 << false << true;
    QTest::newRow("2.5 has no 0") << 2.5 << 2.0 << 0.0 << false << false;
    QTest::newRow("2.5 has no 255") << 2.5 << 2.0 << 255.0 << false << false;
    QTest::newRow("7 has no 255") << 7.0 << 2.0 << 255.0 << false << false;
    QTest::newRow("7 ends at 182.14") << 7.0 << 2.0 << last7 << false << true;
    // The second level of 7 is -255 + step7; 0.9 above it is inside h = 1.
    QTest::newRow("7 near its second level") << 7.0 << 2.0 << -255 + step7 + 0.9 << false << true;
    QTest::newRow("11 has no 255") << 11.0 << 2.0 << 255.0 << false << false;

    // Nothing but electrodes: no width, or no levels.
    QTest::newRow("bandwidth 0") << 10.0 << 0.0 << 0.0 << false << false;
    QTest::newRow("bandwidth 0, electrode") << 10.0 << 0.0 << 0.0 << true << true;
    // A bandwidth read from text with no number in it colours no free cell.
    QTest::newRow("bandwidth text") << 10.0 << text_number("wide") << 0.0 << false << false;
    QTest::newRow("negative bandwidth") << 10.0 << -10.0 << 0.0 << false << false;
    QTest::newRow("negative number") << -3.0 << 10.0 << -255.0 << false << false;
    QTest::newRow("negative number, electrode") << -3.0 << 10.0 << 100.0 << true << true;
    QTest::newRow("number 0") << 0.0 << 10.0 << -255.0 << false << false;
    QTest::newRow("number 0, electrode") << 0.0 << 10.0 << -255.0 << true << true;
    QTest::newRow("number text") << text_number("many") << 10.0 << -255.0 << false << false;
    QTest::newRow("number NaN") << not_a_number << 10.0 << -255.0 << false << false;
    QTest::newRow("number -infinity") << -infinity << 10.0 << -255.0 << false << false;

    // Widths and potentials out of the ordinary: comparisons decide.
    QTest::newRow("infinite width") << 10.0 << infinity << 1e300 << false << true;
    // An infinite potential is not strictly inside even an infinite band, and NaN fails every
    // comparison.
    QTest::newRow("infinite width, infinite V") << 10.0 << infinity << infinity << false << false;
    QTest::newRow("infinite width, NaN V") << 10.0 << infinity << not_a_number << false << false;
    QTest::newRow("NaN width") << 10.0 << not_a_number << 0.0 << false << false;
    QTest::newRow("NaN width, electrode") << 10.0 << not_a_number << 0.0 << true << true;
    // With no levels, even an infinite width colours nothing.
    QTest::newRow("infinite width, no levels") << -1.0 << infinity << 0.0 << false << false;

    // Lists that would not end within the cap: every potential in -255 - h .. 255 + h.
    QTest::newRow("continuum between levels") << continuum << 0.001 << 0.123 << false << true;
    // -260 = -255 - 5 is the continuum's low edge and stays dark; the double just above it is
    // coloured.
    QTest::newRow("continuum low edge") << continuum << 10.0 << -260.0 << false << false;
    QTest::newRow("continuum inside low edge") << continuum << 10.0 << up(-260) << false << true;
    QTest::newRow("continuum high edge") << continuum << 10.0 << 260.0 << false << false;
    QTest::newRow("continuum inside high edge") << continuum << 10.0 << down(260) << false << true;
    // Width 0 colours nothing, even in the continuum.
    QTest::newRow("continuum, width 0") << continuum << 0.0 << 0.0 << false << false;
    QTest::newRow("continuum, NaN width") << continuum << not_a_number << 0.0 << false << false;
    QTest::newRow("continuum, infinite width") << continuum << infinity << -1e300 << false << true;
    QTest::newRow("continuum, electrode") << continuum << 0.0 << 7.0 << true << true;
    // Both numbers give the continuum (step too small, list too long), so 17.017 is coloured even
    // with a tiny width.
    QTest::newRow("tiny step") << 1e20 << 0.001 << 17.017 << false << true;
    QTest::newRow("over the cap") << 2e6 << 1e-9 << 17.017 << false << true;
}

void TestMaps::equipotential_cell_colours()
{
    QFETCH(double, number);
    QFETCH(double, bandwidth);
    QFETCH(double, potential);
    QFETCH(bool, electrode);
    QFETCH(bool, coloured);

    auto g = std::make_unique<grids>();
    // Only this cell is set; every other cell keeps the default grids.
    g->voltage_grid[70][130] = potential;
    g->fixed_grid[70][130] = electrode;
    surface s = patterned_picture();
    draw_equipotentials(*g, s, number, bandwidth);
    // A coloured cell takes its potential's colour; any other cell is dark.
    QCOMPARE(s.image.pixel(70, 130), coloured ? potential_rgb(potential) : dark);
    // Every other cell is a free cell at 0, which only the band of level 0 (or the
    // continuum) colours: pure green.
    const bool zero_coloured = in_band(make_equipotential_levels(number), bandwidth / 2, 0);
    QCOMPARE(s.image.pixel(71, 130), zero_coloured ? green : dark);
    QCOMPARE(s.image.pixel(0, 0), zero_coloured ? green : dark);
}

void TestMaps::equipotential_map_matches_the_level_loop_data()
{
    QTest::addColumn<double>("number");
    QTest::addColumn<double>("bandwidth");
    QTest::newRow("10, 10") << 10.0 << 10.0;
    QTest::newRow("11, 4") << 11.0 << 4.0;
    QTest::newRow("2.5, wider than the spacing") << 2.5 << 300.0;
    QTest::newRow("1000, 0.2") << 1000.0 << 0.2;
    QTest::newRow("10, infinite") << 10.0 << infinity;
    QTest::newRow("10, NaN") << 10.0 << not_a_number;
}

void TestMaps::equipotential_map_matches_the_level_loop()
{
    QFETCH(double, number);
    QFETCH(double, bandwidth);
    // The full sample, with electrodes, NaN and infinite potentials.
    const auto g = sample_grids();
    surface actual = patterned_picture(), expected = patterned_picture();
    draw_equipotentials(*g, actual, number, bandwidth);
    per_pixel_equipotentials(*g, expected, number, bandwidth);
    const QString difference = image_difference(actual.image, expected.image);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestMaps::flat_field_leaves_the_picture_data()
{
    QTest::addColumn<double>("value");
    // A new grids holds the same value everywhere, as does a uniform fill.
    QTest::newRow("before any computation") << 0.0;
    QTest::newRow("uniform") << 7.25;
}

void TestMaps::flat_field_leaves_the_picture()
{
    QFETCH(double, value);
    auto g = std::make_unique<grids>();
    g->field_grid.fill(value);
    surface s = patterned_picture();
    const QImage before = s.image.copy();
    // A field with no spread is not drawn: the call reports false and the picture stays byte for
    // byte as it was.
    QVERIFY(!draw_field_strength(*g, s));
    QCOMPARE(s.image.sizeInBytes(), before.sizeInBytes());
    QVERIFY(std::memcmp(s.image.constBits(), before.constBits(), before.sizeInBytes()) == 0);
}

void TestMaps::field_map_scales_from_smallest_to_largest_data()
{
    QTest::addColumn<double>("background");
    QTest::addColumn<double>("largest");
    QTest::addColumn<double>("middle");
    // As after a computation: 0 at the border and electrodes, so half the maximum is green.
    QTest::newRow("smallest 0") << 0.0 << 8.0 << 4.0;
    // The scale starts at the smallest value, not at 0.
    QTest::newRow("smallest 2") << 2.0 << 10.0 << 6.0;
    // Three adjacent doubles: a range only two ulps wide must still put the middle at green and
    // the ends at blue and red.
    QTest::newRow("tiny range") << 1.0 << up(up(1.0)) << up(1.0);
}

void TestMaps::field_map_scales_from_smallest_to_largest()
{
    QFETCH(double, background);
    QFETCH(double, largest);
    QFETCH(double, middle);
    auto g = std::make_unique<grids>();
    g->field_grid.fill(background);
    // One cell at the top of the scale shows red; every cell at the bottom shows blue.
    g->field_grid[120][33] = largest;
    surface s = patterned_picture();
    QVERIFY(draw_field_strength(*g, s));
    // Every pixel is checked, so nothing else is coloured.
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            QCOMPARE(s.image.pixel(x, y), x == 120 && y == 33 ? red : blue);

    // Halfway between the smallest and largest value, green.
    g->field_grid[5][190] = middle;
    // Drawn again on the same surface: every cell is repainted from the new scale.
    QVERIFY(draw_field_strength(*g, s));
    QCOMPARE(s.image.pixel(5, 190), green);
    QCOMPARE(s.image.pixel(120, 33), red);
    QCOMPARE(s.image.pixel(0, 0), blue);
}

void TestMaps::field_map_survives_nan()
{
    // A NaN value takes part in no comparison, so the scale comes from the other cells;
    // the NaN cell itself falls through the gradient's bands to red.
    auto g = std::make_unique<grids>();
    // The default cells stay at 0 and set the bottom of the scale; 8 is the top.
    g->field_grid[30][40] = 8;
    g->field_grid[31][40] = 2;
    g->field_grid[60][70] = not_a_number;
    surface s = patterned_picture();
    QVERIFY(draw_field_strength(*g, s));
    QCOMPARE(s.image.pixel(30, 40), red);
    // 2 on a scale from 0 to 8 sits at 0.25.
    QCOMPARE(s.image.pixel(31, 40), to_rgb(spectrum_gradient(0.25)));
    QCOMPARE(s.image.pixel(60, 70), red);
    QCOMPARE(s.image.pixel(0, 0), blue);

    // A NaN where the scale starts leaves no scale at all; the map is still drawn
    // cell for cell as described, and nothing crashes.
    g->field_grid[1][1] = not_a_number;
    // With the scale unset, the drawing must still match the reference drawing cell by cell.
    surface actual = patterned_picture(), expected = patterned_picture();
    QVERIFY(draw_field_strength(*g, actual));
    per_pixel_field_strength(*g, expected);
    const QString difference = image_difference(actual.image, expected.image);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// The maps tests use only QImage, so no application object is made.
QTEST_APPLESS_MAIN(TestMaps)
#include "test_maps.moc"
