#include "display/cross_section.hpp"

#include "files/paths.hpp"
#include "files/write.hpp"
#include "gradient/gradients.hpp"
#include "numbers/numbers.hpp"

#include <QDir>
#include <QStandardPaths>

namespace marovin {

namespace {

// Plot scale: position along the column across, potential up.
constexpr double plot_left = 0, plot_right = grid_size;
constexpr double plot_top = 255, plot_bottom = -255;
constexpr int plot_pen_width = 2;

constexpr colour_value marker_grey = 100 + 256 * 100 + 65536 * 100;
constexpr int marker_positions[] = {80, 110, 120};

// The exported stretch runs from row 120 up to row 80, one line per offset.
constexpr int export_first_row = 120;
constexpr int export_lines = 41;

} // namespace

void draw_cross_section(const grids& g, surface& picture3)
{
    clear(picture3);
    set_scale(picture3, plot_left, plot_top, plot_right, plot_bottom);
    set_pen_width(picture3, plot_pen_width);
    for (const int p : marker_positions)
        draw_line(picture3, p, plot_bottom, p, plot_top, marker_grey);
    const auto& column = g.voltage_grid[cross_section_column];
    for (int y = 0; y < grid_size; ++y)
        set_pixel(picture3, y, column[y], spectrum_gradient(potential_position(column[y])));
}

std::string cross_section_text(const grids& g)
{
    // The file is data for other programs: a period and the same bytes on every machine.
    std::string text;
    const auto& column = g.voltage_grid[cross_section_column];
    for (int i = 0; i < export_lines; ++i) {
        text += plain_number_text(i);
        text += '\t';
        text += plain_number_text(column[export_first_row - i]);
        text += "\r\n";
    }
    return text;
}

QString export_path()
{
#ifdef Q_OS_WIN
    return QStringLiteral("c:\\output.txt");
#else
    return QDir(QStandardPaths::writableLocation(QStandardPaths::HomeLocation))
        .filePath(QStringLiteral("output.txt"));
#endif
}

bool export_cross_section(const grids& g, const QString& path, QString* error)
{
    const std::string text = cross_section_text(g);
    return write_whole_file(native_path(path), QByteArrayView(text.data(), qsizetype(text.size())),
                            error);
}

} // namespace marovin
