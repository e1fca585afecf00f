// Pictures of every kind a user may pick: each one either loads and initialises the grids
// as its pixels say, or is refused with a message naming the file and the reason while
// the picture shown before stays, and "Initialise arrays" goes on using it.
#include "display/surfaces.hpp"
#include "window/main_window.hpp"
#include "window/surface_view.hpp"
#include "window_fixtures.hpp"

#include <QColor>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <optional>
#include <vector>

using namespace marovin;
using namespace marovin::testing;

namespace {

// What one cell holds after "Initialise arrays": an electrode at a potential, or free.
struct cell_after {
    QPoint at;
    std::optional<double> electrode; // nothing: a free cell
};

QImage white_picture(QSize size, QImage::Format format = QImage::Format_RGB32)
{
    QImage picture(size, format);
    picture.fill(Qt::white);
    return picture;
}

// PNG's chunk checksum (CRC-32, as in zlib), to keep a rewritten header valid.
quint32 png_crc(const char* data, qsizetype size)
{
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Offsets in a PNG file: the signature (8), the IHDR chunk's length and type (8), then
// width, height, bit depth, colour type, ... and the chunk's CRC over type and data.
constexpr int ihdr_type = 12, ihdr_width = 16, ihdr_height = 20, ihdr_depth = 24,
              ihdr_colour_type = 25, ihdr_crc = 29;

// A real PNG whose header claims another size, with the header's checksum mended.
QByteArray png_claiming(QSize size)
{
    QByteArray png = picture_bytes(white_picture({1, 1}), "PNG");
    qToBigEndian<quint32>(quint32(size.width()), png.data() + ihdr_width);
    qToBigEndian<quint32>(quint32(size.height()), png.data() + ihdr_height);
    qToBigEndian<quint32>(png_crc(png.constData() + ihdr_type, ihdr_crc - ihdr_type),
                          png.data() + ihdr_crc);
    return png;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<cell_after>)

class TestHostilePictures : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void picture_loads_or_is_refused_data();
    void picture_loads_or_is_refused();

  private:
    QTemporaryDir dir_;
    QString previous_;
};

void TestHostilePictures::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The picture shown before each attempt: one electrode at 255.
    previous_ = dir_.filePath(QStringLiteral("previous.png"));
    QVERIFY(save_picture(previous_, {{{30, 40}, qRgb(255, 0, 0)}}));
}

