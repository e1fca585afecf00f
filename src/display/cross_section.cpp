// SPDX-License-Identifier: MIT
#include "display/cross_section.hpp"

#include "files/paths.hpp"
#include "files/write.hpp"
#include "gradient/gradients.hpp"
#include "numbers/numbers.hpp"

#include <QDir>

namespace marovin {

namespace {

// Plot scale: position along the column across, potential up.
constexpr double plot_left = 0, plot_right = grid_size;
// Top is 255 and bottom -255, so higher potentials plot higher up.
constexpr double plot_top = 255, plot_bottom = -255;
constexpr int plot_pen_width = 2;

// All three colour bytes are 100, an even grey for the marker lines.
constexpr colour_value marker_grey = 100 + 256 * 100 + 65536 * 100;
constexpr int marker_positions[] = {80, 110, 120};

// The exported stretch runs from row 120 up to row 80, one line per offset.
constexpr int export_first_row = 120;
// Offsets 0..40 read rows 120 down to 80, so the export stays inside the 200-row grid.
constexpr int export_lines = 41;

} // namespace

bool has_cross_section(const grids& g) { return g.width() == grid_size && g.height() == grid_size; }

bool draw_cross_section(const grids& g, surface& picture3)
{
    // The check comes before clear, so without a cross section the plot is left as it was.
    if (!has_cross_section(g)) return false;
    clear(picture3);
    set_scale(picture3, plot_left, plot_top, plot_right, plot_bottom);
    set_pen_width(picture3, plot_pen_width);
    for (const int p : marker_positions)
        draw_line(picture3, p, plot_bottom, p, plot_top, marker_grey);
    // voltage_grid is indexed [x][y], so this takes column x = 100 across all its rows.
    const auto column = g.voltage_grid[cross_section_column];
    for (int y = 0; y < grid_size; ++y)
        set_pixel(picture3, y, column[y], spectrum_gradient(potential_position(column[y])));
    return true;
}

std::optional<std::string> cross_section_text(const grids& g)
{
    if (!has_cross_section(g)) return std::nullopt;
    // The file is data for other programs: a period and the same bytes on every machine.
    std::string text;
    const auto column = g.voltage_grid[cross_section_column];
    for (int i = 0; i < export_lines; ++i) {
        text += plain_number_text(i);
        text += '\t';
        // i = 0 reads row 120 and i = 40 reads row 80.
        text += plain_number_text(column[export_first_row - i]);
        // CR LF after every line, on every platform, so the bytes are the same everywhere.
        text += "\r\n";
    }
    return text;
}

bool export_cross_section(const grids& g, const QString& path, QString* error)
{
    const std::optional<std::string> section = cross_section_text(g);
    if (!section) {
        // error is filled only when the caller passes one; false is returned either way.
        if (error)
            *error = QStringLiteral("\"%1\" was not written: the grids are %2 x %3 cells, and "
                                    "the cross section needs %4 x %4.")
                         .arg(QDir::toNativeSeparators(path))
                         .arg(g.width())
                         .arg(g.height())
                         .arg(grid_size);
        return false;
    }
    const std::string& text = *section;
    // write_whole_file's own result and message report a failed write.
    return write_whole_file(native_path(path), QByteArrayView(text.data(), qsizetype(text.size())),
                            error);
}

} // namespace marovin
