// SPDX-License-Identifier: MIT
#include "files/picture_structure.hpp"

#include <QIODevice>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>
#include <array>
#include <cstdlib>
#include <cstring>

namespace marovin {
namespace {

// Reads a device byte by byte through a buffer of its own, skipping forward by seeking.
class byte_reader {
  public:
    explicit byte_reader(QIODevice& device) : device_(device) {}

    // The next byte, or -1 at the end of the file.
    int next()
    {
        if (at_ == buffer_.size() && !refill()) return -1;
        return static_cast<unsigned char>(buffer_[at_++]);
    }

    // Reads exactly `size` bytes; false when the file ends first.
    bool read(char* out, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i) {
            const int byte = next();
            if (byte < 0) return false;
            out[i] = char(byte);
        }
        return true;
    }

    // Passes over `count` bytes; false when the file ends first.
    bool skip(qint64 count)
    {
        if (count < 0) return false;
        const qint64 buffered = buffer_.size() - at_;
        if (count <= buffered) {
            at_ += qsizetype(count);
            return true;
        }
        count -= buffered;
        at_ = buffer_.size();
        if (!device_.isSequential()) {
            const qint64 target = device_.pos() + count;
            if (target > device_.size()) return false;
            return device_.seek(target);
        }
        while (count > 0) {
            if (!refill()) return false;
            const qint64 step = std::min<qint64>(count, buffer_.size());
            at_ = qsizetype(step);
            count -= step;
        }
        return true;
    }

    // The position of the next byte in the file.
    qint64 position() const { return device_.pos() - (buffer_.size() - at_); }
    qint64 size() const { return device_.size(); }

  private:
    bool refill()
    {
        constexpr qint64 chunk = 64 * 1024;
        buffer_ = device_.read(chunk);
        at_ = 0;
        return !buffer_.isEmpty();
    }

