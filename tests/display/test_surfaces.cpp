// SPDX-License-Identifier: MIT
#include "display/surfaces.hpp"
#include "field/random.hpp"
#include "file_helpers.hpp"

#include <QFile>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using namespace marovin;
using namespace marovin::testing;

class TestSurfaces : public QObject {
    Q_OBJECT
  private slots:
    void surfaces_as_the_window_starts_data();
    void surfaces_as_the_window_starts();
    void initialisation_reads_the_source_picture_data();
    void initialisation_reads_the_source_picture();
    void pixels_in_pixel_coordinates();
    void scale_maps_user_coordinates_data();
    void scale_maps_user_coordinates();
    void wide_pen_draws_square_dots();
    void lines_include_both_ends_and_clip();
    void far_away_drawing_is_clipped();
    void loaded_picture_sets_size_and_colours();
    void transparency_shows_over_white();
    void failed_loads_leave_the_surface_data();
    void failed_loads_leave_the_surface();
    void changed_pixels_bound_every_difference_data();
    void changed_pixels_bound_every_difference();

  private:
    // Temporary directory shared by the slots that write pictures; QTemporaryDir removes it when
    // the test object is destroyed.
    QTemporaryDir dir_;
};

// Lets a std::function serve as a QTest data column.
Q_DECLARE_METATYPE(std::function<marovin::surface()>)

void TestSurfaces::surfaces_as_the_window_starts_data()
{
    QTest::addColumn<std::function<surface()>>("make");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<colour_value>("background");
    QTest::newRow("source picture")
        << std::function<surface()>(make_source_picture) << QSize(200, 200) << white;
    QTest::newRow("output display")
        << std::function<surface()>([] { return make_output_display(); }) << QSize(200, 200)
        << white;
    // The plot has its own size and a black background.
    QTest::newRow("plot") << std::function<surface()>(make_plot) << QSize(215, 111) << black;
    // The output display takes the grid size it is given.
    QTest::newRow("output display for 37 x 23 grids")
        << std::function<surface()>([] { return make_output_display(37, 23); }) << QSize(37, 23)
        << white;
}

void TestSurfaces::surfaces_as_the_window_starts()
{
    QFETCH(std::function<surface()>, make);
    QFETCH(QSize, size);
    QFETCH(colour_value, background);
    // Every fresh surface must be RGB32, unscaled, with pen width 1, and read as its background at
    // every pixel.
    const surface s = make();
    QCOMPARE(s.image.size(), size);
    QCOMPARE(s.image.format(), QImage::Format_RGB32);
    QCOMPARE(s.background, background);
    QVERIFY(!s.scaled);
    QCOMPARE(s.pen_width, 1);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            QCOMPARE(get_pixel(s, x, y), background);
}

void TestSurfaces::initialisation_reads_the_source_picture_data()
{
    QTest::addColumn<QSize>("grid");
    QTest::addColumn<QSize>("picture");
    QTest::newRow("the window's") << QSize(200, 200) << QSize(200, 200);
    QTest::newRow("smaller picture") << QSize(200, 200) << QSize(57, 120);
    QTest::newRow("larger picture") << QSize(200, 200) << QSize(230, 260);
    QTest::newRow("wide grid, smaller picture") << QSize(61, 23) << QSize(40, 30);
    QTest::newRow("tall grid, larger picture") << QSize(23, 61) << QSize(30, 70);
}

void TestSurfaces::initialisation_reads_the_source_picture()
{
    // Pixel (x, y) red at an intensity that tells x from y: inside the picture every
    // interior cell is an electrode at its pixel's intensity, beyond it free space, and
    // the grid's border ring is free at 0 wherever it lies.
    QFETCH(QSize, grid);
    QFETCH(QSize, picture);
    // Values run from 1 to 255, and the factor 7 tells swapped coordinates apart: (1, 2) gives 16,
    // (2, 1) gives 10.
    auto intensity = [](int x, int y) { return 1 + (x + 7 * y) % 255; };
    surface source = make_surface(picture.width(), picture.height(), white);
    for (int x = 0; x < picture.width(); ++x)
        for (int y = 0; y < picture.height(); ++y)
            set_pixel(source, x, y, intensity(x, y));
    grids g(grid.width(), grid.height());
    // Seeded, so the random potentials of free cells repeat from run to run.
    uniform_random random(5);
    initialise_arrays(g, source, random);
    for (int x = 0; x < grid.width(); ++x) {
        for (int y = 0; y < grid.height(); ++y) {
            const QByteArray where = QByteArray::number(x) + "," + QByteArray::number(y);
            const double v = g.voltage_grid[x][y];
            // The border ring is checked first, so border cells inside the picture must be free at
            // 0 too.
            if (x == 0 || y == 0 || x == grid.width() - 1 || y == grid.height() - 1)
                QVERIFY2(!g.fixed_grid[x][y] && v == 0, where);
            else if (x < picture.width() && y < picture.height())
                QVERIFY2(g.fixed_grid[x][y] && v == intensity(x, y), where);
            else
                QVERIFY2(!g.fixed_grid[x][y] && v >= -255 && v < 255, where);
        }
    }
}

