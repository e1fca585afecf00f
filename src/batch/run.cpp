// SPDX-License-Identifier: MIT
#include "batch/run.hpp"

#include "batch/converge.hpp"
#include "batch/edge_run.hpp"
#include "batch/line_outputs.hpp"
#include "batch/outputs.hpp"
#include "batch/physics_outputs.hpp"
#include "batch/run_steps.hpp"
#include "batch/sweeps.hpp"
#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "field/random.hpp"
#include "files/paths.hpp"
#include "files/write.hpp"
#include "physics/analysis.hpp"
#include "solve/weighted_sweep.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace marovin {

namespace {

void report(const batch_streams& streams, const QString& message)
{
    const QByteArray line = "marovin-batch: " + message.toUtf8() + "\n";
    if (streams.err) streams.err(std::string_view(line.constData(), std::size_t(line.size())));
}

// Writes `text` to the streams' out; says why not on err.
bool show(const batch_streams& streams, std::string_view text, const QString& what)
{
    QString reason;
    if (streams.out && streams.out(text, &reason)) return true;
    report(streams,
           QStringLiteral("%1 could not be written to the standard output: %2.")
               .arg(what, reason.isEmpty() ? QStringLiteral("no place to write to") : reason));
    return false;
}

std::string fixed_text(double value, int digits)
{
    std::array<char, 32> text;
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value,
                                   std::chars_format::fixed, digits)
                         .ptr;
    return std::string(text.data(), end);
}

std::string optional_text(const std::optional<double>& value)
{
    return value ? shortest_text(*value) : std::string("none");
}

std::string summary_text(const batch_options& o, const grids& g, const sweep_result& run,
                         const std::optional<solve::report>& solved, double seconds,
                         std::uint64_t seed, const edge_run* edges)
{
    std::string summary;
    if (edges) {
        const solve::edge_sides& e = o.edges;
        if (o.axisymmetric)
            summary += "geometry: axisymmetric, the axis at the left face of column 0 (r = x + "
                       "0.5 cells at the centre of column x, z = y)\n";
        summary += std::string("edges: left ") + (o.axisymmetric ? "axis" : edge_name(e.left)) +
                   ", top " + edge_name(e.top) +
                   ", right " + edge_name(e.right) + ", bottom " + edge_name(e.bottom) + "\n";
        if (edges->solution.far_potential)
            summary += "potential far away: " + shortest_text(*edges->solution.far_potential) +
                       (edges->far_floats  ? ""
                        : o.axisymmetric ? " (the potential at infinity)"
                                         : " (held by a grounded side)") +
                       "\n";
        for (std::size_t k = 0; k < edges->floating_ids.size(); ++k) {
            if (std::string_view(edges->kind(edges->floating_ids[k])) != "floating") continue;
            summary += "floating conductor " + std::to_string(edges->floating_ids[k]) + ": " +
                       shortest_text(edges->solution.solution.potentials.at(k)) + "\n";
        }
    }
    if (solved) {
        summary += "solver: multigrid-preconditioned conjugate gradients\n";
        summary += "iterations: " + std::to_string(solved->iterations) + "\n";
        summary += "residual: " + shortest_text(solved->residual) + "\n";
        summary += "estimated error: " + shortest_text(solved->estimated_error) + "\n";
        if (solved->tolerance_below_floor)
            summary += "tolerance: " + shortest_text(tolerance_used(o, *solved, g)) +
                       (solved->converged ? " (met)" : " (not met)") + ", the attainable floor; " +
                       shortest_text(o.tolerance) + " was asked, which rounding leaves out of reach\n";
        else
            summary += "tolerance: " + shortest_text(o.tolerance) +
                       (solved->converged ? " (met)" : " (not met)") + "\n";
    } else {
        summary += "sweeps: " + std::to_string(run.sweeps) + "\n";
        summary += "last change: " + optional_text(run.last_change) + "\n";
        if (o.until) {
            summary += "residual: " + optional_text(run.residual) + "\n";
            summary += "error bound: " + optional_text(run.error_bound) + "\n";
            summary += "estimated error: " + optional_text(run.estimated_error) + "\n";
            summary += "until: " + shortest_text(*o.until) +
                       (run.bound_met ? " (met)" : " (not met)") + "\n";
        }
    }
    summary += "time: " + fixed_text(seconds, 3) + " s\n";
    summary += "seed: " + std::to_string(seed) + "\n";
    return summary;
}

