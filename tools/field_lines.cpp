// SPDX-License-Identifier: MIT
// Draws the field lines of a picture's problem over its voltage map, for the README:
//   marovin-field-lines PICTURE.png OUTPUT.png [SCALE [LINES]]
// It loads the picture as the window does, initialises the grids, solves to convergence,
// traces the field lines and writes the voltage map scaled up SCALE times (default 3)
// with LINES field lines (default 60) drawn over it.
#include "physics/field_lines.hpp"

#include "display/field_line_picture.hpp"
#include "display/maps.hpp"
#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "field/random.hpp"
#include "files/paths.hpp"
#include "files/write.hpp"
#include "physics/charges.hpp"
#include "physics/conductors.hpp"
#include "physics/field_components.hpp"
#include "physics/grid_arrays.hpp"
#include "solve/multigrid.hpp"

#include <QGuiApplication>
#include <cstdio>
#include <memory>

using namespace marovin;

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3 || args.size() > 5) {
        std::fprintf(stderr, "usage: marovin-field-lines PICTURE.png OUTPUT.png [SCALE [LINES]]\n");
        return 2;
    }
    const int scale = args.size() > 3 ? args[3].toInt() : 3;
    const int budget = args.size() > 4 ? args[4].toInt() : 60;
    if (scale < 1 || budget < 1) {
        std::fprintf(stderr, "SCALE and LINES must be whole numbers of at least 1\n");
        return 2;
    }

    surface picture = make_source_picture();
    QString error;
    if (!load_picture(picture, args[1], &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    auto g = std::make_unique<grids>();
    uniform_random random(1);
    initialise_arrays(*g, picture, random);

    const grid_arrays arrays = arrays_of(*g);
    const solve::multigrid_solver solver(arrays.geometry());
    const solve::report r = solver.solve(arrays.potential);
    if (!r.converged) {
        std::fprintf(stderr, "the solve did not converge (relative residual %g)\n",
                     r.relative_residual);
        return 1;
    }
    const physics::cell_view cells = arrays.view();
    const physics::conductor_map map = physics::find_conductors(cells);
    const physics::charge_report charges = physics::check_charges(cells, map);
    for (const std::string& failure : charges.failures)
        std::fprintf(stderr, "%s\n", failure.c_str());
    physics::field_line_options options;
    options.budget = budget;
    const physics::field_line_set lines = physics::trace_field_lines(
        cells, map, charges.charges, physics::electric_field(cells), options);
    std::printf("%d conductors, %zu lines (%d duplicates and %d returning left out)\n", map.count(),
                lines.lines.size(), lines.duplicates_left_out, lines.returning_left_out);

    surface output = make_output_display();
    draw_voltage_field(*g, output);
    const QImage shot = field_line_picture(output.image, scale, lines.lines);
    if (!write_whole_file(native_path(args[2]), png_bytes(shot), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
