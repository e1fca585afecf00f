// SPDX-License-Identifier: MIT
// The example problems and the icons that are installed with the program.
#include "display/surfaces.hpp"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QTest>

using namespace marovin;

namespace {

const QDir examples_dir{QStringLiteral(MAROVIN_DATA_DIR "/examples")};
const QDir icons_dir{QStringLiteral(MAROVIN_DATA_DIR "/icons")};

enum class kind { free_space, ground, positive, negative, substrate, other };

// The one colour an example may use besides the plain ones: microstrip.png's substrate,
// a dielectric with marovin-batch --dielectric '#00C000=EPS'.
constexpr colour_value substrate = 192 * 256;

// What a pixel means as part of a problem. "other" colours would also become
// grounded electrodes, but an example should only draw with the plain ones:
// anything else is an editing slip or an anti-aliased edge.
kind kind_of(colour_value c)
{
    if (c == white) return kind::free_space;
    if (c == black) return kind::ground;
    if (c == substrate) return kind::substrate;
    const int r = red_of(c), g = green_of(c), b = blue_of(c);
    if (r > 0 && g == 0 && b == 0) return kind::positive;
    if (r == 0 && g == 0 && b > 0) return kind::negative;
    return kind::other;
}

} // namespace

class TestShippedPictures : public QObject {
    Q_OBJECT
  private slots:
    void examples_are_all_there();
    void example_is_a_clean_problem_data();
    void example_is_a_clean_problem();
    void icon_has_its_size_data();
    void icon_has_its_size();
};

void TestShippedPictures::examples_are_all_there()
{
    const QStringList expected{
        "microstrip.png",
        "opposite_electrodes.png",
        "parallel_plate_capacitor.png",
        "point_in_grounded_ring.png",
        "shielding_box.png",
        "sharp_tip.png",
    };
    const QStringList found = examples_dir.entryList({"*.png"}, QDir::Files, QDir::Name);
    for (const QString& name : expected)
        QVERIFY2(found.contains(name), qPrintable(name + " is missing"));
}

void TestShippedPictures::example_is_a_clean_problem_data()
{
    QTest::addColumn<QString>("path");
    for (const QFileInfo& f : examples_dir.entryInfoList({"*.png"}, QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(f.fileName())) << f.absoluteFilePath();
}

// Read through the program's own loader: what counts is what the window will see.
void TestShippedPictures::example_is_a_clean_problem()
{
    QFETCH(QString, path);
    surface s = make_source_picture();
    QString error;
    QVERIFY2(load_picture(s, path, &error), qPrintable(error));
    QCOMPARE(s.image.size(), QSize(grid_size, grid_size));

    int charged = 0;
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            const colour_value c = get_pixel(s, x, y);
            const kind k = kind_of(c);
            if (k == kind::other)
                QFAIL(qPrintable(QString("pixel (%1, %2) has colour (%3, %4, %5)")
                                     .arg(x)
                                     .arg(y)
                                     .arg(red_of(c))
                                     .arg(green_of(c))
                                     .arg(blue_of(c))));
            // The outer ring is always free space at 0; an electrode drawn there
            // would silently vanish.
            const bool border = x == 0 || y == 0 || x == last_cell || y == last_cell;
            if (border && k != kind::free_space)
                QFAIL(qPrintable(QString("electrode on the border at (%1, %2)").arg(x).arg(y)));
            if (k == kind::positive || k == kind::negative) ++charged;
        }
    }
    // Without a charged electrode the whole solution is 0: nothing to show.
    QVERIFY(charged > 0);
}

void TestShippedPictures::icon_has_its_size_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("sixteen_colours");
    QTest::newRow("16") << 16 << true;
    QTest::newRow("32") << 32 << true;
    QTest::newRow("48") << 48 << false;
    QTest::newRow("64") << 64 << false;
    QTest::newRow("128") << 128 << false;
}

void TestShippedPictures::icon_has_its_size()
{
    QFETCH(int, size);
    QFETCH(bool, sixteen_colours);
    QImageReader reader(icons_dir.filePath(QString("marovin-%1.png").arg(size)));
    const QImage icon = reader.read();
    QVERIFY2(!icon.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(icon.size(), QSize(size, size));
    if (sixteen_colours) {
        QCOMPARE(icon.format(), QImage::Format_Indexed8);
        QVERIFY(icon.colorCount() <= 16);
    }
    // The same design at every size: a grey frame around a black screen with a
    // dark-green grid and a white wave.
    const QRgb corner = icon.pixel(0, 0);
    QVERIFY(qRed(corner) == qGreen(corner) && qGreen(corner) == qBlue(corner));
    QVERIFY(qRed(corner) > 0 && qRed(corner) < 255);
    QSet<QRgb> colours;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            colours.insert(icon.pixel(x, y));
    QVERIFY(colours.contains(qRgb(0, 0, 0)));
    QVERIFY(colours.contains(qRgb(0, 128, 0)));
    QVERIFY(colours.contains(qRgb(255, 255, 255)));
}

QTEST_GUILESS_MAIN(TestShippedPictures)
#include "test_shipped_pictures.moc"
