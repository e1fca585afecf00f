// SPDX-License-Identifier: MIT
#include "batch/physics_outputs.hpp"

#include "batch/outputs.hpp"
#include "batch/edge_run.hpp"
#include "batch/line_outputs.hpp"
#include "display/field_line_picture.hpp"
#include "display/maps.hpp"
#include "display/surfaces.hpp"
#include "files/paths.hpp"
#include "physics/analysis.hpp"
#include "physics/field_lines.hpp"
#include "physics/floating.hpp"
#include "solve/stencil.hpp"
#include "physics/units.hpp"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>

namespace marovin {

namespace {

// A JSON number, or null for NaN and infinities, which JSON cannot hold.
QJsonValue number(double value) { return std::isfinite(value) ? QJsonValue(value) : QJsonValue(); }

// Without --volt-scale the factor is 1, so the columns in volts repeat the colour steps.
double volt_scale(const finished_run& run) { return run.options.volt_scale.value_or(1.0); }

// Charges and capacitances as the files give them: per metre of length in a planar run;
// whole in an axisymmetric one (physics/units.hpp), whose columns are named for it.
struct charge_units {
    // These four texts are used as the CSV column names in conductors_csv and as the JSON keys in
    // summary_json, so a change to one shows in both files.
    const char* charge_eps0;    // Q / eps0 in the potential's units (times m: axisymmetric)
    const char* charge_si;      // Q in C/m or C
    const char* capacitance_eps0; // C / eps0, dimensionless or in m
    const char* capacitance_si;   // C in pF/m or pF
    // Read only in an axisymmetric run: in a planar run each conversion below passes charges and
    // capacitances through, or converts them per metre.
    double length = 1;          // metres of a cell (axisymmetric)
    bool axisymmetric = false;