    QIODevice& device_;
    QByteArray buffer_;
    qsizetype at_ = 0;
};

QString cut_short(const char* before)
{
    return QStringLiteral("the file ends before %1: it was cut short").arg(QLatin1String(before));
}

quint16 le16(const char* p) { return qFromLittleEndian<quint16>(p); }
quint32 le32(const char* p) { return qFromLittleEndian<quint32>(p); }
qint32 le32_signed(const char* p) { return qFromLittleEndian<qint32>(p); }

// Sizes beyond this are left to the reader, whose allocation limit refuses them; below
// it the byte counts computed here cannot overflow.
constexpr qint64 largest_side = qint64(1) << 24;

// PNG: chunks of a length, a type, data and a checksum, the last of type IEND.
QString png_damage(byte_reader& in)
{
    constexpr int signature = 8;
    if (!in.skip(signature)) return cut_short("its first chunk");
    for (;;) {
        char head[8];
        if (!in.read(head, sizeof head)) return cut_short("its end chunk (IEND)");
        const quint32 length = qFromBigEndian<quint32>(head);
        if (length > 0x7fffffffu) return QStringLiteral("the file is damaged: a chunk is too long");
        constexpr int checksum = 4;
        if (!in.skip(qint64(length) + checksum)) return cut_short("its end chunk (IEND)");
        if (std::memcmp(head + 4, "IEND", 4) == 0) return {};
    }
}

// GIF: a screen descriptor and colour table, then extensions and images (their data in
// sub-blocks, each led by its length, the last of length 0), then the trailer 0x3B.
int gif_colour_table_size(int flags) { return (flags & 0x80) ? 3 << ((flags & 7) + 1) : 0; }

bool skip_gif_sub_blocks(byte_reader& in)
{
    for (;;) {
        const int length = in.next();
        if (length < 0) return false;
        if (length == 0) return true;
        if (!in.skip(length)) return false;
    }
}

// The pixels the LZW-coded data of one GIF image gives, reading its sub-blocks up to the
// one of length 0; -1 when the file ends first, -2 when a code is not one the decoder can
// have made (damaged data). Decoding is needed to know: the sub-blocks can end early and
// still be followed by the terminator and the trailer, and Qt's reader then fills the
// missing pixels without a word. Only the length of each code's string is kept (at most
// 4096 codes, GIF's limit), not the pixels.
qint64 gif_pixels(byte_reader& in)
{
    const int minimum = in.next();
    if (minimum < 0) return -1;
    if (minimum < 1 || minimum > 11) return -2;
    const int clear = 1 << minimum, end = clear + 1;
    std::array<qint32, 4096> lengths{};
    int size = minimum + 1, next_code = clear + 2, previous = -1;
    qint64 pixels = 0;
    quint32 bits = 0;
    int bit_count = 0;
    bool ended = false;
    for (;;) {
        const int block = in.next();
        if (block < 0) return -1;
        if (block == 0) return pixels;
        for (int i = 0; i < block; ++i) {
            const int byte = in.next();
            if (byte < 0) return -1;
            if (ended) continue; // bytes after the end code are padding
            bits |= quint32(byte) << bit_count;
            bit_count += 8;
            while (!ended && bit_count >= size) {
                const int code = int(bits & ((1u << size) - 1));
                bits >>= size;
                bit_count -= size;
                if (code == clear) {
                    size = minimum + 1;
                    next_code = clear + 2;
                    previous = -1;
                    continue;
                }
                if (code == end) {
                    ended = true;
                    break;
                }
                qint32 length = 0;
                if (code < clear)
                    length = 1;
                else if (code < next_code && code > end)
                    length = lengths[std::size_t(code)];
                else if (code == next_code && previous >= 0)
                    length = (previous < clear ? 1 : lengths[std::size_t(previous)]) + 1;
                else
                    return -2;
                if (previous >= 0 && next_code < 4096) {
                    lengths[std::size_t(next_code)] =
                        (previous < clear ? 1 : lengths[std::size_t(previous)]) + 1;
                    ++next_code;
                    if (next_code == (1 << size) && size < 12) ++size;
                }
                pixels += length;
                previous = code;
            }
        }
    }
}

QString gif_damage(byte_reader& in)
{
    char screen[13]; // signature, version, width, height, flags, background, aspect
    if (!in.read(screen, sizeof screen) ||
        !in.skip(gif_colour_table_size(static_cast<unsigned char>(screen[10]))))
        return cut_short("its colour table");
    bool first_image = true;
    for (;;) {
        const int block = in.next();
        if (block == 0x3B) return {};
        if (block < 0) return cut_short("its trailer");
        if (block == 0x21) {
            if (in.next() < 0 || !skip_gif_sub_blocks(in)) return cut_short("its trailer");
        } else if (block == 0x2C) {
            char image[9]; // left, top, width, height, flags
            if (!in.read(image, sizeof image) ||
                !in.skip(gif_colour_table_size(static_cast<unsigned char>(image[8]))))
                return cut_short("the end of its image data");
            const qint64 pixels = gif_pixels(in);
            if (pixels == -1) return cut_short("the end of its image data");
            if (pixels == -2)
                return QStringLiteral("the file is damaged: its image data holds a code no "
                                      "encoder makes");
            // The first image is the picture (Qt's reader shows only that one).
            const qint64 wanted = qint64(le16(image + 4)) * le16(image + 6);
            if (first_image && pixels < wanted)
                return QStringLiteral("the file is damaged: its image data gives only %1 of its "
                                      "%2 pixels (the rest would be made up)")
                    .arg(pixels)
                    .arg(wanted);
            first_image = false;
        } else {
            return QStringLiteral("the file is damaged: an unknown block (0x%1) among its images")
                .arg(block, 2, 16, QLatin1Char('0'));
        }
    }
}

// JPEG: markers (0xFF and a code) with segments, each led by its length; after each
// start of scan the entropy-coded data, in which 0xFF is followed by 0 or a restart
// marker; the end marker EOI (0xFF 0xD9) closes the picture.
QString jpeg_damage(byte_reader& in)
{
    constexpr int start_marker = 2;
    if (!in.skip(start_marker)) return cut_short("its end marker (EOI)");
    int scans = 0;
    for (;;) {
        int byte = in.next();
        if (byte < 0) return cut_short("its end marker (EOI)");
        if (byte != 0xFF) continue; // entropy-coded data
        do
            byte = in.next();
        while (byte == 0xFF); // fill bytes
        if (byte < 0) return cut_short("its end marker (EOI)");
        if (byte == 0xD9) return {};
        // A stuffed zero in entropy-coded data, a restart marker or TEM: no segment.
        if (byte == 0x00 || byte == 0x01 || (byte >= 0xD0 && byte <= 0xD7)) continue;
        const int high = in.next(), low = in.next();
        if (low < 0) return cut_short("its end marker (EOI)");
        const int length = high << 8 | low;
        if (length < 2) return QStringLiteral("the file is damaged: a segment has no length");
        if (!in.skip(length - 2)) return cut_short("its end marker (EOI)");
        if (byte == 0xDA && ++scans > max_jpeg_scans)
            return QStringLiteral("it has more than %1 scans, far more than any picture needs "
                                  "(decoding them could take minutes)")
                .arg(max_jpeg_scans);
    }
}

// BMP: a file header (the pixels' offset at byte 10), an information header of its own
// length (width, height, bits per pixel, compression, size of the pixels), then the rows.
// The file header's length field is not used: some writers leave it 0, others pad.
QString bmp_rle_damage(byte_reader& in, bool four_bits, qint64 rows);

QString bmp_damage(byte_reader& in)
{
    char header[14 + 40] = {};
    if (!in.read(header, 18)) return cut_short("the end of its header");
    const quint32 info_size = le32(header + 14);
    const qint64 offset = le32(header + 10);
    qint64 width = 0, height = 0;
    int bits = 0;
    quint32 compression = 0, pixel_bytes = 0;
    if (info_size == 12) {
        if (!in.read(header + 18, 8)) return cut_short("the end of its header");
        width = le16(header + 18);
        height = le16(header + 20);
        bits = le16(header + 24);
    } else if (info_size >= 16) {
        const int known = int(std::min<quint32>(info_size, 40)) - 4;
        if (!in.read(header + 18, known)) return cut_short("the end of its header");
        width = le32_signed(header + 18);
        height = std::abs(qint64(le32_signed(header + 22)));
        bits = le16(header + 28);
        if (info_size >= 20) compression = le32(header + 30);
        if (info_size >= 24) pixel_bytes = le32(header + 34);
    } else {
        return {}; // no header Qt reads: its reader refuses the file
    }
    if (width <= 0 || width > largest_side || height > largest_side || bits <= 0 || bits > 32)
        return {};
    const qint64 available = in.size() - offset;
    const QString short_file =
        QStringLiteral("the file is shorter than its header says: it was cut short");
    switch (compression) {
    case 0: // uncompressed
    case 3: // uncompressed, with bit fields
    case 6: // uncompressed, with bit fields and alpha
    {
        // Rows of whole 32-bit words.
        const qint64 row_bytes = (width * bits + 31) / 32 * 4;
        return available < row_bytes * height ? short_file : QString();
    }
    case 1: // 8-bit run lengths
    case 2: // 4-bit run lengths
        if (!in.skip(offset - in.position())) return short_file;
        return bmp_rle_damage(in, compression == 2, height);
    default: // embedded JPEG or PNG and others: only the size the header gives
        return available < qint64(pixel_bytes) ? short_file : QString();
    }
}

// Run-length coded pixels: pairs of a count and a colour, or 0 and an escape: 0 ends a
// row, 1 ends the picture, 2 moves by (dx, dy), n >= 3 leads n literal pixels padded to
// a 16-bit word. The picture is whole once its end code or all its rows have come.
QString bmp_rle_damage(byte_reader& in, bool four_bits, qint64 rows)
{
    qint64 row = 0;
    for (;;) {
        const int count = in.next(), value = in.next();
        if (value < 0) {
            return row >= rows ? QString()
                               : QStringLiteral(
                                     "the file is shorter than its header says: it was cut short");
        }
        if (count != 0) continue;
        if (value == 0) {
            ++row;
        } else if (value == 1) {
            return {};
        } else if (value == 2) {
            in.next();
            const int dy = in.next();
            if (dy < 0) continue; // the end, seen above
            row += dy;
        } else {
            const qint64 bytes = four_bits ? (value + 1) / 2 : value;
            if (!in.skip(bytes + (bytes & 1))) {
                return QStringLiteral("the file is shorter than its header says: it was cut short");
            }
        }
    }
}

// PNM: "P1" to "P6", width, height and (except for bitmaps) the largest value, as text
// with comments from '#' to the end of the line; then the pixels, as text numbers (P1 to
// P3; P1 as single digits) or bytes (P4 to P6).
bool skip_pnm_space(byte_reader& in, int& byte)
{
    for (;;) {
        if (byte == '#') {
            while (byte >= 0 && byte != '\n' && byte != '\r')
                byte = in.next();
        } else if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' ||
                   byte == '\f') {
            byte = in.next();
        } else {
            return byte >= 0;
        }
    }
}

