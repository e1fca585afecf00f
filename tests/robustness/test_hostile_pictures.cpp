// SPDX-License-Identifier: MIT
// Pictures of every kind a user may pick: each one either loads and initialises the grids
// as its pixels say, or is refused with a message naming the file and the reason while
// the picture shown before stays, and "Initialise arrays" goes on using it.
#include "display/surfaces.hpp"
#include "window/main_window.hpp"
#include "window/surface_view.hpp"
#include "window_fixtures.hpp"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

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

// The picture every format of the cut-file table encodes: white with a red and a blue
// electrode and a black line; for two-colour formats black and white only, for grey ones
// black, grey and white.
QImage drawn_picture(QImage::Format format = QImage::Format_RGB32)
{
    QImage picture = white_picture({200, 200});
    const bool two_colours = format == QImage::Format_Mono;
    const bool grey = format == QImage::Format_Grayscale8;
    const QRgb first = two_colours || grey ? qRgb(0, 0, 0) : qRgb(255, 0, 0);
    const QRgb second = two_colours ? qRgb(0, 0, 0) : grey ? qRgb(128, 128, 128) : qRgb(0, 0, 128);
    for (int y = 30; y < 70; ++y)
        for (int x = 20; x < 60; ++x)
            picture.setPixel(x, y, first);
    for (int y = 100; y < 140; ++y)
        for (int x = 120; x < 161; ++x)
            picture.setPixel(x, y, second);
    for (int x = 0; x < 200; ++x)
        picture.setPixel(x, 180, qRgb(0, 0, 0));
    return format == QImage::Format_RGB32 ? picture : picture.convertToFormat(format);
}

// The colours of a picture, in the order they first appear.
QList<QRgb> colours_of(const QImage& picture)
{
    QList<QRgb> colours;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (!colours.contains(picture.pixel(x, y))) colours << picture.pixel(x, y);
    return colours;
}

void append_le16(QByteArray& bytes, int value)
{
    bytes += char(value & 0xFF);
    bytes += char((value >> 8) & 0xFF);
}

void append_le32(QByteArray& bytes, quint32 value)
{
    append_le16(bytes, int(value & 0xFFFF));
    append_le16(bytes, int(value >> 16));
}

// A GIF of a picture of at most four colours (Qt writes no GIF). Its codes are 3 bits
// wide and uncompressed: a clear code before every second pixel keeps the code table
// from growing. With `code_bytes` at 0 or more, the image data stops after that many bytes
// of codes (without its end code), yet the file goes on with the terminator and the
// trailer.
QByteArray gif_of(const QImage& picture, qsizetype code_bytes = -1)
{
    QList<QRgb> palette = colours_of(picture);
    if (palette.size() > 4) return {};
    while (palette.size() < 4)
        palette << qRgb(0, 0, 0);
    QByteArray gif("GIF89a");
    append_le16(gif, picture.width());
    append_le16(gif, picture.height());
    gif += char(0x81); // a global colour table of 2^(1 + 1) entries
    gif += char(0);    // background colour
    gif += char(0);    // no aspect ratio
    for (const QRgb colour : palette)
        for (const int component : {qRed(colour), qGreen(colour), qBlue(colour)})
            gif += char(component);
    gif += char(0x2C);
    append_le16(gif, 0);
    append_le16(gif, 0);
    append_le16(gif, picture.width());
    append_le16(gif, picture.height());
    gif += char(0); // no local colour table, not interlaced
    constexpr int code_size = 2, clear = 4, end = 5, code_bits = 3;
    gif += char(code_size);
    QByteArray codes;
    quint32 bits = 0;
    int bit_count = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << bit_count;
        bit_count += code_bits;
        while (bit_count >= 8) {
            codes += char(bits & 0xFF);
            bits >>= 8;
            bit_count -= 8;
        }
    };
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            if (n++ % 2 == 0) put(clear);
            put(int(palette.indexOf(picture.pixel(x, y))));
        }
    put(end);
    if (bit_count > 0) codes += char(bits & 0xFF);
    if (code_bytes >= 0) codes.truncate(code_bytes);
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        gif += char(block.size());
        gif += block;
    }
    gif += char(0);    // the end of the image data
    gif += char(0x3B); // trailer
    return gif;
}

