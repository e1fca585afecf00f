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
    surface& picture1_surface() { return picture1_; }
    const surface& picture2_surface() const { return picture2_; }
    const surface& picture3_surface() const { return picture3_; }
    // Where the file-open dialog starts: the examples until a picture has been loaded,
    // then that picture's folder.
    const QString& open_folder() const { return open_folder_; }

    // The commands, as their buttons run them.
    void exit_program();
    void load_initial_field();
    // Shows the picture file on Picture2, or tells the user why it cannot: what "Load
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
    // Draws the output display in the mode the option buttons select now.
    void draw_display();
    // The output display by the options, the point readout and the plot: what each
    // refresh of a run and its end redraw.
    void refresh_display();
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
    surface picture1_;
    surface picture2_;
    surface picture3_;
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

    // The controls, by the object names that tests and users' scripts address (findChild),
    // each with what it is; form_layout.cpp places and captions them.
    command_button* Command1; // Exit
    command_button* Command2; // Load initial voltage field
    command_button* Command3; // Draw voltage field
    command_button* Command4; // Initialise arrays
    command_button* Command5; // Do cycles
    command_button* Command6; // Calculate field strength
    command_button* Command7; // Draw field strength
    command_button* Command8; // Show point
    command_button* Command9; // Update (the point readout)
    command_button* Command10; // Draw cross section
    command_button* Command11; // Draw equipotentials
    command_button* Command12; // Export cross section
    QLineEdit* Text1; // cycles to run
    QLineEdit* Text2; // display every (cycles)
    QLineEdit* Text3; // point x
    QLineEdit* Text4; // point y
    QLineEdit* Text5; // equipotentials: number
    QLineEdit* Text6; // equipotentials: bandwidth
    QLabel* Label1; // initialisation status ("Done")
    QLabel* Label7; // run status ("Ready/finished.")
    QLabel* Label8; // cursor voltage
    QLabel* Label12; // cursor field strength
    QLabel* Label13; // cursor x
    QLabel* Label14; // cursor y
    QLabel* Label19; // point field strength
    QLabel* Label20; // point voltage
    QRadioButton* Option1; // display: voltage
    QRadioButton* Option2; // display: field strength
    QRadioButton* Option3; // display: equipotentials
    QButtonGroup* display_options_;
    surface_view* Picture1; // output display
    surface_view* Picture2; // source picture
    surface_view* Picture3; // cross-section plot
    // The context menu, the shortcuts and the small windows beyond the controls.
    window_additions* additions_ = nullptr;
};

} // namespace marovin