// The first cell whose potential is NaN or infinite, or none.
std::optional<std::pair<int, int>> first_cell_not_finite(const grids& g)
{
    for (int x = 0; x < g.width(); ++x)
        for (int y = 0; y < g.height(); ++y)
            if (!std::isfinite(g.voltage_grid[x][y])) return std::pair{x, y};
    return std::nullopt;
}

// Two outputs into one file would leave only the one written last; an output into the
// picture would replace the problem with a result. Compared as files, not as names: a
// link or another spelling names the same file.
QString clashing_outputs(const batch_options& o)
{
    for (std::size_t n = 0; n < o.outputs.size(); ++n) {
        const std::filesystem::path& file = o.outputs[n].file;
        if (same_target(file, o.picture))
            return QStringLiteral("\"%1\" for --%2 is the picture; write it to another file.")
                .arg(shown_name(file), QLatin1String(o.outputs[n].kind->option));
        for (std::size_t m = 0; m < n; ++m)
            if (same_target(file, o.outputs[m].file))
                return QStringLiteral("\"%1\" is given for two outputs.").arg(shown_name(file));
    }
    return {};
}

} // namespace

batch_streams standard_streams()
{
    const auto write_to = [](std::FILE* stream, std::string_view text) {
        errno = 0;
        const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
        return std::fflush(stream) == 0 && written;
    };
    batch_streams streams;
    streams.out = [write_to](std::string_view text, QString* reason) {
        if (write_to(stdout, text)) return true;
        if (reason) *reason = qt_error_string(errno);
        return false;
    };
    streams.err = [write_to](std::string_view text) { write_to(stderr, text); };
    if (isatty(fileno(stderr)) != 0) streams.progress = streams.err;
    return streams;
}

// The status of a run whose files and summary are out: 3 when --until or --solve fell short.
static int finish_status(const batch_options& o, const sweep_result& sweeps,
                         const std::optional<solve::report>& solved,
                         const batch_streams& streams)
{
    if (o.until && !sweeps.bound_met) {
        report(streams, QStringLiteral("The error bound stayed above %1 for %2 sweeps (last: %3).")
                            .arg(QString::fromStdString(shortest_text(*o.until)))
                            .arg(sweeps.sweeps)
                            .arg(QString::fromStdString(optional_text(sweeps.error_bound))));
        return exit_not_converged;
    }
    if (solved && !solved->converged) {
        report(streams, QStringLiteral("The solver did not reach the tolerance %1 in %2 "
                                       "iterations (residual %3 of the largest potential).")
                            .arg(QString::fromStdString(shortest_text(o.tolerance)))
                            .arg(solved->iterations)
                            .arg(QString::fromStdString(shortest_text(solved->relative_residual))));
        return exit_not_converged;
    }
    return exit_success;
}

namespace {

// Whether the run is to stop now (or `already` stopped, as a sweep or a solve reports);
// says so when it is.
bool stop_now(const batch_streams& streams, bool already = false)
{
    if (!already && (!streams.stop_requested || !streams.stop_requested())) return false;
    report(streams, QStringLiteral("Stopped; no file was written."));
    return true;
}

// Load: the source picture, loaded as "Load initial voltage field" loads it, and every
// output prepared before the run, so that an unwritable one costs no sweeps. The exit
// status of a failure (reported), none when the run goes on.
std::optional<int> load(const batch_options& o, surface& picture2, file_group& files,
                        const batch_streams& streams)
{
    QString error;
    if (!load_picture(picture2, o.picture, &error)) {
        report(streams, error);
        return exit_input_output;
    }
    for (const requested_output& output : o.outputs) {
        if (!files.add(output.file, &error)) {
            report(streams, error);
            return exit_input_output;
        }
    }
    return std::nullopt;
}

} // namespace

