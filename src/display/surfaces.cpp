// SPDX-License-Identifier: MIT
#include "display/surfaces.hpp"

#include "display/picture_damage.hpp"
#include "files/paths.hpp"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace marovin {

surface make_surface(int width, int height, colour_value background)
{
    surface s;
    s.background = background;
    s.image = QImage(width, height, QImage::Format_RGB32);
    clear(s);
    return s;
}

surface make_source_picture() { return make_surface(grid_size, grid_size, white); }
surface make_output_display() { return make_surface(grid_size, grid_size, white); }
surface make_output_display(int width, int height) { return make_surface(width, height, white); }
surface make_plot() { return make_surface(plot_width, plot_height, black); }

double device_x(const surface& s, double x)
{
    if (!s.scaled) return x;
    return (x - s.scale_left) * s.image.width() / (s.scale_right - s.scale_left);
}

double device_y(const surface& s, double y)
{
    if (!s.scaled) return y;
    return (y - s.scale_top) * s.image.height() / (s.scale_bottom - s.scale_top);
}

namespace {

// The first pixel a dot of width w at pixel position d covers.
double dot_start(double d, int w) { return std::floor(d - (w - 1) / 2.0); }

void fill_dot(surface& s, double dx, double dy, QRgb rgb)
{
    const int w = s.pen_width;
    const double fx = dot_start(dx, w), fy = dot_start(dy, w);
    // Clip in doubles first: far-away or non-finite points must not reach an int.
    const double x0 = std::max(fx, 0.0), x1 = std::min(fx + w, double(s.image.width()));
    const double y0 = std::max(fy, 0.0), y1 = std::min(fy + w, double(s.image.height()));
    if (!(x0 < x1) || !(y0 < y1)) return;
    for (int y = int(y0); y < int(y1); ++y) {
        auto* line = reinterpret_cast<QRgb*>(s.image.scanLine(y));
        for (int x = int(x0); x < int(x1); ++x)
            line[x] = rgb;
    }
}

// Cuts the segment a-b to the part within `margin` pixels of the picture (Liang-Barsky).
// False when nothing of it is near the picture.
bool clip_segment(const surface& s, double margin, double& ax, double& ay, double& bx, double& by)
{
    const double dx = bx - ax, dy = by - ay;
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax + margin, s.image.width() + margin - ax, ay + margin,
                         s.image.height() + margin - ay};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
    const double cx = ax + t0 * dx, cy = ay + t0 * dy;
    bx = ax + t1 * dx;
    by = ay + t1 * dy;
    ax = cx;
    ay = cy;
    return true;
}

} // namespace

void set_pixel(surface& s, double x, double y, colour_value colour)
{
    fill_dot(s, device_x(s, x), device_y(s, y), to_rgb(colour));
}

colour_value get_pixel(const surface& s, int x, int y)
{
    if (x < 0 || y < 0 || x >= s.image.width() || y >= s.image.height()) return s.background;
    return from_rgb(s.image.pixel(x, y));
}

void initialise_arrays(grids& g, const surface& source, uniform_random& random)
{
    initialise_arrays(
        g, [&source](int x, int y) { return get_pixel(source, x, y); }, random);
}

void draw_line(surface& s, double x1, double y1, double x2, double y2, colour_value colour)
{
    const QRgb rgb = to_rgb(colour);
    double ax = device_x(s, x1), ay = device_y(s, y1);
    double bx = device_x(s, x2), by = device_y(s, y2);
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by))
        return;
    // One dot per pixel step along the longer axis, both ends included. A line longer
    // than any picture is first cut to the part that can touch it.
    constexpr double longest_stepped_line = 100000;
    if (std::max(std::fabs(bx - ax), std::fabs(by - ay)) > longest_stepped_line &&
        !clip_segment(s, s.pen_width + 1.0, ax, ay, bx, by))
        return;
    const double span = std::max(std::fabs(bx - ax), std::fabs(by - ay));
    const int steps = static_cast<int>(std::ceil(span));
    if (steps == 0) {
        fill_dot(s, ax, ay, rgb);
        return;
    }
    for (int i = 0; i <= steps; ++i) {
        // Multiply before dividing, so whole-pixel ends give whole-pixel steps.
        fill_dot(s, ax + (bx - ax) * i / steps, ay + (by - ay) * i / steps, rgb);
    }
}

void clear(surface& s) { s.image.fill(to_rgb(s.background)); }

void set_scale(surface& s, double left, double top, double right, double bottom)
{
    s.scaled = true;
    s.scale_left = left;
    s.scale_top = top;
    s.scale_right = right;
    s.scale_bottom = bottom;
}

void set_pen_width(surface& s, int width) { s.pen_width = std::max(width, 1); }

