// SPDX-License-Identifier: MIT
#include "window/output_overlay.hpp"

#include "display/field_line_picture.hpp"
#include "physics/analysis.hpp"

#include <QPainter>
#include <utility>

namespace marovin {

// The field lines are computed afresh from the given grids on each call. The overlay shows only
// the lines handed to show_lines.
std::vector<physics::field_line> current_field_lines(const grid_arrays& grids)
{
    return physics::analysis(grids).field_lines().lines;
}

void output_overlay::show_lines(std::vector<physics::field_line> lines)
{
    lines_ = std::move(lines);
    changed();
}

void output_overlay::hide_lines()
{
    lines_.reset();
    changed();
}

const std::vector<physics::field_line>& output_overlay::lines() const
{
    static const std::vector<physics::field_line> none;
    // When the lines are hidden, an empty static vector is returned, so callers always get a valid
    // reference.
    return lines_ ? *lines_ : none;
}

void output_overlay::mark(const physics::conductor_map& map, int id)
{
    changed();
    outline_.clear();
    marked_id_ = id;
    const auto inside = [&](int x, int y) {
        // Positions outside the map count as not inside, so a region touching the map's edge is
        // outlined along that edge.
        return x >= 0 && y >= 0 && x < map.width && y < map.height && map.label(x, y) == id;
    };
    int left = map.width, top = map.height, right = -1, bottom = -1;
    for (int x = 0; x < map.width; ++x)
        for (int y = 0; y < map.height; ++y) {
            if (!inside(x, y)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            // An outline cell is one of the region that has any of its four neighbours outside the
            // region. A 3x3 block gives eight outline cells, with only the centre left out.
            if (!inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1))
                outline_.emplace_back(x, y);
        }
    // If no cell carries the id, right stays -1 and the box is empty, so compose draws no mark.
    box_ = right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

void output_overlay::unmark()
{
    changed();
    marked_id_.reset();
    outline_.clear();
    box_ = QRect();
}

QImage output_overlay::compose(const QImage& map) const
{
    // With nothing to overlay, the map is returned unchanged.
    if (empty()) return map;
    // A QImage's cache key changes whenever its pixels may have been written.
    if (!composed_.isNull() && composed_from_ == map.cacheKey()) return composed_;
    // Field lines, when present, are drawn first, and the mark goes over them.
    QImage shown = lines_ ? field_line_picture(map, 1, *lines_) : map.copy();
    if (marked_id_ && !box_.isNull()) {
        for (const QPoint& p : outline_)
            if (shown.valid(p)) shown.setPixel(p, mark_colour);
        QPainter painter(&shown);
        painter.setPen(QPen(QColor::fromRgb(mark_colour), 1));
        painter.setBrush(Qt::NoBrush);
        // A 1-pixel outline of a QRect covers one column and row beyond its right and
        // bottom: this one runs two pixels outside the box on every side.
        painter.drawRect(box_.adjusted(-2, -2, 1, 1));
    }
    composed_ = shown;
    composed_from_ = map.cacheKey();
    return shown;
}

} // namespace marovin
