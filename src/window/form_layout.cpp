// SPDX-License-Identifier: MIT
// The window's controls: where each stands, its object name and its caption.
#include "window/command_button.hpp"
#include "window/main_window.hpp"
#include "window/surface_view.hpp"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <iterator>

namespace marovin {
namespace {

// The layout was drawn for a small 8-point sans-serif; DejaVu Sans at this pixel size
// fits every caption into its control, whatever the screen's resolution.
constexpr int font_pixel_size = 9;

// Every helper below goes through here. The geometry is in the parent's coordinates, so a control
// inside a frame is placed relative to that frame and not to the window. The same pointer comes
// back with its concrete type, so callers can keep it as a QLabel, QLineEdit and so on.
template <typename T> T* named(T* widget, const char* name, QRect geometry)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

// Captions that stand before a text box are right-aligned, so that they end just left of it.
enum class align { left, right };

QLabel* add_label(QWidget* parent, const char* name, const QString& text, QRect geometry,
                  align alignment = align::left)
{
    auto* label = named(new QLabel(text, parent), name, geometry);
    // Plain text, so a caption is never read as rich text, whatever characters it holds.
    label->setTextFormat(Qt::PlainText);
    // Vertical centring is always added, so a caption sits in the middle of its 17-pixel box,
    // level with the 19-pixel text box beside it.
    label->setAlignment((alignment == align::right ? Qt::AlignRight : Qt::AlignLeft) |
                        Qt::AlignVCenter);
    return label;
}

// Captions stay on one line by default. The narrow buttons ("Show point", "Export cross section",
// "Draw cross section") pass word_wrap so that theirs break over several lines.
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
    // Only the point's X and Y boxes go without a frame; they are still editable and in the Tab
    // chain.
    box->setFrame(frame == border::framed);
    // Lifts QLineEdit's default limit of 32767 characters, so that long text pasted into a box is
    // not cut short.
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

// Unlike the other helpers this only moves the view to `at` and sets no size, so the view keeps
// whatever size it gives itself.
surface_view* add_picture(QWidget* parent, const char* name, const surface& shown, QPoint at)
{
    auto* view = new surface_view(shown, parent);
    view->setObjectName(QString::fromLatin1(name));
    view->move(at);
    return view;
}

} // namespace

// Builds every control of the main window in one pass, then the display-option group, the Tab
// chain and the starting focus. Frames and fixed captions are kept only by their parents; the
// controls the window works with are stored in members.
void Form1::build_controls()
{
    // Set on the window, so every control below inherits this font unless it sets its own.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(font_pixel_size);
    setFont(font);

    using wrap = command_button::caption_wrap;
    // Created in this order, later controls lie above earlier ones where a large loaded
    // picture makes the source picture reach under them.
    load_button_ = add_button(this, "Command2", "Load initial voltage field", {8, 8, 137, 25});
    add_label(this, "Label3", "Output display:", {216, 16, 73, 17});
    source_view_ = add_picture(this, "Picture2", source_picture_, {8, 40});
    output_view_ = add_picture(this, "Picture1", output_picture_, {216, 40});
    initialise_button_ = add_button(this, "Command4", "Initialise arrays", {424, 40, 137, 25});
    initialised_label_ = add_label(this, "Label1", "Done", {568, 40, 41, 17});

    // Children of a frame use frame coordinates: "Text1" at {80, 16} lands at (504, 88) in the
    // window, which is the frame's corner (424, 72) plus its own offset.
    auto* frame1 = add_frame(this, "Frame1", "Array update", {424, 72, 217, 161});
    add_label(frame1, "Label4", "Cycles to run:", {8, 16, 65, 17}, align::right);
    // The boxes start filled: 1000 cycles to run, a display every 50.
    cycles_box_ = add_text_box(frame1, "Text1", "1000", {80, 16, 41, 19});
    add_label(frame1, "Label5", "Display every", {8, 40, 65, 17}, align::right);
    display_every_box_ = add_text_box(frame1, "Text2", "50", {80, 40, 41, 19});
    add_label(frame1, "Label6", "cycles", {128, 40, 41, 17});
    add_label(frame1, "Label23", "Display:", {32, 64, 41, 17}, align::right);
    voltage_option_ = add_option(frame1, "Option1", "Voltage", {80, 64, 105, 17});
    field_strength_option_ = add_option(frame1, "Option2", "Field strength", {80, 80, 97, 17});
    equipotentials_option_ = add_option(frame1, "Option3", "Equipotentials", {80, 96, 97, 17});
    do_cycles_button_ = add_button(frame1, "Command5", "Do cycles", {8, 120, 113, 25});
    run_status_label_ = add_label(frame1, "Label7", "Ready/finished.", {128, 120, 81, 17});
    // It changes at every refresh of a run. Filling its own background (the window's
    // colour, which is what the frame shows there) spares the frame, title and all, a
    // repaint under it each time; the pixels are the same.
    run_status_label_->setAutoFillBackground(true);

    draw_voltage_button_ = add_button(this, "Command3", "Draw voltage field", {424, 240, 137, 25});

    // frame2 holds the point chosen by a press on the output display, with its voltage and field
    // strength; frame3 shows the same figures for the pointer.
    auto* frame2 = add_frame(this, "Frame2", "At point (click to define)", {8, 248, 201, 129});
    show_point_button_ = add_button(frame2, "Command8", "Show point", {16, 24, 41, 33}, wrap::word_wrap);
    add_label(frame2, "Label15", "X:", {64, 24, 17, 17}, align::right);
    point_x_box_ = add_text_box(frame2, "Text3", "0", {88, 24, 49, 19}, border::none);
    add_label(frame2, "Label16", "Y:", {64, 48, 17, 17}, align::right);
    point_y_box_ = add_text_box(frame2, "Text4", "0", {88, 48, 49, 19}, border::none);
    update_point_button_ = add_button(frame2, "Command9", "Update", {144, 40, 49, 25});
    add_label(frame2, "Label17", "Voltage:", {32, 72, 49, 17}, align::right);
    point_voltage_label_ = add_label(frame2, "Label20", "", {88, 72, 105, 17});
    add_label(frame2, "Label18", "Field strength:", {8, 96, 73, 17}, align::right);
    point_field_label_ = add_label(frame2, "Label19", "", {88, 96, 105, 17});

    auto* frame3 = add_frame(this, "Frame3", "At cursor (move mouse)", {216, 248, 201, 129});
    add_label(frame3, "Label10", "X:", {64, 24, 17, 17}, align::right);
    cursor_x_label_ = add_label(frame3, "Label13", "", {88, 24, 49, 17});
    add_label(frame3, "Label11", "Y:", {64, 48, 17, 17}, align::right);
    cursor_y_label_ = add_label(frame3, "Label14", "", {88, 48, 49, 17});
    add_label(frame3, "Label2", "Voltage:", {32, 72, 49, 17}, align::right);
    cursor_voltage_label_ = add_label(frame3, "Label8", "", {88, 72, 105, 17});
    add_label(frame3, "Label9", "Field strength:", {8, 96, 73, 17}, align::right);
    cursor_field_label_ = add_label(frame3, "Label12", "", {88, 96, 105, 17});

    calculate_field_button_ = add_button(this, "Command6", "Calculate field strength", {424, 272, 137, 25});
    // The buttons to the right of the main column are only 65 pixels wide, so their captions wrap.
    export_button_ =
        add_button(this, "Command12", "Export cross section", {576, 280, 65, 49}, wrap::word_wrap);
    draw_field_button_ = add_button(this, "Command7", "Draw field strength", {424, 304, 137, 25});
    // The & makes X the mnemonic, so Alt+X presses Exit from anywhere in the window, as the help's
    // key list says.
    exit_button_ = add_button(this, "Command1", "E&xit", {424, 336, 137, 25});
    draw_cross_section_button_ =
        add_button(this, "Command10", "Draw cross section", {576, 336, 65, 33}, wrap::word_wrap);
    plot_view_ = add_picture(this, "Picture3", plot_picture_, {424, 376});

    // Number and Bandwidth of the equipotential map; both start at 10.
    auto* frame4 = add_frame(this, "Frame4", "Equipotentials", {216, 384, 201, 105});
    add_label(frame4, "Label21", "Number:", {16, 24, 49, 17}, align::right);
    equipotential_count_box_ = add_text_box(frame4, "Text5", "10", {72, 24, 65, 19});
    add_label(frame4, "Label22", "Bandwidth:", {8, 48, 57, 17}, align::right);
    equipotential_width_box_ = add_text_box(frame4, "Text6", "10", {72, 48, 65, 19});
    draw_equipotentials_button_ = add_button(frame4, "Command11", "Draw", {8, 72, 81, 25});

    // An exclusive group is one Tab stop, at the selected option; the arrow keys move
    // among the three.
    display_options_ = new QButtonGroup(this);
    // With ids 1 to 3 in on-screen order, checkedId() gives 1 for Voltage, 2 for Field strength
    // and 3 for Equipotentials.
    display_options_->addButton(voltage_option_, 1);
    display_options_->addButton(field_strength_option_, 2);
    display_options_->addButton(equipotentials_option_, 3);
    // One option is checked from the start, so the exclusive group never has none checked and
    // checkedId() never gives -1.
    voltage_option_->setChecked(true);

    // The Tab chain starts at Exit and runs through the buttons and pictures before the text
    // boxes. The three options stand together, so the group's single Tab stop falls between the
    // Bandwidth box and the plot.
    QWidget* const tab_order[] = {exit_button_, load_button_, initialise_button_, draw_voltage_button_,  output_view_,  source_view_,
                                  calculate_field_button_, draw_field_button_, cycles_box_,    display_every_box_,     do_cycles_button_,  point_x_box_,
                                  point_y_box_,    show_point_button_, update_point_button_, draw_equipotentials_button_, equipotential_count_box_,     equipotential_width_box_,
                                  voltage_option_,  field_strength_option_,  equipotentials_option_,  plot_view_,  draw_cross_section_button_, export_button_};
    // Links each pair of neighbours: 24 controls give 23 setTabOrder calls, from (Exit, load) to
    // (Draw cross section, Export).
    for (std::size_t i = 1; i < std::size(tab_order); ++i)
        setTabOrder(tab_order[i - 1], tab_order[i]);
    // At start-up, Enter or Space therefore presses Exit.
    exit_button_->setFocus();
}

} // namespace marovin
