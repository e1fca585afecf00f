// SPDX-License-Identifier: MIT
#include "display/field_line_picture.hpp"

#include <QTest>

using namespace marovin;
using namespace marovin::physics;

namespace {

constexpr QRgb map_colour = qRgb(30, 160, 90);

QImage flat_map(int w, int h)
{
    QImage map(w, h, QImage::Format_RGB32);
    map.fill(map_colour);
    return map;
}

// A horizontal line across the middle row of a 20 x 20 map, from x = 2 to x = 18.
field_line horizontal(bool along_field)
{
    field_line line;
    line.start_conductor = 1;
    line.along_field = along_field;
    for (int i = 0; i <= 64; ++i)
        line.points.push_back({2 + 16.0 * i / 64, 10});
    return line;
}

} // namespace

class TestFieldLinePicture : public QObject {
    Q_OBJECT
  private slots:
    void scaled_repeats_every_pixel();
    void lines_are_drawn_over_the_map();
    void arrows_point_along_the_field();
};

void TestFieldLinePicture::scaled_repeats_every_pixel()
{
    QImage source(3, 2, QImage::Format_RGB32);
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y)
            source.setPixel(x, y, qRgb(40 * x, 100 * y, 7));
    for (const int k : {1, 3, 4}) {
        const QImage big = scaled(source, k);
        QCOMPARE(big.size(), QSize(3 * k, 2 * k));
        for (int x = 0; x < 3 * k; ++x)
            for (int y = 0; y < 2 * k; ++y)
                QCOMPARE(big.pixel(x, y), source.pixel(x / k, y / k));
    }
    // A factor below 1 leaves the picture as it is; other formats come out as RGB32.
    QCOMPARE(scaled(source, 0), source);
    const QImage indexed = source.convertToFormat(QImage::Format_Indexed8);
    const QImage from_indexed = scaled(indexed, 2);
    QCOMPARE(from_indexed.format(), QImage::Format_RGB32);
    QCOMPARE(from_indexed.pixel(5, 3), indexed.pixel(2, 1));
}

void TestFieldLinePicture::lines_are_drawn_over_the_map()
{
    const int k = 20;
    const QImage out = field_line_picture(flat_map(20, 20), k, {horizontal(true)});
    QCOMPARE(out.size(), QSize(20 * k, 20 * k));
    // On the line (pixel row 10 k, away from the arrow in the middle) the line is white
    // (nearly: it is anti-aliased); a little off it the dark outline; far from it the map.
    for (const int x : {4 * k, 6 * k, 14 * k, 16 * k}) {
        const QRgb on = out.pixel(x, 10 * k);
        QVERIFY(qRed(on) > 180 && qGreen(on) > 180 && qBlue(on) > 180);
        QVERIFY(qGray(out.pixel(x, 10 * k + 2)) < qGray(map_colour));
        QCOMPARE(out.pixel(x, 13 * k), map_colour);
    }
    // Beyond the line's ends the map shows.
    QCOMPARE(out.pixel(1 * k, 10 * k), map_colour);
    QCOMPARE(out.pixel(19 * k, 10 * k), map_colour);
    // No lines: just the scaled map.
    QCOMPARE(field_line_picture(flat_map(20, 20), k, {}), scaled(flat_map(20, 20), k));
}

void TestFieldLinePicture::arrows_point_along_the_field()
{
    // The arrowhead sits at the middle (x = 10 cells) and is wide at its back: with the
    // field pointing to the right it covers pixels a little left of the middle and off the
    // line, and not the same pixels right of the middle; against the field, the reverse.
    const int k = 20;
    const int off = 6; // pixels off the line, beyond its outline
    for (const bool along : {true, false}) {
        const QImage out = field_line_picture(flat_map(20, 20), k, {horizontal(along)});
        const QRgb back_left = out.pixel(10 * k - 7, 10 * k + off);
        const QRgb front_right = out.pixel(10 * k + 7, 10 * k + off);
        QCOMPARE(back_left != map_colour, along);
        QCOMPARE(front_right != map_colour, !along);
        // Far from the middle nothing is that wide.
        QCOMPARE(out.pixel(5 * k, 10 * k + off), map_colour);
    }
}

QTEST_GUILESS_MAIN(TestFieldLinePicture)
#include "test_field_line_picture.moc"
