// SPDX-License-Identifier: MIT
#include "batch/run.hpp"

#include "batch/outputs.hpp"
#include "batch/physics_outputs.hpp"
#include "batch/sweeps.hpp"
#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "field/random.hpp"
#include "files/paths.hpp"
#include "files/write.hpp"
#include "solve/weighted_sweep.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <unistd.h>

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

std::string summary_text(const sweep_result& run, const std::optional<double>& bound,
                         double seconds, std::uint64_t seed)
{
    std::array<char, 32> time_text;
    const auto time_end = std::to_chars(time_text.data(), time_text.data() + time_text.size(),
                                        seconds, std::chars_format::fixed, 3)
                              .ptr;
    std::string summary = "sweeps: " + std::to_string(run.sweeps) + "\n";
    summary += "last change: " + (run.last_change ? shortest_text(*run.last_change) : "none");
    summary += "\n";
    if (bound)
        summary +=
            "until: " + shortest_text(*bound) + (run.bound_met ? " (met)" : " (not met)") + "\n";
    summary += "time: " + std::string(time_text.data(), time_end) + " s\n";
    summary += "seed: " + std::to_string(seed) + "\n";
    return summary;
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

int run_batch(const batch_options& o, const batch_streams& streams)
{
    if (const QString clash = clashing_outputs(o); !clash.isEmpty()) {
        report(streams, clash);
        return exit_usage;
    }

    // The source picture, loaded as "Load initial voltage field" loads it.
    surface picture2 = make_surface(grid_size, grid_size, white);
    QString error;
    if (!load_picture(picture2, o.picture, &error)) {
        report(streams, error);
        return exit_input_output;
    }

    // Every output is prepared before the run, so an unwritable one costs no sweeps.
    file_group files;
    for (const requested_output& output : o.outputs) {
        if (!files.add(output.file, &error)) {
            report(streams, error);
            return exit_input_output;
        }
    }

    const std::uint64_t seed = o.seed ? *o.seed : uniform_random::time_of_day_seed();
    uniform_random random(seed);
    const auto g = std::make_unique<grids>();
    // Dielectric cells start as white ones do: free, with a random potential drawn in scan
    // order; the permittivities come from the picture's colours.
    std::vector<double> permittivity;
    if (!o.dielectrics.empty()) permittivity.assign(std::size_t(grid_size) * grid_size, 1.0);
    std::vector<bool> colour_found(o.dielectrics.size(), false);
    const auto pixel = [&](int x, int y) {
        const colour_value c = get_pixel(picture2, x, y);
        for (std::size_t d = 0; d < o.dielectrics.size(); ++d) {
            if (c != o.dielectrics[d].colour) continue;
            if (x > 0 && y > 0 && x < last_cell && y < last_cell) colour_found[d] = true;
            permittivity[std::size_t(x) * grid_size + std::size_t(y)] = o.dielectrics[d].epsilon;
            return white;
        }
        return c;
    };
    initialise_arrays(*g, pixel, random);
    for (std::size_t d = 0; d < o.dielectrics.size(); ++d)
        if (!colour_found[d])
            report(streams, QStringLiteral("warning: the dielectric colour #%1 does not occur "
                                           "inside the picture's border.")
                                .arg(QStringLiteral("%1").arg(
                                    (o.dielectrics[d].colour & 255) << 16 |
                                        (o.dielectrics[d].colour & 0xFF00) |
                                        ((o.dielectrics[d].colour >> 16) & 255),
                                    6, 16, QLatin1Char('0')).toUpper()));

    // Without dielectrics the fast sweep; with them the face-weighted one.
    sweep_function sweep;
    std::optional<solve::face_coefficients> faces;
    const solve::geometry geometry{grid_size, grid_size, &g->fixed_grid[0][0],
                                   permittivity.empty() ? nullptr : permittivity.data()};
    if (!permittivity.empty()) {
        faces = solve::faces(geometry);
        sweep = [&](grids& s) { solve::weighted_sweep(geometry, *faces, &s.voltage_grid[0][0]); };
    }

    progress_bar progress(streams.progress);
    const auto start = std::chrono::steady_clock::now();
    const sweep_result sweeps = o.until ? run_until(*g, *o.until, o.max_cycles, progress, sweep)
                                        : run_cycles(*g, o.cycles, progress, sweep);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;

    calculate_field_strength(*g);
    run_physics physics(*g, permittivity);
    const finished_run run{o, *g, sweeps, seed, &physics, &permittivity, taken.count()};
    for (std::size_t n = 0; n < o.outputs.size(); ++n)
        files.set_contents(n, o.outputs[n].kind->contents(run));
    const bool written = files.commit(&error);
    if (!written) report(streams, error);
    // The matrix's file says so too, in its # lines.
    if (physics.capacitance_solved())
        for (const std::string& failure : physics.capacitance().failures)
            report(streams, QStringLiteral("warning: capacitance check failed: %1")
                                .arg(QString::fromStdString(failure)));

    // Shown also when writing failed: the seed repeats the run.
    const std::string summary =
        o.summary_to_stdout ? summary_json(run).toStdString()
                            : summary_text(sweeps, o.until, taken.count(), seed);
    if (!show(streams, summary, QStringLiteral("The summary")) ||
        !written)
        return exit_input_output;
    if (o.until && !sweeps.bound_met) {
        report(streams, QStringLiteral("The largest change stayed at or above %1 for %2 sweeps.")
                            .arg(QString::fromStdString(shortest_text(*o.until)))
                            .arg(sweeps.sweeps));
        return exit_not_converged;
    }
    return exit_success;
}

int run_command_line(const QStringList& arguments, const batch_streams& streams)
{
    const parsed_command_line command = parse_command_line(arguments);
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
    case parsed_command_line::action::run:
        break;
    }
    return run_batch(command.options, streams);
}

} // namespace marovin
