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
#include "window/surface_view.hpp"

#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <exception>
#include <limits>
#include <type_traits>

namespace marovin {
namespace {

// The layout was drawn for a small 8-point sans-serif; DejaVu Sans at this pixel size
// fits every caption into its control, whatever the screen's resolution.
constexpr int font_pixel_size = 9;

template <typename T> T* named(T* widget, const char* name, QRect geometry)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

enum class align { left, right };

QLabel* add_label(QWidget* parent, const char* name, const QString& text, QRect geometry,
                  align alignment = align::left)
{
    auto* label = named(new QLabel(text, parent), name, geometry);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment((alignment == align::right ? Qt::AlignRight : Qt::AlignLeft) |
                        Qt::AlignVCenter);
    return label;
}

command_button*
add_button(QWidget* parent, const char* name, const QString& caption, QRect geometry,
           command_button::caption_wrap wrap = command_button::caption_wrap::single_line)
{
    return named(new command_button(caption, wrap, parent), name, geometry);
}

enum class border { framed, none };

QLineEdit* add_text_box(QWidget* parent, const char* name, const QString& text, QRect geometry,
                        border frame = border::framed)
{
    auto* box = named(new QLineEdit(text, parent), name, geometry);
    box->setFrame(frame == border::framed);
    box->setMaxLength(std::numeric_limits<int>::max());
    return box;
}

QGroupBox* add_frame(QWidget* parent, const char* name, const QString& title, QRect geometry)
{
    return named(new QGroupBox(title, parent), name, geometry);
}

QRadioButton* add_option(QWidget* parent, const char* name, const QString& caption, QRect geometry)
{
    return named(new QRadioButton(caption, parent), name, geometry);
}

surface_view* add_picture(QWidget* parent, const char* name, const surface& shown, QPoint at)
{
    auto* view = new surface_view(shown, parent);
    view->setObjectName(QString::fromLatin1(name));
    view->move(at);
    return view;
}

QString text_of(const std::string& text) { return QString::fromStdString(text); }

// One more command that lets events through, for as long as it lives; not entered when
// Form1::max_nested_commands are under way already, and the command must not run.
class nesting_level {
  public:
    explicit nesting_level(int& depth) : depth_(depth), entered_(depth < Form1::max_nested_commands)
    {
        if (entered_) ++depth_;
    }
    ~nesting_level()
    {
        if (entered_) --depth_;
    }
    nesting_level(const nesting_level&) = delete;
    nesting_level& operator=(const nesting_level&) = delete;
    bool entered() const { return entered_; }

  private:
    int& depth_;
    bool entered_;
};

} // namespace

QString find_examples_folder(const QString& program_folder)
{
    const QString beside =
        QDir::cleanPath(program_folder + QStringLiteral("/../share/marovin/examples"));
    if (QFileInfo(beside).isDir()) return beside;
    const QStringList installed = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                            QStringLiteral("marovin/examples"),
                                                            QStandardPaths::LocateDirectory);
    return installed.isEmpty() ? QDir::homePath() : installed.front();
}

