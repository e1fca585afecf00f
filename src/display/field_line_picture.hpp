// SPDX-License-Identifier: MIT
// Maps scaled up for print, and field lines drawn over the voltage map. QtGui only.
#pragma once

#include "physics/field_lines.hpp"

#include <QImage>
#include <vector>

namespace marovin {

// The image enlarged `factor` times by repeating each pixel into a factor x factor block
// (nearest neighbour, no smoothing: every cell stays one flat colour). A factor below 1
// counts as 1. Keeps the format of an RGB32 or ARGB32 image; others become RGB32.
QImage scaled(const QImage& image, int factor);

// The map (normally the voltage map, one pixel per cell) scaled up by `factor`, with the
// field lines drawn over it, anti-aliased: white lines with a dark outline, so they read
// on every colour of the map, each with an arrowhead at its middle pointing along E.
// Line widths grow with the factor. Line points are in cell coordinates
// (field_lines.hpp): point (x, y) is drawn at pixel position (factor x, factor y).
QImage field_line_picture(const QImage& map, int factor,
                          const std::vector<physics::field_line>& lines);

} // namespace marovin
