// SPDX-License-Identifier: MIT
#include "batch/outputs.hpp"

#include "batch/line_outputs.hpp"
#include "batch/physics_outputs.hpp"
#include "display/cross_section.hpp"
#include "display/field_line_picture.hpp"
#include "display/maps.hpp"
#include "display/surfaces.hpp"
#include "files/write.hpp"
#include "physics/field_components.hpp"
#include "physics/grid_arrays.hpp"
#include "physics/units.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace marovin {

namespace {

// A map, enlarged --map-scale times.
QByteArray map_png(const finished_run& run, const std::function<void(surface&)>& paint)
{
    // The map is painted at one pixel per cell of the grid and only then enlarged, so every
    // painter works at the grid's own size whatever --map-scale is.
    surface picture1 = make_output_display(run.g.width(), run.g.height());
    paint(picture1);
    // With --map-scale 20 a 200 x 200 map becomes a 4000 x 4000 PNG.
    return png_file(scaled(picture1.image, run.options.map_scale));
}

// The order of these rows is the order --help lists the outputs and the order the run writes them,
// so a new row's place here decides both.
const batch_output outputs[] = {
    {"export",
     "Write the cross-section export (41 lines: offset, TAB, potential of rows 120 up to 80 "
     "of column 100) to FILE.",
     // Refused with --size native (batch/options.cpp): these are the 200 x 200 grids.
     [](const finished_run& run) { return text_bytes(cross_section_text(run.g).value()); }},
    {"grid", "Write every cell as CSV to FILE: x,y,potential,field_strength,ex,ey (colour steps, "
     "steps per cell; er,ez with --axisymmetric), then potential_V with --volt-scale or "
     "--cell-size, field_strength_V_per_m,ex_V_per_m,ey_V_per_m with --cell-size, epsilon with "
     "--dielectric; x outer, y inner.",
     [](const finished_run& run) {
         // The whole CSV in memory. It is used only where the row's `write` is not, because this
         // row gives both.
         return text_bytes(grid_csv_text(run.g, {run.options.volt_scale, run.options.cell_size,
                                                 run.permittivity, run.options.axisymmetric}));
     },
     // Written piece by piece: at 4000 x 4000 the text is 1.3 GB.
     [](const finished_run& run, const byte_sink& sink) {
         // The same columns as `contents`, built from the same grid_units, so both ways of writing
         // give identical bytes.
         write_grid_csv(run.g,
                        {run.options.volt_scale, run.options.cell_size, run.permittivity,
                         run.options.axisymmetric},
                        [&](std::string_view piece) {
                            // The sink's answer goes back to write_grid_csv, which stops at the
                            // first piece the sink refuses.
                            return sink(QByteArrayView(piece.data(), qsizetype(piece.size())));
                        });
     }},
    {"voltage-map", "Write the voltage map to FILE.",
     [](const finished_run& run) {
         return map_png(run, [&](surface& s) { draw_voltage_field(run.g, s); });
     }},
    // A flat field leaves the picture as white as the window starts it.
    {"field-map", "Write the field-strength map to FILE (white when the field is flat).",
     [](const finished_run& run) {
         return map_png(run, [&](surface& s) { draw_field_strength(run.g, s); });
     }},
    {"equipotentials", "Write the equipotential map to FILE.",
     [](const finished_run& run) {
         // The equipotential map also takes the --number and --bandwidth values, which the other
         // maps ignore.
         return map_png(run, [&](surface& s) {
             draw_equipotentials(run.g, s, run.options.number, run.options.bandwidth);
         });
     }},
    {"cross-section-plot", "Write the cross-section plot (215 x 111) to FILE.",
     [](const finished_run& run) {
         // The plot has its own fixed size and is not enlarged by --map-scale.
         surface picture3 = make_plot();
         draw_cross_section(run.g, picture3);
         return png_file(std::move(picture3.image));
     }},

    // Appended rows: the physical results.
    {"field-lines",
     "Write the voltage map with field lines drawn over it (PNG) to FILE; --map-scale "
     "enlarges it.",
     field_lines_png},
    {"conductors",
     "Write the conductors as CSV to FILE: id, potential, cells, bounding box, charge "
     "(eps0 units and C/m; with --axisymmetric eps0 V m and C).",
     conductors_csv},
    {"capacitance",
     "Write the capacitance matrix per metre as CSV to FILE, in eps0 units and in pF/m "
     "(with --axisymmetric whole, in eps0 m and pF), with failed checks as # lines.",
     capacitance_csv},
    {"line-parameters",
     "Write the transmission-line parameters per metre as CSV to FILE: for every signal "
     "conductor C, C0 (vacuum), L, Z0, eps_eff, velocity factor and delay, the matrices, and "
     "for two the even, odd, common and differential impedances (see --refine, "
     "--extrapolate, --loss-tangent).",
     line_parameters_csv},
    {"summary",
     "Write the run's summary as one line of JSON to FILE; - writes it to stdout instead "
     "of the text summary.",
     summary_json},
};

} // namespace