// The next number of the header; -1 when there is none. Consumes the byte after it.
qint64 pnm_header_number(byte_reader& in)
{
    int byte = in.next();
    if (!skip_pnm_space(in, byte) || byte < '0' || byte > '9') return -1;
    qint64 value = 0;
    while (byte >= '0' && byte <= '9') {
        value = std::min<qint64>(value * 10 + (byte - '0'), largest_side * largest_side);
        byte = in.next();
    }
    return value;
}

QString pnm_damage(byte_reader& in)
{
    in.next(); // 'P'
    const int kind = in.next() - '0';
    const qint64 width = pnm_header_number(in);
    const qint64 height = pnm_header_number(in);
    const bool bitmap = kind == 1 || kind == 4;
    const qint64 largest = bitmap ? 1 : pnm_header_number(in);
    if (kind < 1 || kind > 6 || width <= 0 || height <= 0 || largest <= 0 || width > largest_side ||
        height > largest_side)
        return {}; // a header Qt's reader refuses itself
    const int samples = (kind == 3 || kind == 6) ? 3 : 1;
    const qint64 values = width * height * samples;
    if (kind >= 4) {
        const qint64 bytes =
            kind == 4 ? (width + 7) / 8 * height : values * (largest > 255 ? 2 : 1);
        return in.size() - in.position() < bytes ? cut_short("all its pixels") : QString();
    }
    qint64 seen = 0;
    int byte = in.next();
    while (seen < values) {
        if (!skip_pnm_space(in, byte)) return cut_short("all its pixels");
        if (byte < '0' || byte > '9')
            return QStringLiteral("the file is damaged: a pixel is no number");
        ++seen;
        byte = in.next();
        // A bitmap's pixels are single digits; others run to the next space.
        if (kind != 1)
            while (byte >= '0' && byte <= '9')
                byte = in.next();
    }
    return {};
}

