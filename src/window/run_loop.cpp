// SPDX-License-Identifier: MIT
// The run of relaxation sweeps ("Do cycles"): its loop, its refreshes and its yields to the
// window, under the re-entry guard of nesting_level.hpp.
#include "display/text_number.hpp"
#include "numbers/numbers.hpp"
#include "window/background_job.hpp"
#include "window/main_window.hpp"
#include "window/nesting_level.hpp"

#include <QCoreApplication>
#include <QLabel>

namespace marovin {

bool Form1::yield_to_window()
{
    // A refresh's map finished on the map thread is shown with these events.
    if (map_pending_ && map_thread_->finished()) show_background_map();
    QCoreApplication::processEvents();
    return !closing_;
}

void Form1::do_cycles()
{
    const nesting_level level(nested_commands_);
    if (!level.entered()) return;
    run_status_label_->setText(QStringLiteral("Running..."));
    if (!yield_to_window()) return;
    // Read once: edits during the run do not change it.
    const double cycles = number_in(cycles_box_);
    const double interval = number_in(display_every_box_);
    double counter = 0;
    for (double i = 1; i <= cycles; ++i) {
        // The loop's own comparisons, made ahead: whether a refresh follows this sweep.
        const bool last = !(i + 1 <= cycles);
        sweep(counter + 1 > interval || last, last);
        counter = counter + 1;
        if (counter > interval) {
            refresh_display(true);
            counter = 0;
            run_status_label_->setText(QString::fromStdString(number_text(i)));
            emit refreshed(i);
        }
        if (!yield_to_window()) return;
    }
    refresh_display();
    emit run_finished();
    run_status_label_->setText(QStringLiteral("Ready/finished."));
    yield_to_window();
}

} // namespace marovin