QByteArray text_bytes(const std::string& text)
{
    // The size is passed along with the pointer, so every byte of the text is kept, a zero byte
    // included.
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Indices run from 1, so `value` is called with (1, 1) to (size, size). With size 2 and title T
// the text is "# T\nid,1,2\n1,a,b\n2,c,d\n". With size 0 it is only "# T\nid\n".
std::string matrix_csv(const std::string& title, int size, const std::function<double(int, int)>& value)
{
    std::string text = "# " + title + "\nid";
    for (int j = 1; j <= size; ++j)
        text += ',' + std::to_string(j);
    text += '\n';
    for (int i = 1; i <= size; ++i) {
        text += std::to_string(i);
        for (int j = 1; j <= size; ++j)
            text += ',' + shortest_text(value(i, j));
        text += '\n';
    }
    return text;
}

// Its resolution is set here: a new QImage takes the screen's, or Qt's default without
// one (100 dots per inch, the value every marovin-batch so far has written), or 96 under
// QtTest, and a run's files must not depend on the process around it.
QByteArray png_file(QImage image)
{
    // 100 dots per inch over 0.0254 metres per inch gives 3937.
    constexpr int dots_per_metre = 3937; // 100 dots per inch
    image.setDotsPerMeterX(dots_per_metre);
    image.setDotsPerMeterY(dots_per_metre);
    QString reason;
    QByteArray bytes = png_bytes(image, &reason);
    // An empty result is how png_bytes reports a failure. The reason it gave becomes the
    // exception's message, which the run reports against the output's file.
    if (bytes.isEmpty()) throw output_failure(reason.toStdString());
    return bytes;
}

// A view over the static table: it stays valid for the whole program and copies nothing.
std::span<const batch_output> batch_outputs() { return outputs; }

const batch_output* find_output(std::string_view option)
{
    // A linear search by exact option text: the first row that matches, or null for an unknown
    // option.
    const auto found = std::find_if(std::begin(outputs), std::end(outputs),
                                    [&](const batch_output& o) { return o.option == option; });
    return found == std::end(outputs) ? nullptr : found;
}

double tolerance_used(const batch_options& options, const solve::report& solved,
                      const grids& g)
{
    // When the requested tolerance was within reach, it is reported as it was asked for.
    if (!solved.tolerance_below_floor) return options.tolerance;
    double scale = 0;
    // The scale is the largest |potential| over fixed cells only. With fixed cells at 0 and 255
    // the scale is 255, so an attainable error of 2.55e-12 is reported as 1e-14.
    for (std::size_t i = 0; i < g.voltage_grid.size(); ++i)
        if (g.fixed_grid.data()[i]) scale = std::max(scale, std::fabs(g.voltage_grid.data()[i]));
    // With no fixed cells, or only fixed cells at 0, the error is divided by 1 and so is reported
    // as it stands.
    return solved.attainable_error / (scale > 0 ? scale : 1.0);
}

std::string grid_csv_text(const grids& g, const grid_units& units)
{
    std::string text;
    // An estimate of 96 bytes per line, made to cut the reallocations while the text grows; the
    // text may end up longer or shorter.
    text.reserve(g.voltage_grid.size() * 96);
    write_grid_csv(g, units, [&](std::string_view piece) {
        text += piece;
        // This sink always accepts, so every piece is appended and the text is the whole file.
        return true;
    });
    return text;
}

void write_grid_csv(const grids& g, const grid_units& units,
                    const std::function<bool(std::string_view)>& sink)
{
    const physics::cell_view cells = cells_of(g);
    const physics::field_components e = physics::electric_field(cells);
    // Either a volt scale or a cell size adds the potential_V column. With only a cell size the
    // scale is 1, so potential_V repeats the colour steps.
    const bool volts = units.volt_scale || units.cell_size;
    const double scale = units.volt_scale.value_or(1.0);
    // A permittivity vector that is given but empty adds no epsilon column, the same as none
    // given.
    const bool epsilon = units.permittivity && !units.permittivity->empty();
    std::string text = units.axisymmetric ? "x,y,potential,field_strength,er,ez"
                                          : "x,y,potential,field_strength,ex,ey";
    if (volts) text += ",potential_V";
    if (units.cell_size)
        text += units.axisymmetric ? ",field_strength_V_per_m,er_V_per_m,ez_V_per_m"
                                   : ",field_strength_V_per_m,ex_V_per_m,ey_V_per_m";
    if (epsilon) text += ",epsilon";
    text += '\n';
    // The header is its own piece. If the sink refuses it, no cell is written.
    if (!sink(text)) return;
    // One piece per column x holds all of its cells, so a 200 x 200 grid goes to the sink in 201
    // pieces: the header and 200 columns.
    for (int x = 0; x < g.width(); ++x) {
        text.clear();
        for (int y = 0; y < g.height(); ++y) {
            text += std::to_string(x);
            text += ',';
            text += std::to_string(y);
            text += ',';
            text += shortest_text(g.voltage_grid[x][y]);
            text += ',';
            text += shortest_text(g.field_grid[x][y]);
            const double ex = e.x_at(x, y), ey = e.y_at(x, y);
            text += ',' + shortest_text(ex) + ',' + shortest_text(ey);
            if (volts) text += ',' + shortest_text(physics::potential_volts(g.voltage_grid[x][y], scale));
            if (units.cell_size) {
                const double h = *units.cell_size;
                // The field strength and both components go through the same conversion with the
                // same scale and cell size, so the three SI columns agree with the unscaled
                // columns.
                text += ',' + shortest_text(physics::field_volts_per_metre(g.field_grid[x][y], scale, h));
                text += ',' + shortest_text(physics::field_volts_per_metre(ex, scale, h));
                text += ',' + shortest_text(physics::field_volts_per_metre(ey, scale, h));
            }
            // The permittivity vector is read at the cell's index as cells_of(g) counts it, so it
            // must hold one value per cell of this grid.
            if (epsilon) text += ',' + shortest_text((*units.permittivity)[cells.index(x, y)]);
            text += '\n';
        }
        if (!sink(text)) return;
    }
}

} // namespace marovin