void TestHostilePictures::picture_loads_or_is_refused_data()
{
    QTest::addColumn<QString>("file");
    // Loaded: the size shown, and cells to check after "Initialise arrays" (every other
    // cell is free). Refused: a part of the reason the message must give.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<std::vector<cell_after>>("cells");
    QTest::addColumn<QString>("refusal");
    // Qt's reader alone returns a picture for this file (the damage is ours to notice).
    QTest::addColumn<bool>("qt_alone_reads_it");

    const auto add = [this](const char* name, const QString& file,
                            const QByteArray& bytes) -> QTestData& {
        const QString path = dir_.filePath(file);
        if (bytes.isEmpty() || !write_file(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return QTest::newRow(name) << path;
    };
    const auto loads = [&](const char* name, const QString& file, const QByteArray& bytes,
                           QSize size, std::vector<cell_after> cells) {
        add(name, file, bytes) << size << cells << QString() << true;
    };
    const auto refused = [&](const char* name, const QString& file, const QByteArray& bytes,
                             const QString& reason, bool qt_alone_reads_it) {
        add(name, file, bytes) << QSize() << std::vector<cell_after>{} << reason
                               << qt_alone_reads_it;
    };

    // Damaged or impossible files.
    QImage shaded(200, 200, QImage::Format_RGB32);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            shaded.setPixel(x, y, qRgb(x, y, (x * y) & 255));
    const QByteArray jpeg = picture_bytes(shaded, "JPEG", 90);
    refused("truncated JPEG", "cut.jpg", jpeg.left(jpeg.size() * 6 / 10), "damaged", true);
    const QByteArray bmp = picture_bytes(white_picture({200, 200}), "BMP");
    refused("truncated BMP, name with spaces and non-ASCII letters",
            QString::fromUtf8("cut short \u00fc \u03a9 \u96fb\u5834.bmp"), bmp.left(bmp.size() / 2),
            "cut short", true);
    refused("PNG header claiming 100000 x 100000", "huge.png", png_claiming({100000, 100000}),
            "allocation limit", false);

    // Pictures of every make that load.
    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(qRgb(255, 0, 0));
    // Its only pixel is a border cell, and every position beyond it reads as white.
    loads("1 x 1", "one.png", picture_bytes(one, "PNG"), {1, 1}, {});

    QImage deep = white_picture({200, 200}, QImage::Format_RGBX64);
    // 16-bit components that are exact multiples of 257 stand for whole 8-bit values.
    deep.setPixelColor(30, 40, QColor::fromRgba64(200 * 257, 0, 0));
    deep.setPixelColor(60, 70, QColor::fromRgba64(0, 0, 128 * 257));
    deep.setPixelColor(80, 90, QColor::fromRgba64(0, 65535, 0));
    const QByteArray deep_png = picture_bytes(deep, "PNG");
    QCOMPARE(int(deep_png[ihdr_depth]), 16);
    loads("16-bit RGB PNG", "deep.png", deep_png, {200, 200},
          {{{30, 40}, 200}, {{60, 70}, -128}, {{80, 90}, 0}});

    QImage grey = white_picture({200, 200}, QImage::Format_Grayscale8);
    grey.setPixelColor(30, 40, QColor(128, 128, 128));
    grey.setPixelColor(60, 70, QColor(0, 0, 0));
    const QByteArray grey_png = picture_bytes(grey, "PNG");
    QCOMPARE(int(grey_png[ihdr_colour_type]), 0); // greyscale
    loads("greyscale PNG", "grey.png", grey_png, {200, 200}, {{{30, 40}, 0}, {{60, 70}, 0}});

    QImage indexed(200, 200, QImage::Format_Indexed8);
    indexed.setColorTable(
        {qRgb(255, 255, 255), qRgb(255, 0, 0), qRgb(0, 0, 77), qRgba(0, 0, 0, 0)});
    indexed.fill(0);
    indexed.setPixel(30, 40, 1);
    indexed.setPixel(60, 70, 2);
    indexed.setPixel(80, 90, 3); // a transparent palette entry: white, free
    const QByteArray indexed_png = picture_bytes(indexed, "PNG");
    QCOMPARE(int(indexed_png[ihdr_colour_type]), 3); // palette
    loads("indexed PNG with a palette", "indexed.png", indexed_png, {200, 200},
          {{{30, 40}, 255}, {{60, 70}, -77}});

    QImage alpha = white_picture({200, 200}, QImage::Format_ARGB32);
    alpha.setPixel(30, 40, qRgba(255, 0, 0, 255));
    alpha.setPixel(60, 70, qRgba(255, 0, 0, 128)); // over white: pink, a grounded electrode
    alpha.setPixel(80, 90, qRgba(0, 0, 255, 0));   // clear: white, free
    loads("PNG with alpha", "alpha.png", picture_bytes(alpha, "PNG"), {200, 200},
          {{{30, 40}, 255}, {{60, 70}, 0}});

    QImage large = white_picture({320, 260});
    large.setPixel(198, 198, qRgb(255, 0, 0));
    large.setPixel(200, 100, qRgb(0, 0, 255)); // beyond the grid: never read
    large.setPixel(300, 250, qRgb(0, 0, 0));
    loads("larger than 200 x 200", "large.png", picture_bytes(large, "PNG"), {320, 260},
          {{{198, 198}, 255}});

    QImage small(50, 40, QImage::Format_RGB32);
    small.fill(qRgb(0, 0, 0));
    // Black fills the picture; the grid beyond it reads as white, free space.
    std::vector<cell_after> grounded;
    for (int x = 1; x < 50; ++x)
        for (int y = 1; y < 40; ++y)
            grounded.push_back({{x, y}, 0});
    loads("smaller than 200 x 200", "small.png", picture_bytes(small, "PNG"), {50, 40}, grounded);

    // A whole JPEG loads: only damage is refused.
    loads("whole JPEG", "whole.jpg", picture_bytes(white_picture({200, 200}), "JPEG", 100),
          {200, 200}, {});
    loads("name with spaces and non-ASCII letters",
          QString::fromUtf8("my field \u00fc \u03a9 \u96fb\u5834.png"),
          picture_bytes(white_picture({200, 200}), "PNG"), {200, 200}, {});
}

void TestHostilePictures::picture_loads_or_is_refused()
{
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(std::vector<cell_after>, cells);
    QFETCH(QString, refusal);
    QFETCH(bool, qt_alone_reads_it);

    QImageReader plain(file);
    QCOMPARE(!plain.read().isNull(), qt_alone_reads_it);

    Form1 form;
    QString chosen = previous_;
    std::vector<warning_record> warnings;
    form.choose_file = [&](QWidget*, const QString&) { return chosen; };
    form.show_warning = [&](QWidget*, const QString& title, const QString& text) {
        warnings.push_back({title, text});
    };
    auto* picture2 = control<surface_view>(form, "Picture2");
    QVERIFY(picture2);
    click(form, "Command2");
    QVERIFY(warnings.empty());
    const QImage before = form.picture2_surface().image;

    chosen = file;
    click(form, "Command2");
    click(form, "Command4");
    const grids& g = form.field_grids();

    if (!refusal.isEmpty()) {
        QCOMPARE(warnings.size(), std::size_t(1));
        const QString& text = warnings.front().text;
        QCOMPARE(warnings.front().title, QStringLiteral("Load voltage field"));
        QVERIFY2(text.contains(file) && text.contains(refusal), qPrintable(text));
        QCOMPARE(form.picture2_surface().image, before);
        QCOMPARE(picture2->size(), QSize(202, 202));
        // The grids come from the picture still shown.
        QVERIFY(g.fixed_grid[30][40] && g.voltage_grid[30][40] == 255);
        return;
    }

    if (!warnings.empty()) QFAIL(qPrintable(warnings.front().text));
    QCOMPARE(form.picture2_surface().image.size(), size);
    QCOMPARE(picture2->size(), size + QSize(2, 2));
    std::vector<std::vector<bool>> checked(grid_size, std::vector<bool>(grid_size));
    for (const cell_after& cell : cells) {
        const int x = cell.at.x(), y = cell.at.y();
        checked[x][y] = true;
        QVERIFY2(
            g.fixed_grid[x][y] && g.voltage_grid[x][y] == *cell.electrode,
            qPrintable(
                QStringLiteral("cell %1, %2 holds %3").arg(x).arg(y).arg(g.voltage_grid[x][y])));
    }
    // Every other cell is free, with a starting potential in [-255, 255).
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            if (!checked[x][y] && (g.fixed_grid[x][y] ||
                                   !(g.voltage_grid[x][y] >= -255 && g.voltage_grid[x][y] < 255)))
                QFAIL(qPrintable(QStringLiteral("cell %1, %2 is not free").arg(x).arg(y)));
}

QTEST_MAIN(TestHostilePictures)
#include "test_hostile_pictures.moc"
