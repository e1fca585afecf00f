// SPDX-License-Identifier: MIT
#include "window/additions.hpp"

#include "physics/grid_arrays.hpp"
#include "window/capacitance_dialog.hpp"
#include "window/context_menu.hpp"
#include "window/convergence_window.hpp"
#include "window/help_window.hpp"
#include "window/main_window.hpp"
#include "window/surface_view.hpp"

#include <QAction>
#include <QMenu>

namespace marovin {

window_additions::window_additions(Form1& form, surface_view* output_view, surface_view* plot_view)
    : QObject(&form), form_(form), output_view_(output_view), plot_view_(plot_view)
{
    setObjectName(QStringLiteral("additions"));
    // The order of the add_action calls is the order of actions_, so it is also the order the
    // context menu lists them in; each handler is wrapped by form_.unless_ending.
    connect(add_action("solve", QStringLiteral("Solve to convergence"), Qt::Key_F5),
            &QAction::triggered, this, form_.unless_ending([this] { form_.solve_to_convergence(); }));
    connect(add_action("conductors", QStringLiteral("Conductors and capacitance…"),
                       QKeySequence(Qt::CTRL | Qt::Key_K)),
            &QAction::triggered, this, form_.unless_ending([this] { open_conductors(); }));
    // Kept as a member so that set_field_lines can keep the check mark in step. It is connected
    // through toggled rather than triggered, so a setChecked from code also reaches
    // set_field_lines.
    field_lines_ = add_action("field_lines", QStringLiteral("Field lines"),
                              QKeySequence(Qt::CTRL | Qt::Key_L));
    field_lines_->setCheckable(true);
    connect(field_lines_, &QAction::toggled, this,
            form_.unless_ending([this](bool on) { set_field_lines(on); }));
    connect(add_action("convergence", QStringLiteral("Convergence…"),
                       QKeySequence(Qt::CTRL | Qt::Key_I)),
            &QAction::triggered, this, form_.unless_ending([this] { open_convergence(); }));
    connect(add_action("help", QStringLiteral("Help"), Qt::Key_F1), &QAction::triggered, this,
            form_.unless_ending([this] { open_help(); }));

    // Only the output display gets the overlay's composer; the plot view gets the context menu
    // alone.
    output_view_->set_composer([this](const QImage& map) { return overlay_.compose(map); });
    for (surface_view* view : {output_view_, plot_view_}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this,
                form_.unless_ending([this, view](QPoint at) { show_context_menu(view, at); }));
    }

    // Qt calls slots in the order they were connected, so after each drawn map the overlay is
    // updated before the help facts are refreshed.
    connect(&form_, &Form1::display_drawn, this, &window_additions::map_drawn);
    connect(&form_, &Form1::display_refreshed, this, [this] {
        // A refresh records only when the tracker says a record is due, while solved and
        // initialised always call record_convergence, which still requires an open window that is
        // watching.
        if (form_.convergence().record_due()) record_convergence();
    });
    connect(&form_, &Form1::solved, this, &window_additions::record_convergence);
    connect(&form_, &Form1::initialised, this, &window_additions::record_convergence);
    connect(&form_, &Form1::run_finished, this, &window_additions::update_conductors);
    connect(&form_, &Form1::solved, this, &window_additions::update_conductors);
    connect(&form_, &Form1::initialised, this, &window_additions::update_conductors);
    connect(&form_, &Form1::display_drawn, this, &window_additions::update_help);
}

window_additions::~window_additions() = default;

QAction* window_additions::add_action(const char* name, const QString& text,
                                      const QKeySequence& key)
{
    // The form is the action's parent, and adding the action to the form is what makes its
    // shortcut work.
    auto* action = new QAction(text, &form_);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    // Also from the small windows; a modal dialog still keeps them out.
    action->setShortcutContext(Qt::ApplicationShortcut);
    form_.addAction(action);
    actions_ << action;
    return action;
}

void window_additions::show_context_menu(surface_view* view, QPoint at)
{
    // Any view other than plot_view_ is taken to be the output display.
    const Form1::picture which =
        view == plot_view_ ? Form1::picture::cross_section_plot : Form1::picture::output_display;
    QMenu* menu = make_context_menu(
        view, actions_,
        form_.unless_ending([this, which] { form_.save_picture(which); }),
        form_.unless_ending([this, which] { form_.copy_picture(which); }));
    pop_up(menu, view->mapToGlobal(at));
}