// The text up to and including the first `end` character, at most `limit` bytes of it;
// empty when the file ends or the limit comes first.
QByteArray text_through(byte_reader& in, char end, qsizetype limit = 64 * 1024)
{
    QByteArray text;
    for (int byte = in.next(); byte >= 0 && text.size() < limit; byte = in.next()) {
        text += char(byte);
        if (byte == end) return text;
    }
    return {};
}

// XBM: C text: "#define NAME_width W", "#define NAME_height H", then an array of
// (W + 7) / 8 * H bytes written as hexadecimal numbers.
QString xbm_damage(byte_reader& in)
{
    const QByteArray header = text_through(in, '{');
    static const QRegularExpression width_define(QStringLiteral("#define\\s+\\S*_width\\s+(\\d+)"));
    static const QRegularExpression height_define(
        QStringLiteral("#define\\s+\\S*_height\\s+(\\d+)"));
    const QString text = QString::fromLatin1(header);
    const auto width_match = width_define.match(text);
    const auto height_match = height_define.match(text);
    // Without its size and the start of its array, the file holds no whole XBM picture.
    if (header.isEmpty() || !width_match.hasMatch() || !height_match.hasMatch())
        return cut_short("its pixels");
    const qint64 width = width_match.captured(1).toLongLong();
    const qint64 height = height_match.captured(1).toLongLong();
    if (width <= 0 || height <= 0 || width > largest_side || height > largest_side) return {};
    const qint64 bytes = (width + 7) / 8 * height;
    qint64 seen = 0;
    for (int previous = 0, byte = in.next(); seen < bytes; previous = byte, byte = in.next()) {
        if (byte < 0 || byte == '}') return cut_short("all its pixels");
        if ((byte == 'x' || byte == 'X') && previous == '0') ++seen;
    }
    return {};
}