    // In a planar run the charge per metre in eps0 units is already what the file gives, so it
    // passes through unchanged.
    double eps0(double q) const
    {
        return axisymmetric ? physics::axisymmetric_charge_eps0_metres(q, length) : q;
    }
    double si(double q, double volt_scale) const
    {
        return axisymmetric ? physics::axisymmetric_charge_coulombs(q, volt_scale, length)
                            : physics::charge_coulombs_per_metre(q, volt_scale);
    }
    double capacitance(double c) const
    {
        return axisymmetric ? physics::axisymmetric_capacitance_eps0_metres(c, length) : c;
    }
    double picofarads(double c) const
    {
        return axisymmetric ? physics::axisymmetric_capacitance_picofarads(c, length)
                            : physics::capacitance_picofarads_per_metre(c);
    }
};

// The planar case leaves `length` at 1 and `axisymmetric` false. The axisymmetric case takes the
// cell size from --cell-size, or 1 m when it is not given.
charge_units units_of(const finished_run& run)
{
    if (!run.options.axisymmetric)
        return {"charge_eps0_V", "charge_C_per_m", "self_capacitance_eps0",
                "self_capacitance_pF_per_m"};
    return {"charge_eps0_V_m", "charge_C", "self_capacitance_eps0_m", "self_capacitance_pF",
            run.options.length_unit(), true};
}

// The geometry of the run, for the summary.
QJsonObject geometry_json(const finished_run& run)
{
    // A planar run's geometry carries only its kind. The axisymmetric fields explain how x and y
    // map to r and z.
    QJsonObject g;
    if (!run.options.axisymmetric) {
        g[QStringLiteral("kind")] = QStringLiteral("planar");
        return g;
    }
    g[QStringLiteral("kind")] = QStringLiteral("axisymmetric");
    g[QStringLiteral("axis")] = QStringLiteral("the left face of column 0");
    g[QStringLiteral("r")] = QStringLiteral("x + 0.5 cells at the centre of column x");
    g[QStringLiteral("z")] = QStringLiteral("y, downwards");
    g[QStringLiteral("length_unit_m")] = run.options.length_unit();
    return g;
}

// Each text is read as UTF-8 into a JSON string, keeping the order of the lines.
QJsonArray texts(const std::vector<std::string>& lines)
{
    QJsonArray array;
    for (const std::string& line : lines)
        array.append(QString::fromStdString(line));
    return array;
}

// The SHA-256 of the file's bytes in hexadecimal, or an empty text when it cannot be read.
QString file_sha256(const std::filesystem::path& file)
{
    // A file that cannot be opened gives an empty text, which the summary writes as null.
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> chunk(1 << 16);
    // The last read is usually short and sets the stream's fail state, but gcount still holds the
    // bytes it read, so the tail is hashed before the loop ends. An empty file hashes to the
    // SHA-256 of no bytes.
    while (in) {
        in.read(chunk.data(), std::streamsize(chunk.size()));
        hash.addData(QByteArrayView(chunk.data(), qsizetype(in.gcount())));
    }
    // End of file is expected and ends the loop. Only a read error (bad) throws the hash away.
    if (in.bad()) return {};
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

// Without an edge_run, each result is taken from analysis_ on the run's own grid. With one,
// results come from the edge solution's larger grid and are kept in the optional members, each
// worked out on its first call.
run_physics::run_physics(const grids& g, const std::vector<double>& permittivity,
                         const edge_run* edges)
    : analysis_(g, permittivity), edges_(edges)
{
}

const physics::conductor_map& run_physics::conductors()
{
    if (!edges_) return analysis_.conductors();
    // Built once, from the edge solution's grid, and returned by reference from then on. A caller
    // can keep the reference as long as this object lives.
    if (!map_) map_ = physics::picture_map(edges_->solution.grid, edges_->map);
    return *map_;
}

const physics::charge_report& run_physics::charges()
{
    if (!edges_) return analysis_.charges();
    // Charges are checked on the extended view and the edge map, so the ids match the map that
    // conductors() returns.
    if (!charges_) charges_ = physics::check_charges(edges_->view(), edges_->map);
    return *charges_;
}

double run_physics::residual()
{
    if (!edges_) return analysis_.residual();
    if (!residual_)
        residual_ = solve::largest_residual(edges_->geometry(), edges_->solution.potential.data());
    return *residual_;
}

// The result is cached, the empty matrix of a left-out run included, so later calls
// (capacitance_csv, then summary_json) never solve again. Progress, stop and threads are read on
// the first call only.
const physics::capacitance_matrix& run_physics::capacitance()
{
    if (matrix_) return *matrix_;
    if (capacitance_left_out()) {
        matrix_.emplace(); // no solve: the files say it was left out, and why
        return *matrix_;
    }
    physics::capacitance_options options;
    options.progress = capacitance_progress_;
    options.stop = capacitance_stop_;
    options.solver.threads = solve_threads;
    // Order of choice: a source set from outside first, then the edge solution (reduced to the
    // fixed conductors when any float), then the run's own grid.
    if (capacitance_source)
        matrix_ = capacitance_source(options);
    else if (edges_)
        matrix_ = edges_->floating_ids.empty()
                      ? physics::capacitance(edges_->view(), edges_->map, options)
                      : physics::reduced_capacitance(edges_->view(), edges_->map,
                                                     edges_->floating_ids, options);
    else
        matrix_ = physics::capacitance(cells(), conductors(), options);
    return *matrix_;
}

// The edge case is not cached: each call traces the lines again from the current charges and
// field.
physics::field_line_set run_physics::field_lines()
{
    if (!edges_) return analysis_.field_lines();
    return physics::trace_field_lines(cells(), conductors(), charges().charges, field());
}

QByteArray conductors_csv(const finished_run& run)
{
    run_physics& p = *run.physics;
    const double s = volt_scale(run);
    const edge_run* edges = p.edges();
    const charge_units u = units_of(run);
    // A planar header reads
    // id,potential,potential_V,cells,left,top,right,bottom,charge_eps0_V,charge_C_per_m. An edge
    // run adds a kind column.
    std::string text = std::string("id,potential,potential_V,cells,left,top,right,bottom,") +
                       u.charge_eps0 + ',' + u.charge_si;
    text += edges ? ",kind\n" : "\n";
    for (const physics::conductor& c : p.conductors().conductors) {
        // The charges are indexed by conductor id, so they must come from the same map as the
        // conductors listed here.
        const double q = p.charges().charges[std::size_t(c.id)];
        text += std::to_string(c.id) + ',' + shortest_text(c.potential) + ',' +
                shortest_text(physics::potential_volts(c.potential, s)) + ',' +
                std::to_string(c.cells) + ',' + std::to_string(c.left) + ',' +
                std::to_string(c.top) + ',' + std::to_string(c.right) + ',' +
                std::to_string(c.bottom) + ',' + shortest_text(u.eps0(q)) + ',' +
                shortest_text(u.si(q, s));
        text += edges ? std::string(",") + edges->kind(c.id) + '\n' : std::string("\n");
    }
    return text_bytes(text);
}

QByteArray capacitance_csv(const finished_run& run)
{
    // This may start the capacitance solves, one per conductor, if no earlier output has asked for
    // them.
    const physics::capacitance_matrix& m = run.physics->capacitance();
    const charge_units u = units_of(run);
    const auto block = [&m](const std::string& title, const std::function<double(double)>& unit) {
        return matrix_csv(title, m.size, [&](int i, int j) { return unit(m.at(i, j)); });
    };
    std::string text;
    // The left-out note and the empty-matrix note exclude each other. The floating note below can
    // follow either one.
    if (run.physics->capacitance_left_out())
        text += "# " + std::to_string(run.physics->conductors().count()) +
                " conductors besides the ground: the matrix is computed for at most " +
                std::to_string(max_capacitance_conductors) +
                " (one solve each); it was left out\n";
    else if (m.size == 0)
        text += "# no conductor besides the ground: the matrix is empty\n";
    // Floating conductors are numbered after the matrix rows: with a 2 x 2 matrix and 3 floating
    // colours the note names ids 3 to 5.
    if (const edge_run* edges = run.physics->edges(); edges && !edges->floating_ids.empty())
        text += "# the floating conductors (ids " + std::to_string(m.size + 1) + " to " +
                std::to_string(m.size + int(edges->floating_ids.size())) +
                ") are present and uncharged in every column\n";
    const std::string meaning = "row i, column j: the charge on conductor i with conductor j "
                                "at 1 and the others grounded";
    // Both blocks hold the same matrix, first in eps0 units, then converted. Only the unit
    // function differs.
    if (!run.options.axisymmetric) {
        text += block("capacitance per metre C_ij / eps0 (dimensionless); " + meaning,
                      [](double c) { return c; });
        text += block("capacitance per metre in pF/m",
                      [](double c) { return physics::capacitance_picofarads_per_metre(c); });
    } else {
        text += "# axisymmetric: the body of revolution about the left face of column 0; a cell "
                "is " + shortest_text(u.length) + " m" +
                (run.options.cell_size ? "" : " (no --cell-size: lengths in cells)") + '\n';
        for (const std::string& note : run.physics->capacitance_notes)
            text += "# " + note + '\n';
        text += block("capacitance C_ij / eps0 in m; " + meaning,
                      [&u](double c) { return u.capacitance(c); });
        text += block("capacitance in pF", [&u](double c) { return u.picofarads(c); });
    }
    for (const std::string& failure : m.failures)
        text += "# check failed: " + failure + '\n';
    // The all-hold line is written only for a non-empty matrix with no failures, so an empty or
    // left-out matrix claims no checks.
    if (m.size > 0 && m.failures.empty()) text += "# checks: all hold\n";
    return text_bytes(text);
}

QByteArray summary_json(const finished_run& run)
{
    run_physics& p = *run.physics;
    const double s = volt_scale(run);
    QJsonObject o;
    o[QStringLiteral("input")] = shown_name(run.options.picture);
    // JSON text is Unicode: a name that is not UTF-8 shows its other bytes as U+FFFD there,
    // and its bytes themselves follow in hexadecimal, so that the file can be found again.
    const std::string& name = run.options.picture.native();
    // The path's native bytes are checked as they are. Only a name that is not valid UTF-8 adds
    // input_bytes_hex.
    const QByteArray name_bytes(name.data(), qsizetype(name.size()));
    if (!name_bytes.isValidUtf8())
        o[QStringLiteral("input_bytes_hex")] = QString::fromLatin1(name_bytes.toHex());
    const QString sha = file_sha256(run.options.picture);
    o[QStringLiteral("sha256")] = sha.isEmpty() ? QJsonValue() : QJsonValue(sha);
    o[QStringLiteral("width")] = run.g.width();
    o[QStringLiteral("height")] = run.g.height();
    // A 64-bit seed is written as a decimal string, which keeps it exact.
    o[QStringLiteral("seed")] = QString::number(run.seed); // 64 bits do not fit a JSON double
    if (run.solved) {
        o[QStringLiteral("method")] = QStringLiteral("multigrid");
        o[QStringLiteral("iterations")] = run.solved->iterations;
        // The tolerance used; below the attainable floor the one asked for could not be met.
        o[QStringLiteral("tolerance")] = tolerance_used(run.options, *run.solved, run.g);
        o[QStringLiteral("tolerance_requested")] = run.options.tolerance;
        o[QStringLiteral("tolerance_below_floor")] = run.solved->tolerance_below_floor;
        o[QStringLiteral("converged")] = run.solved->converged;
        o[QStringLiteral("residual")] = number(p.residual());
        o[QStringLiteral("estimated_error")] = number(run.solved->estimated_error);
    } else {
        o[QStringLiteral("method")] = QStringLiteral("sweeps");
        // The sweep count is stored as a double because JSON numbers are doubles; counts above
        // 2^53 lose precision.
        o[QStringLiteral("sweeps")] = double(run.sweeps.sweeps);
        o[QStringLiteral("last_change")] =
            run.sweeps.last_change ? number(*run.sweeps.last_change) : QJsonValue();
        if (run.options.until) {
            o[QStringLiteral("until")] = *run.options.until;
            o[QStringLiteral("until_met")] = run.sweeps.bound_met;
        }
        o[QStringLiteral("residual")] = number(p.residual());
        // The rigorous bound of an --until run; unknown after a fixed number of sweeps.
        o[QStringLiteral("estimated_error")] =
            run.sweeps.error_bound ? number(*run.sweeps.error_bound) : QJsonValue();
    }
    o[QStringLiteral("time_s")] = run.seconds;
    o[QStringLiteral("volt_scale")] = s;
    o[QStringLiteral("cell_size_m")] =
        run.options.cell_size ? QJsonValue(*run.options.cell_size) : QJsonValue();
    QJsonArray dielectrics;
    for (const dielectric& d : run.options.dielectrics) {
        QJsonObject e;
        // A colour is stored as R + 256 G + 65536 B, so its low byte is red and is printed first.
        // Pure green, 65280, prints as #00FF00.
        e[QStringLiteral("colour")] =
            QStringLiteral("#%1%2%3")
                .arg(d.colour & 255, 2, 16, QLatin1Char('0'))
                .arg((d.colour >> 8) & 255, 2, 16, QLatin1Char('0'))
                .arg((d.colour >> 16) & 255, 2, 16, QLatin1Char('0'))
                .toUpper();
        e[QStringLiteral("epsilon")] = d.epsilon;
        dielectrics.append(e);
    }
    o[QStringLiteral("dielectrics")] = dielectrics;

    // The charges are worked out even when no conductors file is asked for, because the checks are
    // always part of the summary.
    const physics::charge_report& c = p.charges();
    QJsonObject checks;
    checks[QStringLiteral("total_charge_eps0_V")] = number(c.total);
    checks[QStringLiteral("relative_total_charge")] = number(c.relative_total);
    checks[QStringLiteral("charge_potential_sum")] = number(c.charge_potential_sum);
    checks[QStringLiteral("twice_energy")] = number(c.twice_energy);
    checks[QStringLiteral("energy_mismatch")] = number(c.energy_mismatch);
    checks[QStringLiteral("failures")] = texts(c.failures);
    o[QStringLiteral("charge_checks")] = checks;

    // The summary always asks for the matrix, so a run whose summary is written does the
    // capacitance solves unless they are left out.
    const physics::capacitance_matrix& m = p.capacitance();
    o[QStringLiteral("capacitance_failures")] = texts(m.failures);
    if (!p.capacitance_notes.empty())
        o[QStringLiteral("capacitance_grid")] = texts(p.capacitance_notes);
    // Beyond max_capacitance_conductors: no matrix, no self-capacitances.
    if (p.capacitance_left_out()) o[QStringLiteral("capacitance_left_out")] = true;
    const charge_units u = units_of(run);
    QJsonArray conductors;
    for (const physics::conductor& k : p.conductors().conductors) {
        QJsonObject e;
        const double q = c.charges[std::size_t(k.id)];
        e[QStringLiteral("id")] = k.id;
        e[QStringLiteral("potential")] = k.potential;
        e[QStringLiteral("potential_V")] = physics::potential_volts(k.potential, s);
        e[QStringLiteral("cells")] = k.cells;
        e[QString::fromLatin1(u.charge_eps0)] = number(u.eps0(q));
        e[QString::fromLatin1(u.charge_si)] = number(u.si(q, s));
        if (p.edges()) e[QStringLiteral("kind")] = QString::fromLatin1(p.edges()->kind(k.id));
        // Self-capacitances exist only for ids 1 to m.size. The ground (id 0) and the floating
        // conductors numbered after the matrix get none.
        if (k.id > 0 && k.id <= m.size) {
            e[QString::fromLatin1(u.capacitance_eps0)] = number(u.capacitance(m.at(k.id, k.id)));
            e[QString::fromLatin1(u.capacitance_si)] = number(u.picofarads(m.at(k.id, k.id)));
        }
        conductors.append(e);
    }
    o[QStringLiteral("conductors")] = conductors;
    o[QStringLiteral("geometry")] = geometry_json(run);
    if (const edge_run* edges = p.edges()) {
        const solve::edge_sides& sides = run.options.edges;
        QJsonObject e;
        // In an axisymmetric run the left side is the axis, which --edge cannot name.
        e[QStringLiteral("left")] =
            QString::fromLatin1(run.options.axisymmetric ? "axis" : edge_name(sides.left));
        e[QStringLiteral("top")] = QString::fromLatin1(edge_name(sides.top));
        e[QStringLiteral("right")] = QString::fromLatin1(edge_name(sides.right));
        e[QStringLiteral("bottom")] = QString::fromLatin1(edge_name(sides.bottom));
        o[QStringLiteral("edges")] = e;
        o[QStringLiteral("far_potential")] = edges->solution.far_potential
                                                 ? number(*edges->solution.far_potential)
                                                 : QJsonValue();
        // The edge solution's cells minus the picture's cells: the ring the open edges added. It
        // is a double, like every JSON number.
        o[QStringLiteral("cells_added")] =
            double(edges->solution.grid.cells() - std::size_t(run.g.width()) * run.g.height());
    }
    if (wants_line_parameters(run.options)) o[QStringLiteral("lines")] = lines_json(line_results_of(run));
    // Compact JSON plus '\n' makes the summary exactly one line.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray field_lines_png(const finished_run& run)
{
    run_physics& p = *run.physics;
    const physics::field_line_set lines = p.field_lines();
    // The voltage map is painted at grid size. field_line_picture gets --map-scale and draws the
    // traced lines over the map.
    surface map = make_output_display(run.g.width(), run.g.height());
    draw_voltage_field(run.g, map);
    return png_file(field_line_picture(map.image, run.options.map_scale, lines.lines));
}

} // namespace marovin