void TestSurfaces::pixels_in_pixel_coordinates()
{
    surface s = make_output_display();
    QCOMPARE(get_pixel(s, 0, 0), white);
    // Unscaled, so 57, 120 is the pixel itself; value 255 is drawn as full red.
    set_pixel(s, 57, 120, 255);
    QCOMPARE(get_pixel(s, 57, 120), 255);
    QCOMPARE(get_pixel(s, 58, 120), white);
    QCOMPARE(get_pixel(s, 57, 121), white);
    QCOMPARE(s.image.pixel(57, 120), qRgb(255, 0, 0));
    // Outside the picture reads as the background: white, free space.
    QCOMPARE(get_pixel(s, 200, 5), white);
    QCOMPARE(get_pixel(s, -1, 5), white);
    // clear restores the background everywhere.
    clear(s);
    QCOMPARE(get_pixel(s, 57, 120), white);
}

void TestSurfaces::scale_maps_user_coordinates_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("dy");
    // The plot's scale on its 215 x 111 drawing area: x 0..200, y 255 (top) .. -255.
    QTest::newRow("top left") << 0.0 << 255.0 << 0.0 << 0.0;
    // The bottom right maps to 215, 111, the outer edge of the area, not its last pixel.
    QTest::newRow("bottom right") << 200.0 << -255.0 << 215.0 << 111.0;
    QTest::newRow("middle") << 100.0 << 0.0 << 107.5 << 55.5;
    // x: 80 × 215 / 200 = 86; y: (255 - 127.5) / 510 × 111 = 27.75.
    QTest::newRow("marker 80") << 80.0 << 127.5 << 86.0 << 27.75;
}

void TestSurfaces::scale_maps_user_coordinates()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, dx);
    QFETCH(double, dy);
    surface s = make_plot();
    set_scale(s, 0, 255, 200, -255);
    QCOMPARE(device_x(s, x), dx);
    QCOMPARE(device_y(s, y), dy);
}

void TestSurfaces::wide_pen_draws_square_dots()
{
    surface s = make_plot();
    set_scale(s, 0, 255, 200, -255);
    set_pen_width(s, 2);
    set_pixel(s, 100, 0, white); // device (107.5, 55.5): pixels 107..108 x 55..56
    // Checks a 6 x 6 window around the dot: exactly the 2 x 2 square is lit.
    for (int x = 105; x <= 110; ++x) {
        for (int y = 53; y <= 58; ++y) {
            const bool inside = x >= 107 && x <= 108 && y >= 55 && y <= 56;
            QCOMPARE(get_pixel(s, x, y), inside ? white : black);
        }
    }
}

void TestSurfaces::lines_include_both_ends_and_clip()
{
    surface s = make_surface(200, 200, black);
    // A line from 7 to 13 lights both ends and everything between, on row 20 only.
    draw_line(s, 10 - 3, 20, 10 + 3, 20, white);
    for (int x = 5; x <= 15; ++x)
        QCOMPARE(get_pixel(s, x, 20), x >= 7 && x <= 13 ? white : black);
    QCOMPARE(get_pixel(s, 10, 19), black);
    // A cross at (0, 0): only the parts inside are drawn.
    clear(s);
    draw_line(s, -3, 0, 3, 0, white);
    draw_line(s, 0, -3, 0, 3, white);
    int lit = 0;
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 200; ++y)
            lit += get_pixel(s, x, y) == white;
    QCOMPARE(lit, 7); // (0..3, 0) and (0, 1..3)
}

void TestSurfaces::far_away_drawing_is_clipped()
{
    surface s = make_surface(200, 200, black);
    // Points at huge or NaN coordinates must draw nothing and must not fail.
    set_pixel(s, 1e300, -1e300, white);
    set_pixel(s, std::nan(""), 5, white);
    // A line reaching far past both sides fills its whole row, and only that row.
    draw_line(s, -1e12, 50, 1e12, 50, white);
    QCOMPARE(get_pixel(s, 0, 50), white);
    QCOMPARE(get_pixel(s, 199, 50), white);
    QCOMPARE(get_pixel(s, 100, 49), black);
}

void TestSurfaces::loaded_picture_sets_size_and_colours()
{
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(qRgb(255, 255, 255));
    // Red at 200 reads back as 200.
    picture.setPixel(3, 4, qRgb(200, 0, 0));
    const QString path = dir_.filePath("small.png");
    QVERIFY(picture.save(path));
    surface s = make_source_picture();
    QString error;
    // A loaded picture gives the surface its own size.
    QVERIFY(load_picture(s, path, &error));
    QCOMPARE(s.image.size(), QSize(30, 20));
    QCOMPARE(get_pixel(s, 3, 4), 200);
    QCOMPARE(get_pixel(s, 100, 100), white); // beyond the smaller picture
}

