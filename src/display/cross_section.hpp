// SPDX-License-Identifier: MIT
// The potential along the middle column x = 100: its plot and its export.
#pragma once

#include "display/surfaces.hpp"
#include "field/grids.hpp"

#include <QString>
#include <optional>
#include <string>

namespace marovin {

inline constexpr int cross_section_column = 100;

// The cross section is defined on the window's 200 x 200 grids only: whether g has them.
// On any other grids the procedures below refuse and read no cell.
bool has_cross_section(const grids& g);

// Plots V(100, y) for y = 0..199 on the plot surface (drawing area 215 x 111): black
// background, user scale x 0..200 and potential 255 (top) .. -255, grey markers at 80,
// 110 and 120, one two-pixel dot per cell coloured like the voltage map. Without a cross
// section (has_cross_section) the plot is left untouched and false is returned.
bool draw_cross_section(const grids& g, surface& picture3);

// The export file's bytes: 41 lines "i<TAB>V(100, 120 - i)<CR><LF>" for i = 0..40;
// nothing without a cross section.
std::optional<std::string> cross_section_text(const grids& g);

// Writes cross_section_text to `path`, whole or not at all (files/write.hpp). On failure
// (no cross section, or the file cannot be written) the previous file stays whole, false
// is returned and *error names the path and the reason.
bool export_cross_section(const grids& g, const QString& path, QString* error = nullptr);

} // namespace marovin
