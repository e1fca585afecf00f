// SPDX-License-Identifier: MIT
// The window's additions: what it offers beyond its controls, without moving any: F5
// (solve to convergence), Ctrl+K (conductors and capacitance), Ctrl+L (field lines),
// Ctrl+I (convergence) and F1 (help), the context menu of the output display and the
// plot, and the small windows they open.
#pragma once

#include "physics/conductor_report.hpp"
#include "window/output_overlay.hpp"

#include <QList>
#include <QObject>
#include <optional>

class QAction;

namespace marovin {

class Form1;
class surface_view;
class capacitance_dialog;
class convergence_window;
class help_window;

class window_additions : public QObject {
    Q_OBJECT
  public:
    // Adds the actions to `form` (their keys work anywhere in it) and the context menu to
    // its two pictures.
    window_additions(Form1& form, surface_view* output_view, surface_view* plot_view);
    ~window_additions() override;

    // The actions in the order the context menu lists them.
    QList<QAction*> actions() const { return actions_; }
    const output_overlay& overlay() const { return overlay_; }

    // The small windows, once opened (null before).
    capacitance_dialog* conductors_dialog() const { return conductors_; }
    convergence_window* convergence() const { return convergence_; }
    help_window* help() const { return help_; }

    void open_conductors();
    void open_convergence();
    void open_help();
    void set_field_lines(bool on);

  private:
    QAction* add_action(const char* name, const QString& text, const QKeySequence& key);
    void show_context_menu(surface_view* view, QPoint at);
    // After a map was drawn: the field lines traced again, the mark taken away.
    void map_drawn();
    void update_conductors();
    void record_convergence();
    void update_help();
    void mark_conductor(int id);

    Form1& form_;
    surface_view* output_view_;
    surface_view* plot_view_;
    QList<QAction*> actions_;
    QAction* field_lines_ = nullptr;
    output_overlay overlay_;
    // Children of the window, made when first opened and kept (closing only hides them).
    capacitance_dialog* conductors_ = nullptr;
    convergence_window* convergence_ = nullptr;
    help_window* help_ = nullptr;
};

} // namespace marovin