namespace {

// Some damage Qt's picture readers report only as a logged warning: libjpeg decodes a
// truncated JPEG as far as it goes, fills the rest grey and warns; the allocation limit
// explains its refusal the same way. The handler is a plain function, so what it
// collects goes through this pointer, set only while one picture is read. The handler is
// the whole process's: pictures are read one at a time, also from several threads.
std::mutex reading_one_picture;
QStringList* reader_warnings = nullptr;
QtMessageHandler previous_message_handler = nullptr;

void collect_reader_warning(QtMsgType type, const QMessageLogContext& context,
                            const QString& message)
{
    if (reader_warnings && (type == QtWarningMsg || type == QtCriticalMsg) && context.category &&
        QByteArrayView(context.category).startsWith("qt.gui.imageio"))
        reader_warnings->append(message);
    previous_message_handler(type, context, message);
}

QImage read_reporting_warnings(QImageReader& reader, QStringList& warnings)
{
    const std::lock_guard<std::mutex> one_at_a_time(reading_one_picture);
    reader_warnings = &warnings;
    previous_message_handler = qInstallMessageHandler(collect_reader_warning);
    QImage picture = reader.read();
    qInstallMessageHandler(previous_message_handler);
    reader_warnings = nullptr;
    return picture;
}

#ifdef Q_OS_UNIX
// What a file system entry that is no regular file is, for the message; empty for a
// regular file.
QString not_a_file(mode_t mode)
{
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return QStringLiteral("it is a folder, not a picture file");
    if (S_ISFIFO(mode)) return QStringLiteral("it is a named pipe (FIFO), not a picture file");
    if (S_ISSOCK(mode)) return QStringLiteral("it is a socket, not a picture file");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("it is a device, not a picture file");
    return QStringLiteral("it is not a regular file");
}
#endif

// Opens the picture file for reading. Only a regular file is opened: reading a named pipe
// waits for a writer that may never come, a device may never end, and a folder holds
// no picture. False, with the reason, for anything else.
bool open_picture_file(QFile& file, const std::filesystem::path& path, QString& reason)
{
#ifdef Q_OS_UNIX
    const char* name = path.c_str();
    struct stat entry;
    if (::stat(name, &entry) == 0 && !(reason = not_a_file(entry.st_mode)).isEmpty()) return false;
    // Without blocking, and checked again once open, in case the entry was replaced in
    // between: opening a named pipe would otherwise wait for a writer.
    const int descriptor = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        reason = qt_error_string(errno);
        return false;
    }
    if (::fstat(descriptor, &entry) != 0 || !(reason = not_a_file(entry.st_mode)).isEmpty() ||
        !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (reason.isEmpty()) reason = qt_error_string(errno);
        ::close(descriptor);
        return false;
    }
    return true;
#else
    file.setFileName(QString::fromStdU16String(path.u16string()));
    if (QFileInfo(file).exists() && !QFileInfo(file).isFile()) {
        reason = QStringLiteral("it is not a regular file");
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
        return false;
    }
    return true;
#endif
}

// The whole picture in the file, or a null picture and why there is none.
QImage read_whole_picture(const std::filesystem::path& path, QString& reason)
{
    QFile file;
    if (!open_picture_file(file, path, reason)) return {};
    // The format as the content shows it. Every format read here shows itself; a file
    // whose content shows none is left to the reader, which says it cannot read it.
    const QByteArray format = QImageReader::imageFormat(&file);
    if (!format.isEmpty()) {
        // The structure first: a damaged file is not decoded, and a JPEG's scans are
        // counted before libjpeg spends its time on them.
        reason = picture_damage(file, format);
        if (!reason.isEmpty()) return {};
        if (!file.seek(0)) {
            reason = file.errorString();
            return {};
        }
    }
    QImageReader reader(&file, format);
    QStringList warnings;
    QImage picture = read_reporting_warnings(reader, warnings);
    // A picture the reader warned about is damaged: part of it would be made up, and a
    // made-up part would silently become part of the problem.
    if (picture.isNull())
        reason = warnings.isEmpty()
                     ? reader.errorString()
                     : QStringLiteral("%1 (%2)").arg(reader.errorString(), warnings.join("; "));
    else if (!warnings.isEmpty())
        reason = QStringLiteral("the file is damaged (%1)").arg(warnings.join("; "));
    return reason.isEmpty() ? picture : QImage();
}

} // namespace

bool load_picture(surface& s, const QString& path, QString* error)
{
    return load_picture(s, native_path(path), error);
}

bool load_picture(surface& s, const std::filesystem::path& path, QString* error)
{
    QString reason;
    const QImage picture = read_whole_picture(path, reason);
    if (picture.isNull()) {
        if (error)
            *error = QStringLiteral("\"%1\" could not be loaded as a picture: %2.")
                         .arg(shown_name(path), reason);
        return false;
    }
    QImage shown(picture.size(), QImage::Format_RGB32);
    if (picture.hasAlphaChannel()) {
        shown.fill(Qt::white);
        QPainter painter(&shown);
        painter.drawImage(0, 0, picture);
    } else {
        shown = picture.convertToFormat(QImage::Format_RGB32);
    }
    s.image = std::move(shown);
    return true;
}

} // namespace marovin
