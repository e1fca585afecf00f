// SPDX-License-Identifier: MIT
#include "batch/vtk.hpp"

#include "batch/outputs.hpp"
#include "batch/physics_outputs.hpp"
#include "physics/units.hpp"

#include <QtEndian>
#include <cstring>
#include <string>
#include <vector>

namespace marovin {

namespace {

// One DataArray: its values in VTK's order (x fastest, y up) as bytes, base64 with the
// UInt64 byte count in front. The values are made by value(x, y, component) for picture
// cell (x, y).
template <typename T, typename Value>
QByteArray data_array(const grids& g, const char* type, const char* name, int components,
                      Value value)
{
    const int w = g.width(), h = g.height();
    // Counted in 64 bits so that large grids do not overflow int: a 4000 x 4000 vector array holds
    // 48,000,000 values.
    const std::uint64_t count = std::uint64_t(w) * std::uint64_t(h) * std::uint64_t(components);
    // Eight header bytes, then every value; left uninitialised because the loop below writes each
    // byte.
    QByteArray raw(qsizetype(8 + count * sizeof(T)), Qt::Uninitialized);
    char* out = raw.data();
    // The header holds the byte count, not the value count: a 10 x 10 Float64 scalar array gives
    // 800.
    qToLittleEndian<std::uint64_t>(count * sizeof(T), out);
    out += 8;
    for (int j = 0; j < h; ++j) {
        // VTK rows run bottom to top, so j = 0 reads picture row h - 1 and j = h - 1 reads row 0.
        const int y = h - 1 - j;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c) {
                const T v = value(x, y, c);
                qToLittleEndian<T>(v, out);
                out += sizeof(T);
            }
    }
    QByteArray text = QByteArray("        <DataArray type=\"") + type + "\" Name=\"" + name +
                      "\" NumberOfComponents=\"" + QByteArray::number(components) +
                      "\" format=\"binary\">\n          ";
    text += raw.toBase64();
    raw = QByteArray(); // the raw bytes go before the next array is made
    text += "\n        </DataArray>\n";
    return text;
}

QByteArray number_text(double v) { return QByteArray::fromStdString(shortest_text(v)); }

} // namespace

void write_vtk_image_data(const finished_run& run, const byte_sink& sink)
{
    const grids& g = run.g;
    const int w = g.width(), h = g.height();
    const double spacing = run.options.cell_size.value_or(1.0);
    const double scale = run.options.volt_scale.value_or(1.0);
    // Volt arrays appear when either option is given; with only --cell-size the scale stays 1.
    const bool volts = run.options.volt_scale || run.options.cell_size;
    const physics::field_components& e = run.physics->field();
    const physics::conductor_map& map = run.physics->conductors();
    // A null or empty permittivity leaves eps null, and the epsilon array is then 1 in every cell.
    const std::vector<double>* eps =
        run.permittivity && !run.permittivity->empty() ? run.permittivity : nullptr;
    // Cell index x * height + y, the layout of the field components, permittivity and conductor
    // labels.
    const auto at = [h](int x, int y) { return std::size_t(x) * std::size_t(h) + std::size_t(y); };
    // The field's components in VTK's axes: y up.
    const auto component = [&](int x, int y, int c) {
        // The third component is always 0; ey is negated because VTK's y points up while the
        // picture's rows go down.
        return c == 0 ? e.ex[at(x, y)] : c == 1 ? -e.ey[at(x, y)] : 0.0;
    };

    // Origin is half a cell so that points sit at cell centres; e.g. spacing 0.002 gives an origin
    // of 0.001.
    const QByteArray half = number_text(spacing / 2), step = number_text(spacing);
    QByteArray head = "<?xml version=\"1.0\"?>\n"
                      "<VTKFile type=\"ImageData\" version=\"1.0\" byte_order=\"LittleEndian\" "
                      "header_type=\"UInt64\">\n";
    // For a 200 x 150 picture this is "0 199 0 149 0 0".
    const QByteArray extent = "0 " + QByteArray::number(w - 1) + " 0 " +
                              QByteArray::number(h - 1) + " 0 0";
    head += "  <ImageData WholeExtent=\"" + extent + "\" Origin=\"" + half + " " + half +
            " 0\" Spacing=\"" + step + " " + step + " " + step + "\">\n";
    head += "    <Piece Extent=\"" + extent + "\">\n";
    head += "      <PointData Scalars=\"potential\" Vectors=\"E\">\n";
    // Each sink refusal ends the write there; later arrays are not even built.
    if (!sink(head)) return;

    using F = double;
    if (!sink(data_array<F>(g, "Float64", "potential", 1,
                            [&](int x, int y, int) { return g.voltage_grid[x][y]; })))
        return;
    if (!sink(data_array<F>(g, "Float64", "field_strength", 1,
                            [&](int x, int y, int) { return g.field_grid[x][y]; })))
        return;
    if (!sink(data_array<F>(g, "Float64", "E", 3, component))) return;
    if (volts &&
        !sink(data_array<F>(g, "Float64", "potential_V", 1, [&](int x, int y, int) {
            return physics::potential_volts(g.voltage_grid[x][y], scale);
        })))
        return;
    if (run.options.cell_size) {
        if (!sink(data_array<F>(g, "Float64", "field_strength_V_per_m", 1, [&](int x, int y, int) {
                return physics::field_volts_per_metre(g.field_grid[x][y], scale, spacing);
            })))
            return;
        if (!sink(data_array<F>(g, "Float64", "E_V_per_m", 3, [&](int x, int y, int c) {
                return physics::field_volts_per_metre(component(x, y, c), scale, spacing);
            })))
            return;
    }
    if (!sink(data_array<F>(g, "Float64", "epsilon", 1,
                            [&](int x, int y, int) { return eps ? (*eps)[at(x, y)] : 1.0; })))
        return;
    if (!sink(data_array<std::int32_t>(g, "Int32", "conductor", 1, [&](int x, int y, int) {
            // Labels are narrowed to Int32 for the conductor array; free cells keep -1.
            return std::int32_t(map.labels[at(x, y)]);
        })))
        return;
    // Nothing follows the closing tags, so the sink's answer is not checked.
    sink(QByteArrayView("      </PointData>\n    </Piece>\n  </ImageData>\n</VTKFile>\n"));
}

QByteArray vtk_image_data(const finished_run& run)
{
    QByteArray bytes;
    // This sink accepts every piece, so the whole file is gathered in memory and returned.
    write_vtk_image_data(run, [&](QByteArrayView piece) {
        bytes += piece;
        return true;
    });
    return bytes;
}

} // namespace marovin
