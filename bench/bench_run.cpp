// SPDX-License-Identifier: MIT
// End-to-end cost of a run: the real window (offscreen) doing "Do cycles" with the
// start-up display settings (Voltage, display every 50) on a loaded picture, against the
// same number of bare sweeps on the same grids. Prints both times and their ratio, and the
// CPU time each took in the window's thread (the window draws its maps and plots on a
// thread of its own, whose time is in the process's CPU time only): on a loaded machine
// the CPU times are the steadier comparison.
//
//   marovin_run_bench [picture] [cycles]   (defaults: the capacitor example, 100000)
#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "field/random.hpp"
#include "scripted_window.hpp"
#include "window/main_window.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <ctime>
#include <memory>

using namespace marovin;

namespace {

double cpu_seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

} // namespace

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

    // Counted for the overhead a refresh (one connection more: a few nanoseconds each).
    long refreshes = 0;
    QObject::connect(&window, &Form1::refreshed, &window, [&refreshes] { ++refreshes; });

    QElapsedTimer timer;
    double thread_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    const double process_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    timer.start();
    window.do_cycles();
    const double run_s = timer.nsecsElapsed() * 1e-9;
    const double run_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_start;
    const double run_process_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_start;

    thread_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    timer.restart();
    for (long i = 0; i < sweeps; ++i)
        relax_cycle(*bare);
    const double bare_s = timer.nsecsElapsed() * 1e-9;
    const double bare_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_start;

    // What the yield after every sweep costs by itself: the window shown, nothing pending.
    QCoreApplication::processEvents();
    thread_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    timer.restart();
    for (long i = 0; i < sweeps; ++i)
        QCoreApplication::processEvents();
    const double yield_s = timer.nsecsElapsed() * 1e-9;
    const double yield_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_start;

    const bool same = bare->voltage_grid == window.field_grids().voltage_grid;
    std::printf("cycles            %ld\n", sweeps);
    std::printf("window run        %.3f s (%.1f us a sweep)\n", run_s, run_s * 1e6 / sweeps);
    std::printf("bare sweeps       %.3f s (%.1f us a sweep)\n", bare_s, bare_s * 1e6 / sweeps);
    std::printf("ratio             %.2f\n", run_s / bare_s);
    // What the window adds to its sweeps, spread over the sweeps and over the refreshes
    // (the yields after every sweep included).
    std::printf("overhead          %.2f us a sweep, %.1f us a refresh (%ld refreshes)\n",
                (run_s - bare_s) * 1e6 / sweeps,
                refreshes ? (run_s - bare_s) * 1e6 / refreshes : 0.0, refreshes);
    std::printf("window thread CPU %.3f s (all threads %.3f s)\n", run_cpu, run_process_cpu);
    std::printf("bare sweeps CPU   %.3f s\n", bare_cpu);
    std::printf("CPU ratio         %.2f\n", run_cpu / bare_cpu);
    std::printf("CPU overhead      %.2f us a sweep, %.1f us a refresh\n",
                (run_cpu - bare_cpu) * 1e6 / sweeps,
                refreshes ? (run_cpu - bare_cpu) * 1e6 / refreshes : 0.0);
    std::printf("idle yield        %.2f us a call, %.2f us CPU (%.1f %% of a bare sweep's CPU)\n",
                yield_s * 1e6 / sweeps, yield_cpu * 1e6 / sweeps, 100 * yield_cpu / bare_cpu);
    std::printf("same final grid   %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