// XPM: C text: an array of strings: "W H COLOURS CHARS_PER_PIXEL ...", one string a
// colour, then H strings of W * CHARS_PER_PIXEL characters, one a row.
QString xpm_damage(byte_reader& in)
{
    // Through the array's opening brace, however long the comments before it are.
    for (int byte = in.next(); byte != '{'; byte = in.next())
        if (byte < 0) return cut_short("its pixels");
    // The length of the next string; -1 when the array or the file ends first.
    QByteArray first;
    const auto next_string = [&in](QByteArray* keep, qint64 keep_at_most = 256) -> qint64 {
        int byte = in.next();
        for (;;) {
            if (byte == '/') { // a comment
                if (in.next() != '*') return -1;
                for (int previous = 0; (byte = in.next()) >= 0 && !(previous == '*' && byte == '/');
                     previous = byte) {
                }
            } else if (byte == '"') {
                break;
            } else if (byte < 0 || byte == '}') {
                return -1;
            }
            byte = in.next();
        }
        qint64 length = 0;
        for (byte = in.next(); byte != '"'; byte = in.next()) {
            if (byte < 0 || byte == '\n') return -1;
            if (keep && length < keep_at_most) *keep += char(byte);
            ++length;
        }
        return length;
    };
    if (next_string(&first) < 0) return cut_short("its pixels");
    const QList<QByteArray> values = first.simplified().split(' ');
    if (values.size() < 4) return {}; // a header Qt's reader refuses itself
    const qint64 width = values[0].toLongLong(), height = values[1].toLongLong();
    const qint64 colours = values[2].toLongLong(), characters = values[3].toLongLong();
    if (width <= 0 || height <= 0 || colours <= 0 || characters <= 0 || width > largest_side ||
        height > largest_side || colours > largest_side || characters > 8)
        return {};
    // Each colour string begins with its key of CHARS_PER_PIXEL characters; a pixel whose
    // key no colour has is made free space (white) by Qt's reader, without a word.
    QSet<QByteArray> keys;
    for (qint64 i = 0; i < colours; ++i) {
        QByteArray colour;
        if (next_string(&colour) < 0) return cut_short("all its colours");
        keys.insert(colour.left(characters));
    }
    for (qint64 row = 0; row < height; ++row) {
        QByteArray pixels;
        if (next_string(&pixels, width * characters) < width * characters)
            return cut_short("all its rows");
        for (qint64 x = 0; x < width; ++x) {
            const QByteArray key = pixels.mid(x * characters, characters);
            if (!keys.contains(key))
                return QStringLiteral("the file is damaged: row %1 uses the colour \"%2\", "
                                      "which the file does not define")
                    .arg(row + 1)
                    .arg(QString::fromLatin1(key));
        }
    }
    return {};
}

// ICO and CUR: a count of pictures, each with a directory entry giving its size and
// offset in the file.
QString ico_damage(byte_reader& in)
{
    char header[6];
    if (!in.read(header, sizeof header)) return cut_short("its directory");
    const int count = le16(header + 4);
    qint64 end = 0;
    for (int i = 0; i < count; ++i) {
        char entry[16];
        if (!in.read(entry, sizeof entry)) return cut_short("the end of its directory");
        end = std::max(end, qint64(le32(entry + 12)) + le32(entry + 8));
    }
    return in.size() < end ? cut_short("all its pictures") : QString();
}

} // namespace

QString picture_damage(QIODevice& device, const QByteArray& format)
{
    byte_reader in(device);
    if (format == "png") return png_damage(in);
    if (format == "gif") return gif_damage(in);
    if (format == "jpeg" || format == "jpg") return jpeg_damage(in);
    if (format == "bmp") return bmp_damage(in);
    if (format == "pbm" || format == "pgm" || format == "ppm") return pnm_damage(in);
    if (format == "xbm") return xbm_damage(in);
    if (format == "xpm") return xpm_damage(in);
    if (format == "ico" || format == "cur") return ico_damage(in);
    return {};
}

} // namespace marovin
