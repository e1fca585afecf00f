// SPDX-License-Identifier: MIT
// End-to-end cost of a run: the real window (offscreen) doing "Do cycles" with the
// start-up display settings (Voltage, display every 50) on a loaded picture, against the
// same number of bare sweeps on the same grids. Prints both times and their ratio.
//
//   marovin_run_bench [picture] [cycles]   (defaults: the capacitor example, 100000)
#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "field/random.hpp"
#include "scripted_window.hpp"
#include "window/main_window.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <memory>

using namespace marovin;

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString picture = bench::picture_argument(argc, argv, 1);
    const QString cycles = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("100000");

    Form1 window(bench::scripted_services(picture));
    bench::prepare_run(window, cycles);
    const long sweeps = cycles.toLong();

    // The bare sweeps start from the same state the window's run starts from.
    auto bare = std::make_unique<grids>();
    bare->voltage_grid = window.field_grids().voltage_grid;
    bare->fixed_grid = window.field_grids().fixed_grid;

    QElapsedTimer timer;
    timer.start();
    window.do_cycles();
    const double run_s = timer.nsecsElapsed() * 1e-9;

    timer.restart();
    for (long i = 0; i < sweeps; ++i)
        relax_cycle(*bare);
    const double bare_s = timer.nsecsElapsed() * 1e-9;

    const bool same = bare->voltage_grid == window.field_grids().voltage_grid;
    std::printf("cycles            %ld\n", sweeps);
    std::printf("window run        %.3f s (%.1f us a sweep)\n", run_s, run_s * 1e6 / sweeps);
    std::printf("bare sweeps       %.3f s (%.1f us a sweep)\n", bare_s, bare_s * 1e6 / sweeps);
    std::printf("ratio             %.2f\n", run_s / bare_s);
    std::printf("same final grid   %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