void window_additions::set_field_lines(bool on)
{
    // A call that changes the check re-enters this method through toggled() with the same on. The
    // inner call finds the check matching and does the showing or hiding, and the outer call then
    // returns at the next check.
    if (field_lines_->isChecked() != on) field_lines_->setChecked(on); // toggled() comes back
    if (on == overlay_.showing_lines()) return;
    if (on)
        overlay_.show_lines(current_field_lines(arrays_of(form_.field_grids())));
    else
        overlay_.hide_lines();
    output_view_->update();
}

void window_additions::map_drawn()
{
    // With nothing over the map, the map's own drawing repaints the display (a refresh's
    // map drawn on the map thread when it is shown): another repaint now would show the
    // same picture again.
    const bool overlaid = !overlay_.empty();
    // Any conductor mark is dropped after every drawn map, and lines already showing are traced
    // again from the current grids.
    overlay_.unmark();
    if (overlay_.showing_lines())
        overlay_.show_lines(current_field_lines(arrays_of(form_.field_grids())));
    if (overlaid) output_view_->update();
}

void window_additions::open_conductors()
{
    if (!conductors_) {
        // Made once, as a child of the form, and kept afterwards, so its connections are made only
        // once.
        conductors_ = new capacitance_dialog(&form_);
        connect(conductors_, &capacitance_dialog::conductor_chosen, this,
                &window_additions::mark_conductor);
        connect(conductors_, &capacitance_dialog::solve_requested, this,
                form_.unless_ending([this] { form_.solve_to_convergence(); }));
    }
    conductors_->show();
    // The update comes after show(), because update_conductors does nothing while the dialog is
    // hidden.
    update_conductors();
    conductors_->raise();
    conductors_->activateWindow();
}

void window_additions::update_conductors()
{
    if (!conductors_ || !conductors_->isVisible()) return;
    conductors_->show_report(
        report_conductors(arrays_of(form_.field_grids()), &conductors_->report()));
}

void window_additions::mark_conductor(int id)
{
    if (!conductors_) return;
    // The mark uses the map of the report the dialog currently holds.
    overlay_.mark(conductors_->report().map, id);
    output_view_->update();
}

void window_additions::open_convergence()
{
    if (!convergence_) {
        convergence_ = new convergence_window(&form_);
        // Showing or hiding the window turns the tracker's watching on or off, and
        // record_convergence checks that.
        connect(convergence_, &convergence_window::visibility_changed, this,
                [this](bool shown) { form_.convergence().watch(shown); });
    }
    const bool was_visible = convergence_->isVisible();
    convergence_->show();
    // The figures of the grids as they are now, unless the history already ends there.
    const convergence_tracker& tracker = form_.convergence();
    // Example: if the history's last entry has sweeps equal to tracker.sweeps(), opening the
    // window adds no duplicate record. A window that was already visible adds nothing either.
    if (!was_visible &&
        (tracker.history().empty() || tracker.history().back().sweeps != tracker.sweeps()))
        form_.convergence().record(arrays_of(form_.field_grids()));
    convergence_->show_figures(tracker);
    convergence_->raise();
}

void window_additions::record_convergence()
{
    if (!convergence_ || !form_.convergence().watching()) return;
    form_.convergence().record(arrays_of(form_.field_grids()));
    convergence_->show_figures(form_.convergence());
}

void window_additions::open_help()
{
    if (!help_) help_ = new help_window(&form_);
    // The facts are refreshed before the window is shown. Every drawn map refreshes them again,
    // but only once help_ exists.
    update_help();
    help_->show();
    help_->raise();
    help_->activateWindow();
}

void window_additions::update_help()
{
    if (!help_) return;
    help_facts facts;
    facts.map = form_.map_shown();
    // export_destination receives a pointer to facts.export_error, so any error it writes there is
    // shown along with the destination.
    facts.export_file = form_.export_destination(&facts.export_error);
    help_->show_facts(facts);
}

} // namespace marovin
