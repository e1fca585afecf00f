// SPDX-License-Identifier: MIT
#include "display/field_line_picture.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace marovin {

namespace {

// The point halfway along the line by length, and the unit direction of E there.
bool middle(const std::vector<physics::point>& points, bool along_field, QPointF* at,
            QPointF* direction)
{
    // Two passes over the points: first the whole length, then a walk to the segment where half of
    // it is reached.
    double total = 0;
    for (std::size_t i = 1; i < points.size(); ++i)
        total += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
    // A line of fewer than two points, of coinciding points only, or with a NaN length has no
    // middle, and so gets no arrowhead.
    if (!(total > 0)) return false;
    double walked = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const double dx = points[i].x - points[i - 1].x, dy = points[i].y - points[i - 1].y;
        const double length = std::hypot(dx, dy);
        // Zero-length segments are passed over, since they give no direction and would divide by
        // zero. Example: segments of length 3 and 1, total 4: half is 2, reached in the first
        // segment with f = 2 / 3.
        if (walked + length >= total / 2 && length > 0) {
            const double f = (total / 2 - walked) / length;
            *at = QPointF(points[i - 1].x + f * dx, points[i - 1].y + f * dy);
            // The direction is reversed when along_field is false, so the arrowhead always points
            // along E whichever way the points run.
            const double sign = along_field ? 1 : -1;
            *direction = QPointF(sign * dx / length, sign * dy / length);
            return true;
        }
        walked += length;
    }
    return false;
}

} // namespace

// Each source row is written to `factor` output rows, each pixel into `factor` neighbouring
// pixels. Example, factor 3: source pixel (2, 1) fills columns 6 to 8 of rows 3 to 5.
QImage scaled(const QImage& image, int factor)
{
    factor = std::max(1, factor);
    // The copy below reads and writes whole QRgb words, which needs a 32-bit format, so any other
    // format is converted first.
    const QImage source =
        image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32
            ? image
            : image.convertToFormat(QImage::Format_RGB32);
    QImage out(source.width() * factor, source.height() * factor, source.format());
    // A size Qt cannot allocate gives a null image, which is returned as it is.
    if (out.isNull()) return out;
    for (int y = 0; y < source.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int r = 0; r < factor; ++r) {
            auto* to = reinterpret_cast<QRgb*>(out.scanLine(y * factor + r));
            for (int x = 0; x < source.width(); ++x)
                std::fill_n(to + static_cast<std::ptrdiff_t>(x) * factor, factor, from[x]);
        }
    }
    return out;
}

QImage field_line_picture(const QImage& map, int factor,
                          const std::vector<physics::field_line>& lines)
{
    factor = std::max(1, factor);
    QImage out = scaled(map, factor);
    if (out.isNull()) return out;
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);

    // Widths in pixels: about a fifth of a cell, never thinner than a pixel.
    const double width = std::max(1.0, 0.2 * factor);
    // Example, factor 10: width 2, outline 2 + 1.5 = 3.5, arrowhead min(max(4, 25), 12 ) = 12
    // pixels long.
    const double outline = width + std::max(1.0, 0.15 * factor);
    const double arrow = std::min(std::max(4.0, 2.5 * factor), 6 * width); // arrowhead length

    // All lines and all arrowheads are gathered into two paths, so every outline is drawn before
    // any white, and no line's outline covers the white of a line drawn earlier.
    QPainterPath paths;
    QPainterPath arrows;
    for (const auto& line : lines) {
        if (line.points.size() < 2) continue;
        // Cell coordinates are multiplied by the factor; the direction d stays a unit vector and
        // is not scaled.
        QPainterPath path(QPointF(line.points[0].x * factor, line.points[0].y * factor));
        for (std::size_t i = 1; i < line.points.size(); ++i)
            path.lineTo(line.points[i].x * factor, line.points[i].y * factor);
        paths.addPath(path);
        QPointF at, d;
        if (middle(line.points, line.along_field, &at, &d)) {
            at *= factor;
            const QPointF normal(-d.y(), d.x());
            // A triangle centred on the middle: its tip 0.6 arrow ahead, its base 0.6 arrow behind
            // and 0.9 arrow wide. With arrow 12: 7.2 pixels each way, half-width 5.4.
            QPolygonF head;
            head << at + d * arrow * 0.6 << at - d * arrow * 0.6 + normal * arrow * 0.45
                 << at - d * arrow * 0.6 - normal * arrow * 0.45;
            arrows.addPolygon(head);
            arrows.closeSubpath();
        }
    }
    const QColor dark(0, 0, 0, 200);
    // Outline first, white on top: the dark margin is (outline - width) / 2 on each side,
    // for the arrowheads as for the lines.
    painter.setPen(QPen(dark, outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(paths);
    painter.setPen(QPen(dark, outline - width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(dark);
    painter.drawPath(arrows);
    painter.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(paths);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(arrows);
    // The painter is ended before the image is returned, so no painter is still active on it.
    painter.end();
    return out;
}

} // namespace marovin