// An 8-bit run-length coded BMP of a picture of at most 256 colours (Qt writes none).
QByteArray rle8_bmp_of(const QImage& picture)
{
    const QList<QRgb> palette = colours_of(picture);
    QByteArray pixels;
    for (int y = picture.height() - 1; y >= 0; --y) { // bottom row first
        for (int x = 0; x < picture.width();) {
            const QRgb colour = picture.pixel(x, y);
            int run = 1;
            while (x + run < picture.width() && run < 255 && picture.pixel(x + run, y) == colour)
                ++run;
            pixels += char(run);
            pixels += char(palette.indexOf(colour));
            x += run;
        }
        pixels += QByteArray(2, '\0'); // end of the row
    }
    pixels += QByteArray("\0\1", 2); // end of the picture
    const quint32 offset = 14 + 40 + 4 * quint32(palette.size());
    QByteArray bmp("BM");
    append_le32(bmp, offset + quint32(pixels.size()));
    append_le32(bmp, 0);
    append_le32(bmp, offset);
    for (const quint32 value : {40u, quint32(picture.width()), quint32(picture.height())})
        append_le32(bmp, value);
    append_le16(bmp, 1); // planes
    append_le16(bmp, 8); // bits per pixel
    for (const quint32 value : {1u, quint32(pixels.size()), 2835u, 2835u, quint32(palette.size()),
                                0u}) // run lengths, ...
        append_le32(bmp, value);
    for (const QRgb colour : palette)
        for (const int component : {qBlue(colour), qGreen(colour), qRed(colour), 0})
            bmp += char(component);
    return bmp + pixels;
}

// A PNM picture in its text form (P1 bitmap, P2 grey, P3 colour); Qt writes the binary
// forms only.
QByteArray text_pnm_of(const QImage& picture, int kind)
{
    QByteArray pnm = QStringLiteral("P%1\n# drawn by the test\n%2 %3\n")
                         .arg(kind)
                         .arg(picture.width())
                         .arg(picture.height())
                         .toLatin1();
    if (kind != 1) pnm += "255\n";
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb colour = picture.pixel(x, y);
            if (kind == 1)
                pnm += qGray(colour) < 128 ? "1 " : "0 ";
            else if (kind == 2)
                pnm += QByteArray::number(qGray(colour)) + ' ';
            else
                pnm += QByteArray::number(qRed(colour)) + ' ' + QByteArray::number(qGreen(colour)) +
                       ' ' + QByteArray::number(qBlue(colour)) + ' ';
        }
        pnm += '\n';
    }
    return pnm;
}

// A JPEG whose last scan is repeated `more` times: a small file whose scans libjpeg
// decodes one after another.
QByteArray with_repeated_last_scan(const QByteArray& jpeg, int more)
{
    const qsizetype last_scan = jpeg.lastIndexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype end = jpeg.lastIndexOf(QByteArray("\xFF\xD9", 2));
    if (last_scan < 0 || end < last_scan) return {};
    return jpeg.left(end) + jpeg.mid(last_scan, end - last_scan).repeated(more) + jpeg.mid(end);
}

