// SPDX-License-Identifier: MIT
#include "display/surfaces.hpp"

#include "files/paths.hpp"
#include "files/read_picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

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

bool load_picture(surface& s, const QString& path, QString* error)
{
    return load_picture(s, native_path(path), error);
}

bool load_picture(surface& s, const std::filesystem::path& path, QString* error)
{
    std::optional<QImage> picture = read_picture(path, error);
    if (!picture) return false;
    s.image = std::move(*picture);
    return true;
}

QRect changed_pixels(const QImage& before, const QImage& after)
{
    if (before.size() != after.size() || before.format() != after.format() || before.depth() != 32)
        return after.rect();
    const int width = after.width();
    int top = -1, bottom = -1, left = width, right = -1;
    for (int y = 0; y < after.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        // Most rows are the same as a whole; the ends of a changed one are looked for from
        // both sides, and only beyond the columns already known to have changed.
        if (std::memcmp(a, b, std::size_t(width) * sizeof(QRgb)) == 0) continue;
        if (top < 0) top = y;
        bottom = y;
        for (int x = 0; x < left; ++x)
            if (a[x] != b[x]) {
                left = x;
                break;
            }
        for (int x = width - 1; x > right; --x)
            if (a[x] != b[x]) {
                right = x;
                break;
            }
    }
    if (top < 0) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace marovin
