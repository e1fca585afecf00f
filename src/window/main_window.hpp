// SPDX-License-Identifier: MIT
// The program's one window: its controls, its commands, the runs of relaxation sweeps
// and the readouts of the output display.
#pragma once

#include "display/shown_map.hpp"
#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "field/random.hpp"
#include "physics/convergence.hpp"
#include "window/examples_folder.hpp"
#include "window/services.hpp"

#include <QWidget>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace marovin {

class background_job;
class command_button;
class surface_view;
class window_additions;

class Form1 : public QWidget {
    Q_OBJECT
  public:
    // The client area, which the user cannot resize.
    static constexpr int client_width = 649;
    static constexpr int client_height = 501;
    // The commands that let events through while they work ("Initialise arrays", "Do
    // cycles", "Draw") can run inside one another: one pressed while another lets events
    // through runs there, nested. At most this many are under way at once; a press
    // beyond is ignored until those below have finished or the program ends. A nested run
    // takes about 3.4 KiB of stack in the optimised build and 7.5 KiB in the sanitize
    // build (test_run_faults::held_return_nests_runs_only_up_to_the_bound measures it),
    // so without a bound a few thousand presses during a run exhaust the 8 MiB stack of
    // the main thread. 64 levels take at most about 0.5 MiB and leave the rest to the
    // command at the top (a file dialog, a picture being decoded).
    static constexpr int max_nested_commands = 64;

    explicit Form1(window_services services = {}, QWidget* parent = nullptr);
    ~Form1() override;

    grids& field_grids() { return *grids_; }
    // The output display's surface, with the map of the last refresh on it (waited for
    // when it is still being drawn).
    surface& picture1_surface();
    const surface& picture2_surface() const { return source_picture_; }
    // The cross-section plot's surface, with the plot of the last refresh on it (waited
    // for when it is still being drawn).
    const surface& picture3_surface();
    // Where the file-open dialog starts: the examples until a picture has been loaded,
    // then that picture's folder.
    const QString& open_folder() const { return open_folder_; }

    // The commands, as their buttons run them.
    void exit_program();
    void load_initial_field();
    // Shows the picture file on the source picture, or tells the user why it cannot: what "Load
    // initial voltage field" does with the chosen file, a dropped file and one named on
    // the command line.
    void load_field_file(const QString& path);
    void initialise();
    void show_point();
    void update_point_readout();
    void do_cycles();
    void draw_equipotentials_now();
    void export_now();
    // Ctrl+S and Ctrl+C: the output display's picture to a PNG file or to the clipboard.
    void save_output_display();
    void copy_output_display();

    // The pictures that can be saved and copied, each as shown (the output display with
    // what is drawn over it).
    enum class picture { output_display, cross_section_plot };
    void save_picture(picture which);
    void copy_picture(picture which);

    // F5: replaces the potentials with the converged solution for the same electrodes
    // and border, then refreshes as the end of a run does. During a run, the run goes on
    // from the solved grid.
    void solve_to_convergence();

    // The sweeps since "Initialise arrays" and, while watched, how far they are from
    // convergence.
    convergence_tracker& convergence() { return convergence_; }
    // The map the output display shows now.
    const shown_map& map_shown() const { return shown_map_; }
    // Where "Export cross section" writes now; empty (and *error says why) when nowhere.
    QString export_destination(QString* error = nullptr) const;
    // Set once the program is ending: no command runs any more.
    bool ending() const { return closing_; }
    // `command` as a handler that does nothing once the program is ending. Every input that
    // can still arrive after Exit or a close (a queued click, a key, a menu entry, a drop)
    // reaches the window through this one guard. The command takes the signal's arguments
    // when it can, and none otherwise (QAction::triggered's `checked`, for one).
    template <typename Command> auto unless_ending(Command command)
    {
        return [this, command](auto&&... arguments) {
            if (closing_) return;
            if constexpr (std::is_invocable_v<Command, decltype(arguments)...>)
                command(std::forward<decltype(arguments)>(arguments)...);
            else
                command();
        };
    }

    // The output display's pointer handlers, in its pixel coordinates.
    void cursor_readout(float x, float y);
    void pick_point(float x, float y);

