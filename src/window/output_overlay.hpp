// SPDX-License-Identifier: MIT
// What the output display shows over its map: the field lines of the current potentials
// and a conductor marked from the conductors' table. QtGui only; the map's own pixels are
// never drawn on.
#pragma once

#include "physics/conductors.hpp"
#include "physics/field_lines.hpp"
#include "physics/grid_arrays.hpp"

#include <QImage>
#include <optional>
#include <vector>

namespace marovin {

// The field lines of the grids' current potentials, traced as for the printed pictures:
// the conductors (physics::find_conductors), their charges (physics::check_charges), the
// field (physics::electric_field) and physics::trace_field_lines with its default options.
std::vector<physics::field_line> current_field_lines(const grid_arrays& grids);

// The colour that marks a conductor: magenta, which no map uses.
inline constexpr QRgb mark_colour = 0xFFFF00FF;

class output_overlay {
  public:
    void show_lines(std::vector<physics::field_line> lines);
    void hide_lines();
    bool showing_lines() const { return lines_.has_value(); }
    const std::vector<physics::field_line>& lines() const;

    // Marks the cells of conductor `id` of `map`: its outline (its cells with a
    // neighbour, or the edge of the grid, outside it) and a frame two pixels around its
    // bounding box, in mark_colour.
    void mark(const physics::conductor_map& map, int id);
    void unmark();
    std::optional<int> marked() const { return marked_id_; }

    bool empty() const { return !lines_ && !marked_id_; }

    // The map with the field lines drawn over it as field_line_picture draws them at
    // scale 1, and the marked conductor over that; the map itself when there is neither.
    // Kept until the map's pixels or the overlay change, so a repaint draws no lines.
    QImage compose(const QImage& map) const;

  private:
    void changed() { composed_ = QImage(); }

    mutable QImage composed_;
    mutable qint64 composed_from_ = 0; // cacheKey() of the map composed_ was drawn over
    std::optional<std::vector<physics::field_line>> lines_;
    std::optional<int> marked_id_;
    // The marked conductor's outline cells and bounding box.
    std::vector<QPoint> outline_;
    QRect box_;
};

} // namespace marovin