// Initialise: the grids set up from the picture as "Initialise arrays" does, the free
// cells' potentials drawn from the seed; the picture is released afterwards.
batch_problem initialise(const batch_options& o, surface& picture2, std::uint64_t seed,
                         const batch_streams& streams)
{
    uniform_random random(seed);
    // The window's 200 x 200 grids, or with --size native one cell per pixel (17 bytes a
    // cell, and the solver's levels and work arrays about 55 more: 1.16 GB at 4000 x 4000).
    const int width = o.native_size ? picture2.image.width() : grid_size;
    const int height = o.native_size ? picture2.image.height() : grid_size;
    batch_problem p{std::make_unique<grids>(width, height), {}, {}, {}, {}};
    // Dielectric cells start as white ones do: free, with a random potential drawn in scan
    // order; the permittivities come from the picture's colours.
    std::vector<double>& permittivity = p.permittivity;
    if (!o.dielectrics.empty()) permittivity.assign(std::size_t(width) * std::size_t(height), 1.0);
    std::vector<bool> colour_found(o.dielectrics.size(), false);
    // Floating colours stay grounded electrodes in the grids; their cells are noted here.
    std::vector<int>& floating_group = p.floating_group;
    if (!o.floating.empty()) floating_group.assign(std::size_t(width) * std::size_t(height), -1);
    if (!o.lines.loss_tangents.empty())
        p.loss_tangent.assign(std::size_t(width) * std::size_t(height), 0.0);
    // The picture's outermost cells are the grounded box only on grounded sides; the others
    // are read again after initialise_arrays (border_colours).
    std::vector<std::pair<std::size_t, colour_value>>& border_colours = p.border_colours;
    const auto pixel = [&](int x, int y) {
        const colour_value c = get_pixel(picture2, x, y);
        for (std::size_t f = 0; f < o.floating.size(); ++f)
            if (c == o.floating[f].colour)
                floating_group[std::size_t(x) * std::size_t(height) + std::size_t(y)] = int(f);
        const auto seen = [&](colour_value shown) {
            if (!o.edges.all_grounded() && (x == 0 || y == 0 || x + 1 == width || y + 1 == height))
                border_colours.emplace_back(std::size_t(x) * std::size_t(height) + std::size_t(y),
                                            shown);
            return shown;
        };
        for (std::size_t d = 0; d < o.dielectrics.size(); ++d) {
            if (c != o.dielectrics[d].colour) continue;
            if (x > 0 && y > 0 && x + 1 < width && y + 1 < height) colour_found[d] = true;
            permittivity[std::size_t(x) * std::size_t(height) + std::size_t(y)] =
                o.dielectrics[d].epsilon;
            for (const loss_tangent& t : o.lines.loss_tangents)
                if (t.colour == c)
                    p.loss_tangent[std::size_t(x) * std::size_t(height) + std::size_t(y)] = t.tangent;
            return seen(white);
        }
        return seen(c);
    };
    initialise_arrays(*p.g, pixel, random);
    picture2.image = QImage(); // read for good: at 4000 x 4000 its 64 MB add to the solve's peak
    for (std::size_t d = 0; d < o.dielectrics.size(); ++d)
        if (!colour_found[d])
            report(streams, QStringLiteral("warning: the dielectric colour #%1 does not occur "
                                           "inside the picture's border.")
                                .arg(QStringLiteral("%1").arg(
                                    (o.dielectrics[d].colour & 255) << 16 |
                                        (o.dielectrics[d].colour & 0xFF00) |
                                        ((o.dielectrics[d].colour >> 16) & 255),
                                    6, 16, QLatin1Char('0')).toUpper()));
    return p;
}

// Relax or solve: --solve, --until or --cycles on the problem, timed.
relaxation relax_or_solve(const batch_options& o, batch_problem& p, progress_bar& progress,
                          const batch_streams& streams)
{
    grids& g = *p.g;
    relaxation r;
    // Without dielectrics the fast sweep; with them the face-weighted one.
    sweep_function sweep;
    std::optional<solve::face_coefficients> faces;
    const solve::geometry geometry = grid_geometry(g, p.permittivity);
    if (!p.permittivity.empty()) {
        faces = solve::faces(geometry);
        sweep = [&](grids& s) { solve::weighted_sweep(geometry, *faces, s.voltage_grid.data()); };
    }

    const auto start = std::chrono::steady_clock::now();
    if (!o.edges.all_grounded() || !o.floating.empty()) {
        r.edges = run_with_edges(o, g, p.permittivity, p.floating_group, p.border_colours,
                                 progress, streams.stop_requested);
        r.sweeps = r.edges->sweeps;
        r.solved = r.edges->solved;
        for (const QString& warning : r.edges->warnings)
            report(streams, warning);
    } else if (o.solve) {
        r.solved = run_solve(geometry, g.voltage_grid.data(), o.tolerance, progress,
                             streams.stop_requested, o.solve_threads());
    } else if (o.until) {
        const std::function<void()> sweep_grid = [&] {
            if (sweep)
                sweep(g);
            else
                relax_cycle(g);
        };
        r.sweeps = run_until_bound(geometry, g.voltage_grid.data(), sweep_grid, *o.until,
                                   o.max_cycles, progress, streams.stop_requested);
    } else {
        r.sweeps = run_cycles(g, o.cycles, progress, streams.stop_requested, sweep);
    }
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    r.seconds = taken.count();
    return r;
}

