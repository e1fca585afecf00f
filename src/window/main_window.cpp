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
#include <exception>
#include <limits>
#include <type_traits>

namespace marovin {
namespace {

QString text_of(const std::string& text) { return QString::fromStdString(text); }

} // namespace

template <typename Command> void Form1::connect_command(command_button* button, Command command)
{
    connect(button, &QAbstractButton::clicked, this, unless_ending([this, command] {
                if constexpr (std::is_member_function_pointer_v<Command>)
                    (this->*command)();
                else
                    command();
            }));
}

Form1::Form1(window_services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      services_(std::move(services)), picture1_(make_output_display()),
      picture2_(make_source_picture()), picture3_(make_plot()),
      open_folder_(find_examples_folder(QCoreApplication::applicationDirPath()))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Marovin"));
    setFixedSize(client_width, client_height);
    build_controls();

    Picture1->setCursor(Qt::CrossCursor);
    Picture1->setMouseTracking(true);
    connect(Picture1, &surface_view::pointer_moved, this, &Form1::cursor_readout);
    connect(Picture1, &surface_view::pressed, this, &Form1::pick_point);

    connect_command(Command1, &Form1::exit_program);
    connect_command(Command2, &Form1::load_initial_field);
    connect_command(Command3, [this] {
        draw_voltage_field(*grids_, picture1_);
        Picture1->update();
        map_drawn({shown_map::kind::voltage});
    });
    connect_command(Command4, &Form1::initialise);
    connect_command(Command5, &Form1::do_cycles);
    connect_command(Command6, [this] { calculate_field_strength(*grids_); });
    connect_command(Command7, [this] {
        const bool drawn = draw_field_strength(*grids_, picture1_);
        Picture1->update();
        if (drawn) map_drawn(field_strength_map(arrays_of(*grids_)));
    });
    connect_command(Command8, &Form1::show_point);
    connect_command(Command9, &Form1::update_point_readout);
    connect_command(Command10, [this] {
        draw_cross_section(*grids_, picture3_);
        Picture3->update();
    });
    connect_command(Command11, &Form1::draw_equipotentials_now);
    connect_command(Command12, &Form1::export_now);

    // Additions without a control of their own: the standard save and copy keys act
    // on the output display, and a picture file dropped anywhere on the window loads.
    // Text boxes keep their own Ctrl+C for selected text.
    new QShortcut(QKeySequence::Save, this, unless_ending([this] { save_output_display(); }));
    new QShortcut(QKeySequence::Copy, this, unless_ending([this] { copy_output_display(); }));
    new drop_loader(
        this, [this] { return !closing_; }, [this](const QString& path) { load_field_file(path); });
    additions_ = new window_additions(*this, Picture1, Picture3);

    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/marovin-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/marovin-32.png"), QSize(32, 32));
    setWindowIcon(icon);
    use_classic_style();
}

void Form1::use_classic_style()
{
    // The layout places frame captions on the frame's top line, as the classic style
    // draws them; it is set on this window only, so dialogs keep the desktop's style.
    QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"));
    if (!classic) return;
    classic->setParent(this);
    setStyle(classic);
    for (QWidget* child : findChildren<QWidget*>())
        child->setStyle(classic);
}

Form1::~Form1() = default;

double Form1::number_in(const QLineEdit* box) const { return text_number(box->text()); }

void Form1::exit_program()
{
    closing_ = true;
    close();
    QCoreApplication::quit();
}

void Form1::closeEvent(QCloseEvent* event)
{
    closing_ = true;
    QCoreApplication::quit();
    event->accept();
}

void Form1::load_initial_field()
{
    const QString name =
        services_.choose_file(this, QStringLiteral("Load voltage field"), open_folder_);
    if (name.isEmpty()) return;
    load_field_file(name);
}

void Form1::load_field_file(const QString& path)
{
    QString error;
    if (!load_picture(picture2_, path, &error)) {
        services_.show_warning(this, QStringLiteral("Load voltage field"),
                               error + QStringLiteral("\nThe current picture is kept."));
        return;
    }
    open_folder_ = QFileInfo(path).absolutePath();
    Picture2->picture_changed();
}

void Form1::initialise()
{
    const nesting_level level(nested_commands_);
    if (!level.entered()) return;
    Label1->setText(QStringLiteral("Running"));
    if (!yield_to_window()) return;
    initialise_arrays(*grids_, picture2_, random_);
    convergence_.reset();
    Label1->setText(QStringLiteral("Done"));
    emit initialised();
}

void Form1::show_point()
{
    const double x = number_in(Text3);
    const double y = number_in(Text4);
    draw_line(picture1_, x - 3, y, x + 3, y, white);
    draw_line(picture1_, x, y - 3, x, y + 3, white);
    Picture1->update();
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
    voltage->setText(text_of(number_text(cut_three_decimals(grids_->voltage_grid[*x][*y]))));
    field->setText(text_of(number_text(cut_three_decimals(grids_->field_grid[*x][*y]))));
}

void Form1::update_point_readout()
{
    show_grids_at(cell_index(number_in(Text3), grid_size), cell_index(number_in(Text4), grid_size),
                  Label20, Label19);
}

void Form1::cursor_readout(float x, float y)
{
    Label13->setText(text_of(number_text(x, single_digits)));
    Label14->setText(text_of(number_text(y, single_digits)));
    show_grids_at(cell_index(x, grid_size), cell_index(y, grid_size), Label8, Label12);
}

void Form1::pick_point(float x, float y)
{
    const std::string separator = QLocale().decimalPoint().toStdString();
    Text3->setText(text_of(plain_number_text(x, separator, single_digits)));
    Text4->setText(text_of(plain_number_text(y, separator, single_digits)));
    update_point_readout();
}

void Form1::draw_equipotentials_now()
{
    const nesting_level level(nested_commands_);
    if (!level.entered()) return;
    const double number = number_in(Text5);
    const double bandwidth = number_in(Text6);
    draw_equipotentials(*grids_, picture1_, number, bandwidth);
    Picture1->update();
    map_drawn({shown_map::kind::equipotentials, 0, 0, number, bandwidth});
    yield_to_window();
}

QString Form1::export_destination(QString* error) const
{
    return services_.export_file.isEmpty() ? export_path(error) : services_.export_file;
}

void Form1::export_now()
{
    QString error;
    const QString path = export_destination(&error);
    if (path.isEmpty() || !export_cross_section(*grids_, path, &error))
        services_.show_warning(this, QStringLiteral("Export cross section"), error);
}

void Form1::map_drawn(const shown_map& shown)
{
    shown_map_ = shown;
    emit display_drawn();
}

void Form1::draw_display()
{
    std::optional<shown_map> drawn;
    if (Option1->isChecked()) {
        draw_voltage_field(*grids_, picture1_);
        drawn = shown_map{shown_map::kind::voltage};
    }
    if (Option2->isChecked()) {
        calculate_field_strength(*grids_);
        if (draw_field_strength(*grids_, picture1_)) drawn = field_strength_map(arrays_of(*grids_));
    }
    if (Option3->isChecked()) {
        const double number = number_in(Text5);
        const double bandwidth = number_in(Text6);
        draw_equipotentials(*grids_, picture1_, number, bandwidth);
        drawn = shown_map{shown_map::kind::equipotentials, 0, 0, number, bandwidth};
    }
    Picture1->update();
    if (drawn) map_drawn(*drawn);
}

void Form1::refresh_display()
{
    draw_display();
    update_point_readout();
    draw_cross_section(*grids_, picture3_);
    Picture3->update();
    emit display_refreshed();
}

void Form1::sweep(bool refresh_follows, bool last)
{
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
        const solve::multigrid_solver solver(arrays.geometry());
        report = solver.solve(arrays.potential);
    } catch (const std::exception& e) {
        services_.show_warning(this, title,
                               QStringLiteral("The potentials could not be solved: %1.")
                                   .arg(QString::fromStdString(e.what())));
        return;
    }
    convergence_.replaced();
    refresh_display();
    Label7->setText(QStringLiteral("Ready/finished."));
    emit solved();
    if (!report.converged)
        services_.show_warning(
            this, title,
            QStringLiteral("The solve stopped after %1 iterations, short of convergence: the "
                           "largest residual is %2 of the largest potential.")
                .arg(report.iterations)
                .arg(report.relative_residual, 0, 'g', 3));
}

} // namespace marovin
