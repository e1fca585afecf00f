// SPDX-License-Identifier: MIT
// The window as the whole-program benchmarks drive it: offscreen, its picture chosen
// without a dialog, a warning ending the benchmark.
#pragma once

#include "window/main_window.hpp"

#include <QLineEdit>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace marovin::bench {

// The picture given on the command line (argument `index`), or the capacitor example.
inline QString picture_argument(int argc, char* argv[], int index)
{
    return argc > index
               ? QString::fromLocal8Bit(argv[index])
               : QStringLiteral(MAROVIN_SOURCE_DIR "/data/examples/parallel_plate_capacitor.png");
}

// Services that load `picture` when asked for a file; a warning is printed and ends the
// program with status 1, since the figures of a failed command would mean nothing.
inline window_services scripted_services(const QString& picture)
{
    window_services services;
    services.choose_file = [picture](QWidget*, const QString&, const QString&) { return picture; };
    services.show_warning = [](QWidget*, const QString&, const QString& text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::exit(1);
    };
    return services;
}

// Shows the window, loads the picture, initialises the arrays and sets "Cycles to run:".
inline void prepare_run(Form1& window, const QString& cycles)
{
    window.show();
    window.load_initial_field();
    window.initialise();
    window.findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(cycles);
}

} // namespace marovin::bench
