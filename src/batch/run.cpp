// SPDX-License-Identifier: MIT
#include "batch/run.hpp"

#include "batch/outputs.hpp"
#include "batch/sweeps.hpp"
#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "field/random.hpp"
#include "files/paths.hpp"
#include "files/write.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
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
    const auto stopped = [&streams](bool already = false) {
        if (!already && (!streams.stop_requested || !streams.stop_requested())) return false;
        report(streams, QStringLiteral("Stopped; no file was written."));
        return true;
    };
    if (stopped()) return exit_interrupted;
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
    initialise_arrays(
        *g, [&picture2](int x, int y) { return get_pixel(picture2, x, y); }, random);

    progress_bar progress(streams.progress);
    const auto start = std::chrono::steady_clock::now();
    const sweep_result sweeps =
        o.until ? run_until(*g, *o.until, o.max_cycles, progress, streams.stop_requested)
                : run_cycles(*g, o.cycles, progress, streams.stop_requested);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    // The group's temporary files go with it: the old files stay as they were.
    if (sweeps.stopped && stopped(true)) return exit_interrupted;

    calculate_field_strength(*g);
    const finished_run run{o, *g, sweeps, seed};
    for (std::size_t n = 0; n < o.outputs.size(); ++n)
        files.set_contents(n, o.outputs[n].kind->contents(run));
    if (stopped()) return exit_interrupted;
    const bool written = files.commit(&error);
    if (!written) report(streams, error);

    // Shown also when writing failed: the seed repeats the run.
    if (!show(streams, summary_text(sweeps, o.until, taken.count(), seed),
              QStringLiteral("The summary")) ||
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