namespace {

// Write: the field strength and the physics, every output's contents, the files put in
// place together, the summary shown. The run's exit status.
int write(const batch_options& o, batch_problem& p, const relaxation& r, std::uint64_t seed,
          file_group& files, const batch_streams& streams)
{
    // Potentials that overflowed must not become files of NaN and a status of success.
    if (const auto cell = first_cell_not_finite(*p.g)) {
        report(streams, QStringLiteral("The potentials of \"%1\" overflowed (cell %2, %3 is not a "
                                       "finite number); no file was written.")
                            .arg(shown_name(o.picture))
                            .arg(cell->first)
                            .arg(cell->second));
        return exit_input_output;
    }
    calculate_field_strength(*p.g);
    run_physics physics(*p.g, p.permittivity, r.edges ? &*r.edges : nullptr);
    physics.solve_threads = o.solve_threads();
    // Line parameters need a signal conductor: one of the capacitance matrix's.
    if (wants_line_parameters(o)) {
        const int signal_count =
            physics.conductors().count() - (r.edges ? int(r.edges->floating_ids.size()) : 0);
        if (signal_count == 0 || physics.capacitance_left_out()) {
            report(streams, signal_count == 0
                                ? QStringLiteral("\"%1\" has no signal conductor (a conductor "
                                                 "besides the ground that is not floating): "
                                                 "there is no line; no file was written.")
                                      .arg(shown_name(o.picture))
                                : QStringLiteral("\"%1\" has %2 conductors besides the ground; "
                                                 "line parameters are made for at most %3; no "
                                                 "file was written.")
                                      .arg(shown_name(o.picture))
                                      .arg(signal_count)
                                      .arg(max_capacitance_conductors));
            return exit_usage;
        }
    }
    // The capacitance matrix takes one solve per conductor: a bar, and Ctrl+C between them.
    progress_bar matrix_progress(streams.progress);
    physics.watch_capacitance(
        [&matrix_progress](int done, int total) {
            if (matrix_progress.due())
                matrix_progress.draw(double(done) / total,
                                     "capacitance: solve " + std::to_string(done + 1) + " of " +
                                         std::to_string(total));
        },
        streams.stop_requested);
    const finished_run run{o,         *p.g,
                           r.sweeps,  seed,
                           &physics,  &p.permittivity,
                           r.seconds, r.solved ? &*r.solved : nullptr,
                           &p.loss_tangent};
    // A body of revolution with --refine or --extrapolate: the matrix from the refined grids.
    if (o.axisymmetric && !o.lines.factors().empty())
        physics.capacitance_source = refined_capacitance_source(run);
    for (std::size_t n = 0; n < o.outputs.size(); ++n) {
        const batch_output& kind = *o.outputs[n].kind;
        if (kind.write) {
            files.set_contents(n, [&run, &kind](const byte_sink& sink) { kind.write(run, sink); });
            continue;
        }
        try {
            files.set_contents(n, kind.contents(run));
        } catch (const output_failure& failure) {
            // Nothing is replaced: the group's temporary files go with it.
            report(streams, QStringLiteral("\"%1\" could not be written: %2; no file was "
                                           "written.")
                                .arg(shown_name(o.outputs[n].file),
                                     QString::fromStdString(failure.what())));
            return exit_input_output;
        }
    }
    // Made before the files are put in place: it may need the capacitance matrix.
    const std::string json_summary =
        o.summary_to_stdout ? summary_json(run).toStdString() : std::string();
    matrix_progress.finish();
    if (stop_now(streams)) return exit_interrupted;
    if (physics.capacitance_solved() && physics.capacitance_left_out())
        report(streams, QStringLiteral("warning: the picture has %1 conductors besides the ground; "
                                       "the capacitance matrix is computed for at most %2 (one "
                                       "solve each) and was left out.")
                            .arg(physics.conductors().count())
                            .arg(max_capacitance_conductors));
    // A pipe or a device whose reader does not read holds the run only until Ctrl+C.
    files.set_stop(streams.stop_requested);
    QString error;
    const bool written = files.commit(&error);
    if (!written && streams.stop_requested && streams.stop_requested()) {
        report(streams, error);
        stop_now(streams, true);
        return exit_interrupted;
    }
    if (!written) report(streams, error);
    // The matrix's file says so too, in its # lines.
    if (physics.capacitance_solved())
        for (const std::string& failure : physics.capacitance().failures)
            report(streams, QStringLiteral("warning: capacitance check failed: %1")
                                .arg(QString::fromStdString(failure)));

    // Shown also when writing failed: the seed repeats the run.
    const std::string summary = o.summary_to_stdout
                                    ? json_summary
                                    : summary_text(o, *p.g, r.sweeps, r.solved, r.seconds, seed,
                                                   r.edges ? &*r.edges : nullptr);
    if (!show(streams, summary, QStringLiteral("The summary")) || !written)
        return exit_input_output;
    return finish_status(o, r.sweeps, r.solved, streams);
}

// A run in its four steps: load, initialise, relax or solve, write.
int run_or_throw(const batch_options& o, const batch_streams& streams)
{
    if (stop_now(streams)) return exit_interrupted;
    if (const QString clash = clashing_outputs(o); !clash.isEmpty()) {
        report(streams, clash);
        return exit_usage;
    }
    surface picture2 = make_source_picture();
    file_group files;
    if (const std::optional<int> failed = load(o, picture2, files, streams)) return *failed;
    if (const QString refusal = line_memory_refusal(
            o, o.native_size ? picture2.image.width() : grid_size,
            o.native_size ? picture2.image.height() : grid_size);
        !refusal.isEmpty()) {
        report(streams, refusal + QStringLiteral(" No file was written."));
        return exit_usage;
    }

    const std::uint64_t seed = o.seed ? *o.seed : uniform_random::time_of_day_seed();
    progress_bar progress(streams.progress);
    batch_problem problem = initialise(o, picture2, seed, streams);
    const relaxation relaxed = relax_or_solve(o, problem, progress, streams);
    // The group's temporary files go with it: the old files stay as they were. (A solve
    // stops between iterations; its set-up, a second at 4000 x 4000, runs to its end.)
    if ((relaxed.sweeps.stopped || (relaxed.solved && relaxed.solved->stopped)) &&
        stop_now(streams, true))
        return exit_interrupted;

    return write(o, problem, relaxed, seed, files, streams);
}

} // namespace