QByteArray progressive_jpeg(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(100);
    writer.setProgressiveScanWrite(true);
    return writer.write(picture) ? bytes : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(std::vector<cell_after>)

class TestHostilePictures : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void picture_loads_or_is_refused_data();
    void picture_loads_or_is_refused();
    void whole_pictures_load_and_cut_ones_are_refused_data();
    void whole_pictures_load_and_cut_ones_are_refused();
    void non_files_are_refused_before_opening_data();
    void non_files_are_refused_before_opening();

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
    refused("truncated JPEG", "cut.jpg", jpeg.left(jpeg.size() * 6 / 10), "cut short", true);
    const QByteArray bmp = picture_bytes(white_picture({200, 200}), "BMP");
    refused("truncated BMP, name with spaces and non-ASCII letters",
            QString::fromUtf8("cut short \u00fc \u03a9 \u96fb\u5834.bmp"), bmp.left(bmp.size() / 2),
            "cut short", true);
    refused("PNG header claiming 100000 x 100000", "huge.png", png_claiming({100000, 100000}),
            "allocation limit", false);
    // The length in a BMP's file header (bytes 2 to 5) is not needed, and some writers leave
    // it 0 or pad the file beyond it.
    QImage electrode = white_picture({200, 200});
    electrode.setPixel(30, 40, qRgb(255, 0, 0));
    const QByteArray electrode_bmp = picture_bytes(electrode, "BMP");
    QByteArray no_length = electrode_bmp.left(electrode_bmp.size() / 2);
    qToLittleEndian<quint32>(0, no_length.data() + 2);
    refused("truncated BMP whose header gives no length", "no-length.bmp", no_length, "cut short",
            true);
    QByteArray longer = electrode_bmp;
    qToLittleEndian<quint32>(quint32(longer.size() + 4), longer.data() + 2);
    // A progressive JPEG of the usual ten or so scans loads; one of a thousand more scans
    // (made by repeating its last) is refused before libjpeg decodes them.
    const QByteArray progressive = progressive_jpeg(white_picture({200, 200}));
    refused("progressive JPEG with 1000 scans more", "scans.jpg",
            with_repeated_last_scan(progressive, 1000), "scans", true);

    // Data shorter than the header promises, or pixels of a colour never defined: Qt's
    // readers make up the rest (free space) without a word.
    QImage plates = white_picture({200, 200});
    for (int x = 40; x < 160; ++x) {
        plates.setPixel(x, 60, qRgb(255, 0, 0));
        plates.setPixel(x, 140, qRgb(0, 0, 255));
    }
    const QByteArray whole_gif = gif_of(plates);
    std::vector<cell_after> plate_cells;
    for (int x = 40; x < 160; ++x) {
        plate_cells.push_back({{x, 60}, 255});
        plate_cells.push_back({{x, 140}, -255});
    }
    // Two pixels take 9 bits of codes: 7000 bytes give 12444 pixels, to row 62, between
    // the plates.
    refused("GIF whose image data stops early before its terminator and trailer", "early.gif",
            gif_of(plates, 7000), "its image data gives only 12444 of its 40000 pixels", true);
    const auto xpm = [](const QByteArray& before_array, const QByteArray& rows) {
        return "/* XPM */\n" + before_array + "static char *p[] = {\n\"10 3 2 1\",\n"
               "\". c #FFFFFF\",\n\"r c #FF0000\",\n" + rows + "};\n";
    };
    refused("XPM whose pixels use a colour it does not define", "undefined.xpm",
            xpm("", "\"..........\",\n\"...zz.....\",\n\"..........\"\n"),
            "row 2 uses the colour \"z\", which the file does not define", true);

    // Pictures of every make that load.
    loads("GIF", "whole.gif", whole_gif, {200, 200}, plate_cells);
    loads("XPM with a long comment before its data", "comment.xpm",
          xpm("/* " + QByteArray(100000, 'x') + " */\n",
              "\"..........\",\n\"...rr.....\",\n\"..........\"\n"),
          {10, 3}, {{{3, 1}, 255}, {{4, 1}, 255}});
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

    loads("whole BMP whose header gives 4 bytes more", "longer.bmp", longer, {200, 200},
          {{{30, 40}, 255}});
    loads("progressive JPEG", "progressive.jpg", progressive, {200, 200}, {});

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

    fake_dialogs dialogs;
    dialogs.answer_open(previous_);
    Form1 form(dialogs.services());
    const std::vector<warning_record>& warnings = dialogs.warnings;
    auto* picture2 = control<surface_view>(form, "Picture2");
    QVERIFY(picture2);
    click(form, "Command2");
    QVERIFY(warnings.empty());
    const QImage before = form.picture2_surface().image;

    dialogs.answer_open(file);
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

void TestHostilePictures::whole_pictures_load_and_cut_ones_are_refused_data()
{
    QTest::addColumn<QString>("file");
    // What a whole file of this format shows; null where the format changes the colours.
    QTest::addColumn<QImage>("shown");
    QTest::addColumn<bool>("loads");

    const QImage colour = drawn_picture();
    const QImage grey = drawn_picture(QImage::Format_Grayscale8);
    const QImage two_colours = drawn_picture(QImage::Format_Mono);
    struct format {
        const char* name;
        const char* suffix;
        QByteArray bytes;
        QImage shown;
        // Its last byte is a line end (text formats), or the end code of run-length coded
        // rows that are all there: without it the picture is still whole.
        bool whole_without_its_last_byte = false;
    };
    const format formats[] = {
        {"PNG", "png", picture_bytes(colour, "PNG"), colour},
        {"BMP", "bmp", picture_bytes(colour, "BMP"), colour},
        {"run-length coded BMP", "bmp", rle8_bmp_of(colour), colour, true},
        {"GIF", "gif", gif_of(colour), colour},
        {"JPEG", "jpg", picture_bytes(colour, "JPEG", 90), QImage()},
        {"progressive JPEG", "jpg", progressive_jpeg(colour), QImage()},
        {"PBM", "pbm", picture_bytes(two_colours, "PBM"), two_colours},
        {"PGM", "pgm", picture_bytes(grey, "PGM"), grey},
        {"PPM", "ppm", picture_bytes(colour, "PPM"), colour},
        {"PBM as text", "pbm", text_pnm_of(two_colours, 1), two_colours, true},
        {"PGM as text", "pgm", text_pnm_of(grey, 2), grey, true},
        {"PPM as text", "ppm", text_pnm_of(colour, 3), colour, true},
        {"XBM", "xbm", picture_bytes(two_colours, "XBM"), two_colours, true},
        {"XPM", "xpm", picture_bytes(colour, "XPM"), colour, true},
        {"ICO", "ico", picture_bytes(colour, "ICO"), colour},
        {"CUR", "cur", picture_bytes(colour, "CUR"), colour},
    };
    for (const format& f : formats) {
        if (f.bytes.isEmpty()) qFatal("cannot encode %s", f.name);
        const struct {
            const char* name;
            QByteArray bytes;
            bool loads;
        } cuts[] = {
            {"whole", f.bytes, true},
            {"cut in half", f.bytes.left(f.bytes.size() / 2), false},
            {"without its last byte", f.bytes.chopped(1), f.whole_without_its_last_byte},
        };
        for (const auto& cut : cuts) {
            const QString name = QStringLiteral("%1, %2").arg(f.name, cut.name);
            QString file = name;
            file.replace(QRegularExpression(QStringLiteral("[^A-Za-z]+")), QStringLiteral("-"));
            const QString path = dir_.filePath(file + QLatin1Char('.') + f.suffix);
            if (!write_file(path, cut.bytes)) qFatal("cannot write %s", qPrintable(path));
            QTest::newRow(qPrintable(name)) << path << f.shown << cut.loads;
        }
    }
}

void TestHostilePictures::whole_pictures_load_and_cut_ones_are_refused()
{
    QFETCH(QString, file);
    QFETCH(QImage, shown);
    QFETCH(bool, loads);
    fake_dialogs dialogs;
    dialogs.answer_open(previous_);
    Form1 form(dialogs.services());
    click(form, "Command2");
    const QImage before = form.picture2_surface().image;

    dialogs.answer_open(file);
    click(form, "Command2");
    if (loads) {
        if (!dialogs.warnings.empty()) QFAIL(qPrintable(dialogs.warnings.front().text));
        QCOMPARE(form.picture2_surface().image.size(), QSize(200, 200));
        if (!shown.isNull())
            QCOMPARE(form.picture2_surface().image, shown.convertToFormat(QImage::Format_RGB32));
        return;
    }
    QCOMPARE(dialogs.warnings.size(), std::size_t(1));
    const QString& text = dialogs.warnings.front().text;
    QVERIFY2(text.contains(file) && text.contains(QLatin1String("cut short")), qPrintable(text));
    QCOMPARE(form.picture2_surface().image, before);
}

void TestHostilePictures::non_files_are_refused_before_opening_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << "pipe"
                                << "named pipe (FIFO)";
    QTest::newRow("folder") << "folder"
                            << "folder";
    QTest::newRow("device") << "device"
                            << "device";
    QTest::newRow("socket") << "socket"
                            << "socket";
}

