// The program's one window: its controls, its commands, the runs of relaxation sweeps
// and the readouts of the output display.
#pragma once

#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "field/random.hpp"
#include "window/services.hpp"

#include <QWidget>
#include <memory>
#include <optional>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace marovin {

class command_button;
class surface_view;

// The folder of example pictures installed with the program in `program_folder`
// (../share/marovin/examples beside it, else the first marovin/examples among the data
// folders); the home folder when there is none.
QString find_examples_folder(const QString& program_folder);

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

    // The output display's pointer handlers, in its pixel coordinates.
    void cursor_readout(float x, float y);
    void pick_point(float x, float y);

  signals:
    // A run redrew the display after sweep `sweep` (the refreshes within the loop).
    void refreshed(double sweep);
    // A run drew its final display and is about to report "Ready/finished.".
    void run_finished();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void use_classic_style();
    // Draws the output display in the mode the option buttons select now.
    void draw_display();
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
    // The last file the output display was saved to.
    QString saved_file_;

    command_button* Command1;
    command_button* Command2;
    command_button* Command3;
    command_button* Command4;
    command_button* Command5;
    command_button* Command6;
    command_button* Command7;
    command_button* Command8;
    command_button* Command9;
    command_button* Command10;
    command_button* Command11;
    command_button* Command12;
    QLineEdit* Text1;
    QLineEdit* Text2;
    QLineEdit* Text3;
    QLineEdit* Text4;
    QLineEdit* Text5;
    QLineEdit* Text6;
    QLabel* Label1;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label12;
    QLabel* Label13;
    QLabel* Label14;
    QLabel* Label19;
    QLabel* Label20;
    QRadioButton* Option1;
    QRadioButton* Option2;
    QRadioButton* Option3;
    QButtonGroup* display_options_;
    surface_view* Picture1;
    surface_view* Picture2;
    surface_view* Picture3;
};

} // namespace marovin