int run_batch(const batch_options& o, const batch_streams& streams)
{
    try {
        return run_or_throw(o, streams);
    } catch (const std::invalid_argument& e) {
        // The solver refuses numbers that are not finite (an overflow); no file is written.
        report(streams, QStringLiteral("The run of \"%1\" cannot be computed: %2; no file was "
                                       "written.")
                            .arg(shown_name(o.picture), QString::fromStdString(e.what())));
        return exit_input_output;
    } catch (const std::bad_alloc&) {
        // The file group has gone with its temporary files by now.
        report(streams, QStringLiteral("There is not enough memory for the run of \"%1\"%2; no "
                                       "file was written.")
                            .arg(shown_name(o.picture),
                                 o.native_size ? QStringLiteral(" at the picture's size")
                                               : QString()));
        return exit_input_output;
    }
}

int run_command_line(const QStringList& arguments, const batch_streams& streams)
{
    return run_parsed_command(parse_command_line(arguments), streams);
}

int run_parsed_command(const parsed_command_line& command, const batch_streams& streams)
{
    switch (command.what) {
    case parsed_command_line::action::help:
    case parsed_command_line::action::version: {
        const QByteArray help = command.text.toUtf8();
        return show(streams, std::string_view(help.constData(), std::size_t(help.size())),
                    command.what == parsed_command_line::action::help
                        ? QStringLiteral("The help")
                        : QStringLiteral("The version"))
                   ? exit_success
                   : exit_input_output;
    }
    case parsed_command_line::action::usage_error:
        report(streams, command.text + QStringLiteral(" See marovin-batch --help."));
        return exit_usage;
    case parsed_command_line::action::jobs:
        report(streams, QStringLiteral("--jobs runs a manifest from the command line; a "
                                       "manifest's line is one run and cannot run another "
                                       "manifest. See marovin-batch --help."));
        return exit_usage;
    case parsed_command_line::action::run:
        break;
    }
    return run_batch(command.options, streams);
}

} // namespace marovin