void TestHostilePictures::non_files_are_refused_before_opening()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Named as a picture, as a user might find it in a file dialog.
    QString path = folder.filePath(QStringLiteral("field.png"));
    const QByteArray name = QFile::encodeName(path);
    int socket_descriptor = -1;
    if (kind == QLatin1String("pipe")) {
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("device")) {
        path = QStringLiteral("/dev/null");
    } else {
        socket_descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(socket_descriptor >= 0 && std::size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        QVERIFY(::bind(socket_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
                0);
    }

    // Should the load wait on the pipe after all, this writer opens and closes it after a
    // while, so that the load ends (without a picture) and the test fails rather than hangs.
    std::atomic<bool> load_over = false;
    std::thread unblocker;
    if (kind == QLatin1String("pipe")) {
        unblocker = std::thread([&load_over, name] {
            for (int i = 0; i < 200 && !load_over; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (load_over) return;
            const int writer = ::open(name.constData(), O_WRONLY);
            if (writer >= 0) ::close(writer);
        });
    }
    fake_dialogs dialogs;
    dialogs.answer_open(previous_);
    Form1 form(dialogs.services());
    click(form, "Command2");
    const QImage before = form.picture2_surface().image;
    dialogs.answer_open(path);
    click(form, "Command2");
    load_over = true;
    if (unblocker.joinable()) unblocker.join();
    if (socket_descriptor >= 0) ::close(socket_descriptor);

    QCOMPARE(dialogs.warnings.size(), std::size_t(1));
    const QString& text = dialogs.warnings.front().text;
    QVERIFY2(text.contains(path) && text.contains(reason), qPrintable(text));
    QCOMPARE(form.picture2_surface().image, before);
#else
    QSKIP("named pipes, devices and sockets as POSIX has them");
#endif
}

QTEST_MAIN(TestHostilePictures)
#include "test_hostile_pictures.moc"
