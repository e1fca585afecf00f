// SPDX-License-Identifier: MIT
// Renders the window after a run on an example picture, without a screen, for the README:
//   marovin-screenshot EXAMPLE.png OUTPUT.png SEED
// It drives the window as a user would (load, initialise, run, calculate the field
// strength, pick a point, point at a cell) and grabs what the window shows. The starting
// potentials come from SEED, so the same seed gives the same picture byte for byte.
#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "field/random.hpp"
#include "files/paths.hpp"
#include "files/write.hpp"
#include "window/main_window.hpp"

#include <QApplication>
#include <QPushButton>
#include <cstdint>
#include <cstdio>

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool seed_ok = false;
    const std::uint64_t seed = args.size() == 4 ? args[3].toULongLong(&seed_ok) : 0;
    if (!seed_ok) {
        std::fprintf(stderr, "usage: marovin-screenshot EXAMPLE.png OUTPUT.png SEED\n");
        return 2;
    }

    bool failed = false;
    marovin::window_services services;
    services.show_warning = [&failed](QWidget*, const QString& title, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        failed = true;
    };
    services.choose_file = [&args](QWidget*, const QString&, const QString&) { return args[1]; };
    marovin::Form1 form(services);
    form.show();

    form.load_initial_field();
    if (failed) return 1;
    form.initialise();
    // The window seeds its starting potentials from the time of day; the grids are set up
    // again as "Initialise arrays" sets them up, from the fixed seed.
    marovin::uniform_random random(seed);
    const marovin::surface& source = form.picture2_surface();
    marovin::initialise_arrays(
        form.field_grids(), [&source](int x, int y) { return marovin::get_pixel(source, x, y); },
        random);
    form.do_cycles();
    if (auto* calculate = form.findChild<QPushButton*>(QStringLiteral("Command6")))
        calculate->click();
    // A point between the electrodes, and the pointer resting beside them.
    form.pick_point(100, 100);
    form.cursor_readout(150, 60);
    QCoreApplication::processEvents();

    const QImage shot = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QString error;
    if (!marovin::write_whole_file(marovin::native_path(args[2]), marovin::png_bytes(shot),
                                   &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
