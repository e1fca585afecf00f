// SPDX-License-Identifier: MIT
#include "window/main_window.hpp"

#include "display/cross_section.hpp"
#include "display/maps.hpp"
#include "display/text_number.hpp"
#include "files/locations.hpp"
#include "files/paths.hpp"
#include "files/write.hpp"
#include "numbers/numbers.hpp"
#include "physics/grid_arrays.hpp"
#include "solve/multigrid.hpp"
#include "window/additions.hpp"
#include "window/background_job.hpp"
#include "window/command_button.hpp"
#include "window/drop_loader.hpp"
#include "window/nesting_level.hpp"
#include "window/surface_view.hpp"

#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QShortcut>
#include <QStyle>
#include <QStyleFactory>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>

namespace marovin {
namespace {

QString text_of(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// Every click goes through unless_ending, so a click still queued after Exit or a close runs
// nothing. The inner lambda takes no arguments, so clicked's checked flag is dropped. A
// member-function pointer is called on this window; any other callable is called as it is.
template <typename Command> void Form1::connect_command(command_button* button, Command command)
{
    connect(button, &QAbstractButton::clicked, this, unless_ending([this, command] {
                if constexpr (std::is_member_function_pointer_v<Command>)
                    (this->*command)();
                else
                    command();
            }));
}

// The window flags leave out the maximise button, which matches the fixed size set below. The map
// job's completion callback only queues a call to this window, so the surface swap in
// show_background_map always runs on the window's thread.
Form1::Form1(window_services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      services_(std::move(services)), output_picture_(make_output_display()),
      source_picture_(make_source_picture()), plot_picture_(make_plot()),
      open_folder_(find_examples_folder(QCoreApplication::applicationDirPath())),
      map_thread_(std::make_unique<background_job>([this] {
          // Shown from the window's thread; also while it waits in a nested event loop (a
          // dialog opened during a run), where the run's own yields do not come.
          QMetaObject::invokeMethod(
              this,
              [this] {
                  // The map is shown only if it is still pending and the job reports finished. A
                  // caller may already have shown it through show_background_map, which clears
                  // map_pending_.
                  if (map_pending_ && map_thread_->finished()) show_background_map();
              },
              Qt::QueuedConnection);
      }))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Marovin"));
    setFixedSize(client_width, client_height);
    // This must come before every use of a control pointer below, because build_controls creates
    // them.
    build_controls();

    output_view_->setCursor(Qt::CrossCursor);
    // With mouse tracking on, pointer_moved arrives without a held button, so the cursor readout
    // follows the pointer.
    output_view_->setMouseTracking(true);
    connect(output_view_, &surface_view::pointer_moved, this, &Form1::cursor_readout);
    connect(output_view_, &surface_view::pressed, this, &Form1::pick_point);

    connect_command(exit_button_, &Form1::exit_program);
    connect_command(load_button_, &Form1::load_initial_field);
    // A pending map is shown first. Otherwise its later swap would replace this drawing, and the
    // map thread could still be reading the surface.
    connect_command(draw_voltage_button_, [this] {
        show_background_map();
        draw_voltage_field(*grids_, output_picture_);
        output_view_->update();
        map_drawn({shown_map::kind::voltage});
    });
    connect_command(initialise_button_, &Form1::initialise);
    connect_command(do_cycles_button_, &Form1::do_cycles);
    connect_command(calculate_field_button_, [this] { calculate_field_strength(*grids_); });
    connect_command(draw_field_button_, [this] {
        show_background_map();
        const bool drawn = draw_field_strength(*grids_, output_picture_);
        output_view_->update();
        // The map is noted as shown only when draw_field_strength reports that it drew. Otherwise
        // shown_map_ keeps the previous map.
        if (drawn) map_drawn(field_strength_map(arrays_of(*grids_)));
    });
    connect_command(show_point_button_, &Form1::show_point);
    connect_command(update_point_button_, &Form1::update_point_readout);
    // The plot is not a map of the output display, so map_drawn is not called here.
    connect_command(draw_cross_section_button_, [this] {
        show_background_map();
        draw_cross_section(*grids_, plot_picture_);
        plot_view_->update();
    });
    connect_command(draw_equipotentials_button_, &Form1::draw_equipotentials_now);
    connect_command(export_button_, &Form1::export_now);

    // Additions without a control of their own: the standard save and copy keys act
    // on the output display, and a picture file dropped anywhere on the window loads.
    // Text boxes keep their own Ctrl+C for selected text.
    new QShortcut(QKeySequence::Save, this, unless_ending([this] { save_output_display(); }));
    new QShortcut(QKeySequence::Copy, this, unless_ending([this] { copy_output_display(); }));
    // Drops are accepted only while the program is not closing. They load through load_field_file,
    // the same path the Load command and the command line take.
    new drop_loader(
        this, [this] { return !closing_; }, [this](const QString& path) { load_field_file(path); });
    additions_ = new window_additions(*this, output_view_, plot_view_);

    // Both sizes are added so the window system can pick whichever it needs.
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/marovin-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/marovin-32.png"), QSize(32, 32));
    setWindowIcon(icon);
    // The style is set last so that findChildren in use_classic_style reaches every child widget
    // made above.
    use_classic_style();
}

void Form1::use_classic_style()
{
    // The layout places frame captions on the frame's top line, as the classic style
    // draws them; it is set on this window only, so dialogs keep the desktop's style.
    QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"));
    // If the platform has no style by that name, the window keeps the style it has.
    if (!classic) return;
    // Parenting the style to this window ties its lifetime to the window's. QWidget::setStyle does
    // not pass down to existing children, hence the loop.
    classic->setParent(this);
    setStyle(classic);
    for (QWidget* child : findChildren<QWidget*>())
        child->setStyle(classic);
}

Form1::~Form1() = default;

// Every numeric box is read through text_number, so all commands parse their input the same way.
double Form1::number_in(const QLineEdit* box) const { return text_number(box->text()); }

void Form1::exit_program()
{
    // The flag is set before close(), so closeEvent and any input still queued see the program as
    // ending. Runs stop at their next yield.
    closing_ = true;
    close();
    QCoreApplication::quit();
}

void Form1::closeEvent(QCloseEvent* event)
{
    // Closing from the title bar stops runs and ends the application just as Exit does.
    closing_ = true;
    QCoreApplication::quit();
    event->accept();
}

void Form1::load_initial_field()
{
    const QString name =
        services_.choose_file(this, QStringLiteral("Load voltage field"), open_folder_);
    // An empty name, with no file chosen, leaves the picture and the start folder as they were.
    if (name.isEmpty()) return;
    load_field_file(name);
}

void Form1::load_field_file(const QString& path)
{
    QString error;
    if (!load_picture(source_picture_, path, &error)) {
        services_.show_warning(this, QStringLiteral("Load voltage field"),
                               error + QStringLiteral("\nThe current picture is kept."));
        return;
    }
    // The start folder changes only after a successful load, so the next dialog opens where the
    // last picture that loaded lives.
    open_folder_ = QFileInfo(path).absolutePath();
    source_view_->picture_changed();
}

void Form1::initialise()
{
    // The guard bounds how deeply runs can nest. When the bound is reached, the press is ignored.
    const nesting_level level(nested_commands_);
    if (!level.entered()) return;
    initialised_label_->setText(QStringLiteral("Running"));
    // The yield lets "Running" paint before the arrays are filled. If the program ends during it,
    // the grids are left untouched.
    if (!yield_to_window()) return;
    initialise_arrays(*grids_, source_picture_, random_);
    // The tracker is reset after the arrays are refilled, so sweep counts start from zero for the
    // new grids.
    convergence_.reset();
    initialised_label_->setText(QStringLiteral("Done"));
    emit initialised();
}

// This draws a seven-pixel cross centred on the point. For x=100, y=50 the horizontal arm runs
// from 97 to 103 on row 50, and the vertical arm runs from 47 to 53. The background map is shown
// first so the cross lands on the current map.
void Form1::show_point()
{
    const double x = number_in(point_x_box_);
    const double y = number_in(point_y_box_);
    show_background_map();
    draw_line(output_picture_, x - 3, y, x + 3, y, white);
    draw_line(output_picture_, x, y - 3, x, y + 3, white);
    output_view_->update();
}

void Form1::show_grids_at(std::optional<int> x, std::optional<int> y, QLabel* voltage,
                          QLabel* field) const
{
    // Outside the grids there is no cell to read: the labels stay empty.
    if (!x || !y) {
        voltage->clear();
        field->clear();
        return;
    }
    // The grids are indexed column first, [x][y]. Values are cut to three decimals before they are
    // formatted.
    voltage->setText(text_of(number_text(cut_three_decimals(grids_->voltage_grid[*x][*y]))));
    field->setText(text_of(number_text(cut_three_decimals(grids_->field_grid[*x][*y]))));
}

void Form1::update_point_readout()
{
    // cell_index yields no value for a position outside the grid, and then show_grids_at clears
    // both labels.
    show_grids_at(cell_index(number_in(point_x_box_), grid_size), cell_index(number_in(point_y_box_), grid_size),
                  point_voltage_label_, point_field_label_);
}

void Form1::cursor_readout(float x, float y)
{
    cursor_x_label_->setText(text_of(number_text(x, single_digits)));
    cursor_y_label_->setText(text_of(number_text(y, single_digits)));
    show_grids_at(cell_index(x, grid_size), cell_index(y, grid_size), cursor_voltage_label_, cursor_field_label_);
}

void Form1::pick_point(float x, float y)
{
    // The boxes get the locale's decimal separator, so the number reads as a user there would type
    // it.
    const std::string separator = QLocale().decimalPoint().toStdString();
    point_x_box_->setText(text_of(plain_number_text(x, separator, single_digits)));
    point_y_box_->setText(text_of(plain_number_text(y, separator, single_digits)));
    // The readout is then taken from the boxes just written, so it matches what Update would show.
    update_point_readout();
}

void Form1::draw_equipotentials_now()
{
    const nesting_level level(nested_commands_);
    if (!level.entered()) return;
    const double number = number_in(equipotential_count_box_);
    const double bandwidth = number_in(equipotential_width_box_);
    show_background_map();
    draw_equipotentials(*grids_, output_picture_, number, bandwidth);
    output_view_->update();
    // The count and bandwidth go into shown_map_, so listeners of display_drawn know which
    // equipotential map is on the display. The yield's result is unused because nothing follows
    // it.
    map_drawn({shown_map::kind::equipotentials, 0, 0, number, bandwidth});
    yield_to_window();
}

QString Form1::export_destination(QString* error) const
{
    // A file named in the services takes precedence. Otherwise export_path supplies the place, and
    // it may set *error when there is none.
    return services_.export_file.isEmpty() ? export_path(error) : services_.export_file;
}

void Form1::export_now()
{
    QString error;
    const QString path = export_destination(&error);
    // The error text comes either from export_path, when no path was found, or from
    // export_cross_section, when writing failed.
    if (path.isEmpty() || !export_cross_section(*grids_, path, &error))
        services_.show_warning(this, QStringLiteral("Export cross section"), error);
}

void Form1::map_drawn(const shown_map& shown)
{
    shown_map_ = shown;
    emit display_drawn();
}

void Form1::draw_display(bool in_background)
{
    std::optional<shown_map> drawn;
    // Each option is checked on its own. In the background case, the voltage map is recorded as
    // drawn at once, although its pixels arrive only when the job is shown.
    if (voltage_option_->isChecked()) {
        if (in_background) {
            draw_map_in_background(
                [](const grids& g, surface& s, double, double) { draw_voltage_field(g, s); },
                false);
        } else {
            show_background_map();
            draw_voltage_field(*grids_, output_picture_);
        }
        drawn = shown_map{shown_map::kind::voltage};
    }
    if (field_strength_option_->isChecked()) {
        // Field strength is always drawn on the window's thread, and it is recalculated from the
        // current potentials first.
        show_background_map();
        calculate_field_strength(*grids_);
        if (draw_field_strength(*grids_, output_picture_)) drawn = field_strength_map(arrays_of(*grids_));
    }
    if (equipotentials_option_->isChecked()) {
        const double number = number_in(equipotential_count_box_);
        const double bandwidth = number_in(equipotential_width_box_);
        if (in_background) {
            draw_map_in_background([](const grids& g, surface& s, double n,
                                      double w) { draw_equipotentials(g, s, n, w); },
                                   true, number, bandwidth);
        } else {
            show_background_map();
            draw_equipotentials(*grids_, output_picture_, number, bandwidth);
        }
        drawn = shown_map{shown_map::kind::equipotentials, 0, 0, number, bandwidth};
    }
    // A map under way repaints the display when it is shown.
    if (!map_pending_) output_view_->update();
    if (drawn) map_drawn(*drawn);
}

void Form1::refresh_display(bool in_background)
{
    // The last refresh's drawings first: a map under way after draw_display is this one's.
    show_background_map();
    // Any map this call starts on the map thread stays pending after draw_display. The
    // show_background_map above only flushes the previous refresh's map.
    draw_display(in_background);
    update_point_readout();
    // A map drawn on the map thread brings the plot of the same grids with it.
    if (!map_pending_) {
        draw_cross_section(*grids_, plot_picture_);
        plot_view_->update();
    }
    emit display_refreshed();
}

surface& Form1::picture1_surface()
{
    // Waiting here means a caller never reads a surface the map thread may still be writing or is
    // about to replace.
    show_background_map();
    return output_picture_;
}

const surface& Form1::picture3_surface()
{
    show_background_map();
    return plot_picture_;
}

namespace {

// Makes `to` a copy of `from`, in to's own pixel buffer when it has the same layout.
void copy_surface(const surface& from, surface& to)
{
    // The destination's image is moved out so its buffer can be reused. A memcpy needs an
    // identical size, format and stride and a non-null source; any other case makes a deep copy.
    // Reuse spares an allocation on every refresh.
    QImage pixels = std::move(to.image);
    to.background = from.background;
    to.scaled = from.scaled;
    to.scale_left = from.scale_left;
    to.scale_top = from.scale_top;
    to.scale_right = from.scale_right;
    to.scale_bottom = from.scale_bottom;
    to.pen_width = from.pen_width;
    if (pixels.size() == from.image.size() && pixels.format() == from.image.format() &&
        pixels.bytesPerLine() == from.image.bytesPerLine() && !from.image.isNull()) {
        std::memcpy(pixels.bits(), from.image.constBits(), std::size_t(from.image.sizeInBytes()));
        to.image = std::move(pixels);
    } else {
        to.image = from.image.copy();
    }
}

} // namespace

void Form1::draw_map_in_background(map_drawing draw, bool electrodes, double number,
                                   double bandwidth)
{
    // This finishes and swaps any earlier job before map_picture_, map_plot_ and map_grids_ are
    // reused.
    show_background_map();
    // Mismatched sizes are refused here on the window's thread, before any job starts.
    require_matching_sizes(*grids_);
    // The copy of the potentials (320 KB for the window's grids, one memcpy) is all of the
    // map that the sweeps wait for.
    if (!map_grids_ || map_grids_->width() != grids_->width() ||
        map_grids_->height() != grids_->height())
        map_grids_ = std::make_unique<grids>(grids_->width(), grids_->height());
    // Only the potentials are copied each time. The electrode grid is copied only when the drawing
    // uses it, so otherwise map_grids_ keeps whatever electrodes it last had.
    map_grids_->voltage_grid = grids_->voltage_grid;
    if (electrodes) map_grids_->fixed_grid = grids_->fixed_grid;
    // Until the map is shown nothing writes the output display's or the plot's surface
    // (every writer shows the map first), so the map thread may read them.
    map_thread_->start([this, draw, number, bandwidth] {
        // The job starts from a copy of the shown output picture, so the new map is drawn over
        // what the display already holds.
        copy_surface(output_picture_, map_picture_);
        draw(*map_grids_, map_picture_, number, bandwidth);
        // What differs from the pictures shown is all that is repainted: late in a run
        // most maps and plots are the same as the last refresh's to the pixel.
        map_changed_ = changed_pixels(output_picture_.image, map_picture_.image);
        copy_surface(plot_picture_, map_plot_);
        draw_cross_section(*map_grids_, map_plot_);
        plot_changed_ = changed_pixels(plot_picture_.image, map_plot_.image);
    });
    // This is set after start. The completion callback is queued to the window's thread, so it
    // runs only after this returns and then finds the map pending.
    map_pending_ = true;
}

void Form1::show_background_map()
{
    if (!map_pending_) return;
    // After the swap, the surfaces that were shown become the next job's drawing surfaces, and
    // copy_surface reuses their buffers.
    map_pending_ = false;
    map_thread_->wait();
    std::swap(output_picture_, map_picture_);
    std::swap(plot_picture_, map_plot_);
    // Only the rectangles where the new pictures differ are repainted.
    output_view_->update_pixels(map_changed_);
    plot_view_->update_pixels(plot_changed_);
    emit refresh_map_shown();
}

void Form1::sweep(bool refresh_follows, bool last)
{
    // The tracker sees the grids both before and after each relaxation cycle, which lets it
    // measure how much one sweep changed.
    convergence_.before_sweep(arrays_of(*grids_), refresh_follows, last);
    relax_cycle(*grids_);
    convergence_.after_sweep(arrays_of(*grids_));
}

void Form1::solve_to_convergence()
{
    const QString title = QStringLiteral("Solve to convergence");
    const grid_arrays arrays = arrays_of(*grids_);
    solve::report report;
    try {
        // An exception from building the solver or from solving is reported as a warning, and the
        // window is then neither refreshed nor marked solved.
        const solve::multigrid_solver solver(arrays.geometry());
        report = solver.solve(arrays.potential);
    } catch (const std::exception& e) {
        services_.show_warning(this, title,
                               QStringLiteral("The potentials could not be solved: %1.")
                                   .arg(QString::fromStdString(e.what())));
        return;
    }
    convergence_.replaced();
    // The display is refreshed on the window's thread, because in_background defaults to false.
    refresh_display();
    run_status_label_->setText(QStringLiteral("Ready/finished."));
    emit solved();
    // A solve that stops short still keeps its potentials and its refresh. The warning only
    // reports the iterations and the residual, given to three significant digits.
    if (!report.converged)
        services_.show_warning(
            this, title,
            QStringLiteral("The solve stopped after %1 iterations, short of convergence: the "
                           "largest residual is %2 of the largest potential.")
                .arg(report.iterations)
                .arg(report.relative_residual, 0, 'g', 3));
}

} // namespace marovin