  signals:
    // A run redrew the display after sweep `sweep` (the refreshes within the loop).
    void refreshed(double sweep);
    // A run drew its final display and is about to report "Ready/finished.".
    void run_finished();
    // The display, the point readout and the plot were redrawn from the grids: at each
    // refresh of a run, at its end, and after a solve.
    void display_refreshed();
    // A map was drawn on the output display, by a command or a refresh.
    void display_drawn();
    // The map and the plot of a refresh within a run, drawn on the map thread, were put on
    // the output display and the plot (the refresh itself came before, with display_drawn
    // and refreshed).
    void refresh_map_shown();
    // "Initialise arrays" set the grids from the picture.
    void initialised();
    // A solve replaced the potentials and the window was refreshed.
    void solved();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Makes the controls (form_layout.cpp), sets the font and the tab order.
    void build_controls();
    void use_classic_style();
    // Draws the output display in the mode the option buttons select now. `in_background`
    // (the refreshes within a run): the voltage and equipotential maps are drawn on the
    // map thread from a copy of the grids taken now, and shown when finished.
    void draw_display(bool in_background = false);
    // The output display by the options, the point readout and the plot: what each
    // refresh of a run and its end redraw.
    void refresh_display(bool in_background = false);
    // Starts drawing a map of the grids as they are now on the map thread, and the
    // cross-section plot after it: `draw` gets a copy of the grids (the potentials, and the
    // electrodes when `electrodes`) and a copy of the output display's surface to draw on,
    // the plot a copy of the plot's. Size mismatches are refused here, at once, as drawing
    // in place would.
    using map_drawing = void (*)(const grids&, surface&, double number, double bandwidth);
    void draw_map_in_background(map_drawing draw, bool electrodes, double number = 0,
                                double bandwidth = 0);
    // Puts the map and the plot being drawn on the map thread on the output display and
    // the plot, waiting for them if needed. Everything that reads or draws on either
    // surface calls it first, so what a refresh drew comes before what follows it.
    void show_background_map();
    // Notes the map just drawn on the output display.
    void map_drawn(const shown_map& shown);
    // One sweep; `refresh_follows` when a refresh comes right after it, `last` when it is
    // the run's last.
    void sweep(bool refresh_follows, bool last);
    surface_view* view_of(picture which) const;
    void show_grids_at(std::optional<int> x, std::optional<int> y, QLabel* voltage,
                       QLabel* field) const;
    double number_in(const QLineEdit* box) const;
    // Lets the window system deliver queued input and repaint. False once the program is
    // ending: the caller must return at once.
    bool yield_to_window();
    // Runs `command` (a member of Form1 or a callable) on the button's click.
    template <typename Command> void connect_command(command_button* button, Command command);

    window_services services_;
    std::unique_ptr<grids> grids_ = std::make_unique<grids>();
    uniform_random random_{uniform_random::time_of_day_seed()};
    surface output_picture_;
    surface source_picture_;
    surface plot_picture_;
    // Set by Exit and by closing the window; every run stops at its next yield.
    bool closing_ = false;
    // The commands under way that let events through, each nested in the one before.
    int nested_commands_ = 0;
    QString open_folder_;
    // The last file the output display was saved to, and the plot.
    QString saved_file_;
    QString saved_plot_file_;
    convergence_tracker convergence_;
    shown_map shown_map_;
    // The map thread's side of a refresh: the grids it draws from, the surfaces it draws
    // on (swapped with the output display's and the plot's when shown), and whether a map
    // is under way.
    std::unique_ptr<grids> map_grids_;
    surface map_picture_;
    surface map_plot_;
    // Where the map thread's map and plot differ from those shown (changed_pixels).
    QRect map_changed_;
    QRect plot_changed_;
    bool map_pending_ = false;
    // After the members its jobs use, so that it ends (waiting for a job) before them.
    std::unique_ptr<background_job> map_thread_;

    // The controls, named by role; beside each, the object name that tests and users'
    // scripts address (findChild) and what it is. form_layout.cpp names, places and
    // captions them.
    command_button* exit_button_; // Command1: Exit
    command_button* load_button_; // Command2: Load initial voltage field
    command_button* draw_voltage_button_; // Command3: Draw voltage field
    command_button* initialise_button_; // Command4: Initialise arrays
    command_button* do_cycles_button_; // Command5: Do cycles
    command_button* calculate_field_button_; // Command6: Calculate field strength
    command_button* draw_field_button_; // Command7: Draw field strength
    command_button* show_point_button_; // Command8: Show point
    command_button* update_point_button_; // Command9: Update (the point readout)
    command_button* draw_cross_section_button_; // Command10: Draw cross section
    command_button* draw_equipotentials_button_; // Command11: Draw equipotentials
    command_button* export_button_; // Command12: Export cross section
    QLineEdit* cycles_box_; // Text1: cycles to run
    QLineEdit* display_every_box_; // Text2: display every (cycles)
    QLineEdit* point_x_box_; // Text3: point x
    QLineEdit* point_y_box_; // Text4: point y
    QLineEdit* equipotential_count_box_; // Text5: equipotentials: number
    QLineEdit* equipotential_width_box_; // Text6: equipotentials: bandwidth
    QLabel* initialised_label_; // Label1: initialisation status ("Done")
    QLabel* run_status_label_; // Label7: run status ("Ready/finished.")
    QLabel* cursor_voltage_label_; // Label8: cursor voltage
    QLabel* cursor_field_label_; // Label12: cursor field strength
    QLabel* cursor_x_label_; // Label13: cursor x
    QLabel* cursor_y_label_; // Label14: cursor y
    QLabel* point_field_label_; // Label19: point field strength
    QLabel* point_voltage_label_; // Label20: point voltage
    QRadioButton* voltage_option_; // Option1: display: voltage
    QRadioButton* field_strength_option_; // Option2: display: field strength
    QRadioButton* equipotentials_option_; // Option3: display: equipotentials
    QButtonGroup* display_options_;
    surface_view* output_view_; // Picture1: output display
    surface_view* source_view_; // Picture2: source picture
    surface_view* plot_view_; // Picture3: cross-section plot
    // The context menu, the shortcuts and the small windows beyond the controls.
    window_additions* additions_ = nullptr;
};

} // namespace marovin