template <typename Command> void Form1::connect_command(command_button* button, Command command)
{
    // Once the program is ending, input still queued runs no further command.
    connect(button, &QAbstractButton::clicked, this, [this, command] {
        if (closing_) return;
        if constexpr (std::is_member_function_pointer_v<Command>)
            (this->*command)();
        else
            command();
    });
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
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(font_pixel_size);
    setFont(font);

    using wrap = command_button::caption_wrap;
    // Created in this order, later controls lie above earlier ones where a large loaded
    // picture makes Picture2 reach under them.
    Command2 = add_button(this, "Command2", "Load initial voltage field", {8, 8, 137, 25});
    add_label(this, "Label3", "Output display:", {216, 16, 73, 17});
    Picture2 = add_picture(this, "Picture2", picture2_, {8, 40});
    Picture1 = add_picture(this, "Picture1", picture1_, {216, 40});
    Command4 = add_button(this, "Command4", "Initialise arrays", {424, 40, 137, 25});
    Label1 = add_label(this, "Label1", "Done", {568, 40, 41, 17});

    auto* frame1 = add_frame(this, "Frame1", "Array update", {424, 72, 217, 161});
    add_label(frame1, "Label4", "Cycles to run:", {8, 16, 65, 17}, align::right);
    Text1 = add_text_box(frame1, "Text1", "1000", {80, 16, 41, 19});
    add_label(frame1, "Label5", "Display every", {8, 40, 65, 17}, align::right);
    Text2 = add_text_box(frame1, "Text2", "50", {80, 40, 41, 19});
    add_label(frame1, "Label6", "cycles", {128, 40, 41, 17});
    add_label(frame1, "Label23", "Display:", {32, 64, 41, 17}, align::right);
    Option1 = add_option(frame1, "Option1", "Voltage", {80, 64, 105, 17});
    Option2 = add_option(frame1, "Option2", "Field strength", {80, 80, 97, 17});
    Option3 = add_option(frame1, "Option3", "Equipotentials", {80, 96, 97, 17});
    Command5 = add_button(frame1, "Command5", "Do cycles", {8, 120, 113, 25});
    Label7 = add_label(frame1, "Label7", "Ready/finished.", {128, 120, 81, 17});

    Command3 = add_button(this, "Command3", "Draw voltage field", {424, 240, 137, 25});

    auto* frame2 = add_frame(this, "Frame2", "At point (click to define)", {8, 248, 201, 129});
    Command8 = add_button(frame2, "Command8", "Show point", {16, 24, 41, 33}, wrap::word_wrap);
    add_label(frame2, "Label15", "X:", {64, 24, 17, 17}, align::right);
    Text3 = add_text_box(frame2, "Text3", "0", {88, 24, 49, 19}, border::none);
    add_label(frame2, "Label16", "Y:", {64, 48, 17, 17}, align::right);
    Text4 = add_text_box(frame2, "Text4", "0", {88, 48, 49, 19}, border::none);
    Command9 = add_button(frame2, "Command9", "Update", {144, 40, 49, 25});
    add_label(frame2, "Label17", "Voltage:", {32, 72, 49, 17}, align::right);
    Label20 = add_label(frame2, "Label20", "", {88, 72, 105, 17});
    add_label(frame2, "Label18", "Field strength:", {8, 96, 73, 17}, align::right);
    Label19 = add_label(frame2, "Label19", "", {88, 96, 105, 17});

    auto* frame3 = add_frame(this, "Frame3", "At cursor (move mouse)", {216, 248, 201, 129});
    add_label(frame3, "Label10", "X:", {64, 24, 17, 17}, align::right);
    Label13 = add_label(frame3, "Label13", "", {88, 24, 49, 17});
    add_label(frame3, "Label11", "Y:", {64, 48, 17, 17}, align::right);
    Label14 = add_label(frame3, "Label14", "", {88, 48, 49, 17});
    add_label(frame3, "Label2", "Voltage:", {32, 72, 49, 17}, align::right);
    Label8 = add_label(frame3, "Label8", "", {88, 72, 105, 17});
    add_label(frame3, "Label9", "Field strength:", {8, 96, 73, 17}, align::right);
    Label12 = add_label(frame3, "Label12", "", {88, 96, 105, 17});

    Command6 = add_button(this, "Command6", "Calculate field strength", {424, 272, 137, 25});
    Command12 =
        add_button(this, "Command12", "Export cross section", {576, 280, 65, 49}, wrap::word_wrap);
    Command7 = add_button(this, "Command7", "Draw field strength", {424, 304, 137, 25});
    Command1 = add_button(this, "Command1", "E&xit", {424, 336, 137, 25});
    Command10 =
        add_button(this, "Command10", "Draw cross section", {576, 336, 65, 33}, wrap::word_wrap);
    Picture3 = add_picture(this, "Picture3", picture3_, {424, 376});

    auto* frame4 = add_frame(this, "Frame4", "Equipotentials", {216, 384, 201, 105});
    add_label(frame4, "Label21", "Number:", {16, 24, 49, 17}, align::right);
    Text5 = add_text_box(frame4, "Text5", "10", {72, 24, 65, 19});
    add_label(frame4, "Label22", "Bandwidth:", {8, 48, 57, 17}, align::right);
    Text6 = add_text_box(frame4, "Text6", "10", {72, 48, 65, 19});
    Command11 = add_button(frame4, "Command11", "Draw", {8, 72, 81, 25});

    // An exclusive group is one Tab stop, at the selected option; the arrow keys move
    // among the three.
    display_options_ = new QButtonGroup(this);
    display_options_->addButton(Option1, 1);
    display_options_->addButton(Option2, 2);
    display_options_->addButton(Option3, 3);
    Option1->setChecked(true);

    QWidget* const tab_order[] = {Command1, Command2, Command4, Command3,  Picture1,  Picture2,
                                  Command6, Command7, Text1,    Text2,     Command5,  Text3,
                                  Text4,    Command8, Command9, Command11, Text5,     Text6,
                                  Option1,  Option2,  Option3,  Picture3,  Command10, Command12};
    for (std::size_t i = 1; i < std::size(tab_order); ++i)
        setTabOrder(tab_order[i - 1], tab_order[i]);
    Command1->setFocus();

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
    new QShortcut(QKeySequence::Save, this, [this] {
        if (!closing_) save_output_display();
    });
    new QShortcut(QKeySequence::Copy, this, [this] {
        if (!closing_) copy_output_display();
    });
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

bool Form1::yield_to_window()
{
    QCoreApplication::processEvents();
    return !closing_;
}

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

surface_view* Form1::view_of(picture which) const
{
    return which == picture::cross_section_plot ? Picture3 : Picture1;
}

void Form1::save_output_display() { save_picture(picture::output_display); }

void Form1::copy_output_display() { copy_picture(picture::output_display); }

void Form1::save_picture(picture which)
{
    const bool plot = which == picture::cross_section_plot;
    const QString title =
        plot ? QStringLiteral("Save cross-section plot") : QStringLiteral("Save output display");
    QString& saved = plot ? saved_plot_file_ : saved_file_;
    const QString proposed = saved.isEmpty()
                                 ? QDir::home().filePath(plot ? QStringLiteral("cross-section.png")
                                                              : QStringLiteral("output.png"))
                                 : saved;
    const QImage image = view_of(which)->shown_image();
    const QString name = services_.choose_save_file(this, title, proposed);
    if (name.isEmpty()) return;
    QString error;
    // A pipe whose reader does not read keeps the write waiting: the window goes on
    // meanwhile, as during a run, and Exit ends the wait.
    if (!write_whole_file(native_path(name), png_bytes(image), &error,
                          [this] { return !yield_to_window(); })) {
        if (!closing_) services_.show_warning(this, title, error);
        return;
    }
    saved = name;
}

void Form1::copy_picture(picture which)
{
    QGuiApplication::clipboard()->setImage(view_of(which)->shown_image());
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

void Form1::do_cycles()
{
    const nesting_level level(nested_commands_);
    if (!level.entered()) return;
    Label7->setText(QStringLiteral("Running..."));
    if (!yield_to_window()) return;
    // Read once: edits during the run do not change it.
    const double cycles = number_in(Text1);
    const double interval = number_in(Text2);
    double counter = 0;
    for (double i = 1; i <= cycles; ++i) {
        // The loop's own comparisons, made ahead: whether a refresh follows this sweep.
        const bool last = !(i + 1 <= cycles);
        sweep(counter + 1 > interval || last, last);
        counter = counter + 1;
        if (counter > interval) {
            refresh_display();
            counter = 0;
            Label7->setText(text_of(number_text(i)));
            emit refreshed(i);
        }
        if (!yield_to_window()) return;
    }
    refresh_display();
    emit run_finished();
    Label7->setText(QStringLiteral("Ready/finished."));
    yield_to_window();
}

} // namespace marovin