void TestSurfaces::transparency_shows_over_white()
{
    QImage picture(4, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(0, 0, 0, 0));     // clear: white, free space
    picture.setPixel(1, 0, qRgba(255, 0, 0, 255)); // opaque red
    picture.setPixel(2, 0, qRgba(0, 0, 0, 255));   // opaque black
    picture.setPixel(3, 0, qRgba(0, 0, 255, 0));   // clear blue: still white
    const QString path = dir_.filePath("alpha.png");
    QVERIFY(picture.save(path));
    surface s = make_source_picture();
    QVERIFY(load_picture(s, path));
    QCOMPARE(get_pixel(s, 0, 0), white);
    // Opaque red reads as full intensity, 255.
    QCOMPARE(get_pixel(s, 1, 0), 255);
    QCOMPARE(get_pixel(s, 2, 0), black);
    QCOMPARE(get_pixel(s, 3, 0), white);
}

void TestSurfaces::failed_loads_leave_the_surface_data()
{
    QTest::addColumn<QByteArray>("content"); // empty name: no file at all
    QImage picture(50, 50, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The data function encodes a valid PNG, and the truncated row takes half of it.
    const QByteArray png = picture_bytes(picture, "PNG");
    QVERIFY(!png.isEmpty());
    // A null array means no file is written; the empty but non-null array in the next row writes a
    // file of zero bytes.
    QTest::newRow("missing file") << QByteArray();
    QTest::newRow("zero bytes") << QByteArray("");
    QTest::newRow("text named png") << QByteArray("this is no picture\n");
    QTest::newRow("truncated png") << png.left(png.size() / 2);
}

void TestSurfaces::failed_loads_leave_the_surface()
{
    QFETCH(QByteArray, content);
    // Naming each file after its data tag keeps the rows apart in dir_.
    const QString path = dir_.filePath(QStringLiteral("bad_%1.png").arg(QTest::currentDataTag()));
    if (!content.isNull()) QVERIFY(write_file(path, content));
    surface s = make_source_picture();
    // One marked pixel makes the surface differ from a fresh one, so it shows if a failed load
    // resets it.
    set_pixel(s, 9, 9, 255);
    const QImage before = s.image;
    QString error;
    // A failed load must return false, name the path in the error and leave the image as it was.
    QVERIFY(!load_picture(s, path, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    QCOMPARE(s.image, before);
}

void TestSurfaces::changed_pixels_bound_every_difference_data()
{
    QTest::addColumn<QList<QPoint>>("changed");
    QTest::addColumn<QRect>("area");
    // No change gives a null QRect.
    QTest::newRow("the same") << QList<QPoint>{} << QRect();
    QTest::newRow("first pixel") << QList<QPoint>{{0, 0}} << QRect(0, 0, 1, 1);
    QTest::newRow("last pixel") << QList<QPoint>{{29, 19}} << QRect(29, 19, 1, 1);
    // A later row that changes wider than the first on both sides.
    QTest::newRow("widening rows")
        << QList<QPoint>{{10, 3}, {12, 3}, {2, 7}, {25, 7}} << QRect(QPoint(2, 3), QPoint(25, 7));
    // A later row that changes only inside what the first already spans, then one beyond
    // on the right only.
    QTest::newRow("narrower then beyond")
        << QList<QPoint>{{5, 1}, {20, 1}, {9, 4}, {21, 12}} << QRect(QPoint(5, 1), QPoint(21, 12));
    QTest::newRow("whole first and last column")
        << QList<QPoint>{{0, 5}, {29, 5}} << QRect(QPoint(0, 5), QPoint(29, 5));
}

void TestSurfaces::changed_pixels_bound_every_difference()
{
    QFETCH(QList<QPoint>, changed);
    QFETCH(QRect, area);
    // Every pixel gets its own colour from its position.
    QImage before(30, 20, QImage::Format_RGB32);
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            before.setPixel(x, y, qRgb(x * 8, y * 12, 7));
    QImage after = before.copy();
    for (const QPoint p : changed)
        after.setPixel(p, after.pixel(p) ^ 0x000001u); // the least visible change
    // The bounding area must not depend on which picture comes first.
    QCOMPARE(changed_pixels(before, after), area);
    QCOMPARE(changed_pixels(after, before), area);

    // Pictures that cannot be compared pixel by pixel change as a whole.
    QCOMPARE(changed_pixels(before.copy(0, 0, 30, 19), after), after.rect());
    QCOMPARE(changed_pixels(before.convertToFormat(QImage::Format_ARGB32), after), after.rect());
}

QTEST_MAIN(TestSurfaces)
#include "test_surfaces.moc"
