// SPDX-License-Identifier: MIT
// What the convergence window costs a run: the real window (offscreen) doing "Do cycles"
// with the start-up display settings (Voltage, display every 50) on a loaded picture, with
// the convergence window closed and open, runs of each kind taking turns from the same
// starting grid. Prints the median CPU time of each and their ratio.
//
//   marovin_convergence_bench [picture] [cycles] [repetitions]
//   (defaults: the capacitor example, 20400 cycles = 400 refreshes, 7 of each)
#include "field/grids.hpp"
#include "window/additions.hpp"
#include "window/convergence_window.hpp"
#include "window/main_window.hpp"
#include "scripted_window.hpp"

#include <QAction>
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace marovin;

namespace {

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString picture = bench::picture_argument(argc, argv, 1);
    const QString cycles = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("20400");
    const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;

    Form1 window(bench::scripted_services(picture));
    bench::prepare_run(window, cycles);
    auto* additions = window.findChild<window_additions*>();
    QAction* convergence = window.findChild<QAction*>(QStringLiteral("convergence"));
    if (!additions || !convergence) return 1;

    auto start = std::make_unique<grids>();
    start->voltage_grid = window.field_grids().voltage_grid;
    start->fixed_grid = window.field_grids().fixed_grid;

    if (const char* ms = std::getenv("RECORD_INTERVAL_MS"))
        window.convergence().set_record_interval(std::chrono::milliseconds(std::atoi(ms)));
    std::vector<double> closed, open;
    std::size_t history = 0;
    for (int r = 0; r < 2 * repetitions; ++r) {
        // Taking turns, the first of each pair alternating, so that drift on a shared
        // machine falls on both kinds alike.
        const bool watched = (r % 2 == 0) == (r / 2 % 2 == 0);
        window.field_grids().voltage_grid = start->voltage_grid;
        window.convergence().reset();
        if (watched)
            convergence->trigger();
        else if (additions->convergence())
            additions->convergence()->close();
        QCoreApplication::processEvents();
        const double t0 = cpu_seconds();
        window.do_cycles();
        const double t = cpu_seconds() - t0;
        (watched ? open : closed).push_back(t);
        if (watched) history = window.convergence().history().size();
    }
    const double c = median(closed), o = median(open);
    const double sweeps = cycles.toDouble();
    std::printf("cycles                    %s, %d runs of each\n", qPrintable(cycles), repetitions);
    std::printf("convergence window closed %.3f s (%.2f us a sweep)\n", c, c * 1e6 / sweeps);
    std::printf("convergence window open   %.3f s (%.2f us a sweep), %zu points recorded\n", o,
                o * 1e6 / sweeps, history);
    std::printf("ratio open / closed       %.3f\n", o / c);
    return 0;
}
