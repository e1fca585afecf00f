// marovin-batch: the window's initialise-and-run without a window, for runs that must
// give the same files every time.
#include "batch/options.hpp"
#include "batch/outputs.hpp"
#include "batch/sweeps.hpp"
#include "display/cross_section.hpp"
#include "display/maps.hpp"
#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "field/random.hpp"

#include <QCoreApplication>
#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

using namespace marovin;

namespace {

void print_error(const QString& message)
{
    std::fprintf(stderr, "marovin-batch: %s\n", message.toLocal8Bit().constData());
}

QByteArray map_png(const std::function<void(surface&)>& paint)
{
    surface picture1 = make_output_display();
    paint(picture1);
    return png_bytes(picture1.image);
}

void print_summary(const sweep_result& run, const std::optional<double>& bound, double seconds,
                   std::uint64_t seed)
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
    std::fputs(summary.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("marovin-batch"));

    const parsed_command_line command = parse_command_line(QCoreApplication::arguments());
    switch (command.what) {
    case parsed_command_line::action::help:
        std::fputs(command.text.toLocal8Bit().constData(), stdout);
        return exit_success;
    case parsed_command_line::action::usage_error:
        print_error(command.text + QStringLiteral(" See marovin-batch --help."));
        return exit_usage;
    case parsed_command_line::action::run:
        break;
    }
    const batch_options& o = command.options;

    // The source picture, loaded as "Load initial voltage field" loads it.
    surface picture2 = make_source_picture();
    QString error;
    if (!load_picture(picture2, o.picture, &error)) {
        print_error(error);
        return exit_input_output;
    }

    // Every output is opened before the run, so an unwritable one costs no sweeps.
    enum class output { export_text, grid, voltage_map, field_map, equipotentials, plot };
    const std::vector<std::pair<output, QString>> requested{
        {output::export_text, o.export_file},
        {output::grid, o.grid_file},
        {output::voltage_map, o.voltage_map_file},
        {output::field_map, o.field_map_file},
        {output::equipotentials, o.equipotentials_file},
        {output::plot, o.cross_section_plot_file}};
    output_files files;
    std::vector<output> opened;
    for (const auto& [kind, path] : requested) {
        if (path.isEmpty()) continue;
        if (!files.open(path, &error)) {
            print_error(error);
            return exit_input_output;
        }
        opened.push_back(kind);
    }

    const std::uint64_t seed = o.seed ? *o.seed : uniform_random::time_of_day_seed();
    uniform_random random(seed);
    const auto g = std::make_unique<grids>();
    initialise_arrays(*g, picture2, random);

    progress_bar progress(isatty(fileno(stderr)) != 0);
    const auto start = std::chrono::steady_clock::now();
    const sweep_result run = o.until ? run_until(*g, *o.until, o.max_cycles, progress)
                                     : run_cycles(*g, o.cycles, progress);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;

    calculate_field_strength(*g);
    for (std::size_t n = 0; n < opened.size(); ++n) {
        QByteArray bytes;
        switch (opened[n]) {
        case output::export_text: {
            const std::string text = cross_section_text(*g).value(); // 200 x 200 grids
            bytes = QByteArray(text.data(), qsizetype(text.size()));
            break;
        }
        case output::grid: {
            const std::string text = grid_csv_text(*g);
            bytes = QByteArray(text.data(), qsizetype(text.size()));
            break;
        }
        case output::voltage_map:
            bytes = map_png([&](surface& s) { draw_voltage_field(*g, s); });
            break;
        case output::field_map:
            // A flat field leaves the picture as white as the window starts it.
            bytes = map_png([&](surface& s) { draw_field_strength(*g, s); });
            break;
        case output::equipotentials:
            bytes = map_png([&](surface& s) { draw_equipotentials(*g, s, o.number, o.bandwidth); });
            break;
        case output::plot: {
            surface picture3 = make_plot();
            draw_cross_section(*g, picture3);
            bytes = png_bytes(picture3.image);
            break;
        }
        }
        files.set_contents(n, std::move(bytes));
    }
    const bool written = files.commit(&error);
    if (!written) print_error(error);

    // Printed also when writing failed: the seed repeats the run.
    print_summary(run, o.until, taken.count(), seed);
    if (!written) return exit_input_output;
    if (o.until && !run.bound_met) {
        print_error(QStringLiteral("The largest change stayed at or above %1 for %2 sweeps.")
                        .arg(QString::fromStdString(shortest_text(*o.until)))
                        .arg(run.sweeps));
        return exit_not_converged;
    }
    return exit_success;
}
