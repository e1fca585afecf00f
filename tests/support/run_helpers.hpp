// SPDX-License-Identifier: MIT
// Helpers for the tests of runs ("Do cycles") and of the point marker: what a run
// reported, the grids a run must reach, and the white cross "Show point" draws.
#pragma once

#include "field/grids.hpp"
#include "window/main_window.hpp"
#include "window_fixtures.hpp"

#include <QImage>
#include <QStringList>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

namespace marovin::testing {

// What the window's runs reported, in order: the sweep of each refresh, and "end" for each
// final drawing; the status label at each refresh; and actions to take at chosen refreshes.
struct run_log {
    explicit run_log(Form1& form)
    {
        QObject::connect(&form, &Form1::refreshed, &form, [this, &form](double sweep) {
            events << QString::number(sweep);
            status_at_refresh << label_text(form, "Label7");
            if (const auto action = at_refresh.find(events.size()); action != at_refresh.end())
                action->second();
        });
        QObject::connect(&form, &Form1::run_finished, &form, [this] { events << "end"; });
    }
    QStringList events;
    QStringList status_at_refresh;
    // Run at the n-th refresh (counting from 1 over every run).
    std::map<qsizetype, std::function<void()>> at_refresh;
};

// The sweep numbers first, first + step, ... up to last, as the run log writes them.
inline QStringList sweep_list(int first, int step, int last)
{
    QStringList list;
    for (int i = first; i <= last; i += step)
        list << QString::number(i);
    return list;
}

// The grids after `sweeps` sweeps from the state `start` puts, computed apart from the
// window.
inline std::unique_ptr<grids> swept(int sweeps,
                                    const std::function<void(grids&)>& start = fill_known_state)
{
    auto g = std::make_unique<grids>();
    start(*g);
    for (int i = 0; i < sweeps; ++i)
        relax_cycle(*g);
    return g;
}

// Where a picture that was black before "Show point" at (x, y) differs from a black
// 200 x 200 picture with a white cross there: lines from x - 3 to x + 3 and from y - 3 to
// y + 3, only their parts inside the picture. Empty when it does not differ.
inline QString white_cross_mismatch(const QImage& image, double x, double y)
{
    if (image.size() != QSize(200, 200)) return QStringLiteral("the picture is not 200 x 200");
    for (int px = 0; px < 200; ++px)
        for (int py = 0; py < 200; ++py) {
            const bool on_cross =
                (py == y && std::fabs(px - x) <= 3) || (px == x && std::fabs(py - y) <= 3);
            if (image.pixel(px, py) != (on_cross ? qRgb(255, 255, 255) : qRgb(0, 0, 0)))
                return QStringLiteral("pixel %1, %2 should be %3")
                    .arg(px)
                    .arg(py)
                    .arg(on_cross ? "white" : "black");
        }
    return {};
}

} // namespace marovin::testing
