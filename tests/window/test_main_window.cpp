// SPDX-License-Identifier: MIT
// The window as the user meets it: its controls, keyboard, commands and readouts.
#include "display/cross_section.hpp"
#include "display/maps.hpp"
#include "numbers/numbers.hpp"
#include "run_helpers.hpp"
#include "window/main_window.hpp"
#include "window/surface_view.hpp"
#include "window_fixtures.hpp"

#include <QButtonGroup>
#include <QFile>
#include <QGroupBox>
#include <QImageReader>
#include <QLocale>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

using namespace marovin;
using namespace marovin::testing;

namespace {

// Builds a solid image of the given size in 32-bit RGB, filled with one colour, to compare whole
// surface images against their start-up colour.
QImage filled(QSize size, QRgb rgb)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(rgb);
    return image;
}

} // namespace

// Each test builds its own Form1 and reaches its controls by object name, so no window state
// carries from one test to the next. Only the files in dir_ are shared across tests.
class TestMainWindow : public QObject {
    Q_OBJECT
  private slots:
    // QtTest runs each slot ending in _data first and feeds its rows, one at a time, to the slot
    // of the same name without that suffix.
    void controls_data();
    void controls();
    void wrapped_captions_paint_on_several_lines_data();
    void wrapped_captions_paint_on_several_lines();
    void window_at_start_up();
    void run_status_paints_as_over_its_frame();

    void tab_order_with_the_options_as_one_stop();
    void alt_x_presses_exit();
    void enter_presses_only_the_focused_button_data();
    void enter_presses_only_the_focused_button();
    void enter_at_start_up_exits();

    void point_readout_data();
    void point_readout();
    void cursor_readout_follows_the_pointer();
    void press_picks_the_point_without_drawing();
    void picked_point_uses_the_locale_separator();

    void load_picture_data();
    void load_picture();
    void initialise_reads_the_loaded_picture();
    void show_point_draws_a_white_cross_data();
    void show_point_draws_a_white_cross();
    void draw_buttons_paint_what_their_procedures_paint();
    void export_writes_or_says_why_not_data();
    void export_writes_or_says_why_not();

  private:
    // Created once with the test object and removed with it, so every test and data row that
    // writes files uses its own file name inside it.
    QTemporaryDir dir_;
};

// Each row's tag is a control's object name, which controls() looks up through
// QTest::currentDataTag. The kind column chooses which checks run for that control.
void TestMainWindow::controls_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");
    // The widest text the control shows later, which must fit as well.
    QTest::addColumn<QString>("later");

    // later defaults to the empty string, so a row gives it only when the control shows a
    // different, wider text at run time, such as a readout or a status.
    struct row {
        const char* name;
        const char* kind;
        const char* parent;
        const char* caption;
        QRect geometry;
        const char* later = "";
    };
    const row rows[] = {
        {"Command2", "button", "Form1", "Load initial voltage field", {8, 8, 137, 25}},
        {"Label3", "label", "Form1", "Output display:", {216, 16, 73, 17}},
        {"Picture2", "picture", "Form1", "", {8, 40, 202, 202}},
        {"Picture1", "picture", "Form1", "", {216, 40, 202, 202}},
        {"Command4", "button", "Form1", "Initialise arrays", {424, 40, 137, 25}},
        {"Label1", "label", "Form1", "Done", {568, 40, 41, 17}, "Running"},
        {"Frame1", "frame", "Form1", "Array update", {424, 72, 217, 161}},
        {"Command3", "button", "Form1", "Draw voltage field", {424, 240, 137, 25}},
        {"Frame2", "frame", "Form1", "At point (click to define)", {8, 248, 201, 129}},
        {"Frame3", "frame", "Form1", "At cursor (move mouse)", {216, 248, 201, 129}},
        {"Command6", "button", "Form1", "Calculate field strength", {424, 272, 137, 25}},
        {"Command12", "wrapping button", "Form1", "Export cross section", {576, 280, 65, 49}},
        {"Command7", "button", "Form1", "Draw field strength", {424, 304, 137, 25}},
        {"Command1", "button", "Form1", "E&xit", {424, 336, 137, 25}},
        {"Command10", "wrapping button", "Form1", "Draw cross section", {576, 336, 65, 33}},
        {"Picture3", "picture", "Form1", "", {424, 376, 217, 113}},
        {"Frame4", "frame", "Form1", "Equipotentials", {216, 384, 201, 105}},

        {"Label4", "right label", "Frame1", "Cycles to run:", {8, 16, 65, 17}},
        {"Text1", "text box", "Frame1", "1000", {80, 16, 41, 19}},
        {"Label5", "right label", "Frame1", "Display every", {8, 40, 65, 17}},
        {"Text2", "text box", "Frame1", "50", {80, 40, 41, 19}},
        {"Label6", "label", "Frame1", "cycles", {128, 40, 41, 17}},
        {"Label23", "right label", "Frame1", "Display:", {32, 64, 41, 17}},
        {"Option1", "option", "Frame1", "Voltage", {80, 64, 105, 17}},
        {"Option2", "option", "Frame1", "Field strength", {80, 80, 97, 17}},
        {"Option3", "option", "Frame1", "Equipotentials", {80, 96, 97, 17}},
        {"Command5", "button", "Frame1", "Do cycles", {8, 120, 113, 25}},
        {"Label7", "label", "Frame1", "Ready/finished.", {128, 120, 81, 17}, "Running..."},

        {"Command8", "wrapping button", "Frame2", "Show point", {16, 24, 41, 33}},
        {"Label15", "right label", "Frame2", "X:", {64, 24, 17, 17}},
        {"Text3", "borderless text box", "Frame2", "0", {88, 24, 49, 19}},
        {"Label16", "right label", "Frame2", "Y:", {64, 48, 17, 17}},
        {"Text4", "borderless text box", "Frame2", "0", {88, 48, 49, 19}},
        {"Command9", "button", "Frame2", "Update", {144, 40, 49, 25}},
        {"Label17", "right label", "Frame2", "Voltage:", {32, 72, 49, 17}},
        {"Label20", "label", "Frame2", "", {88, 72, 105, 17}, "-123.456"},
        {"Label18", "right label", "Frame2", "Field strength:", {8, 96, 73, 17}},
        {"Label19", "label", "Frame2", "", {88, 96, 105, 17}, " 123.456"},

        {"Label10", "right label", "Frame3", "X:", {64, 24, 17, 17}},
        {"Label13", "label", "Frame3", "", {88, 24, 49, 17}, "-123"},
        {"Label11", "right label", "Frame3", "Y:", {64, 48, 17, 17}},
        {"Label14", "label", "Frame3", "", {88, 48, 49, 17}, " 199"},
        {"Label2", "right label", "Frame3", "Voltage:", {32, 72, 49, 17}},
        {"Label8", "label", "Frame3", "", {88, 72, 105, 17}, "-123.456"},
        {"Label9", "right label", "Frame3", "Field strength:", {8, 96, 73, 17}},
        {"Label12", "label", "Frame3", "", {88, 96, 105, 17}, " 123.456"},

        {"Label21", "right label", "Frame4", "Number:", {16, 24, 49, 17}},
        {"Text5", "text box", "Frame4", "10", {72, 24, 65, 19}},
        {"Label22", "right label", "Frame4", "Bandwidth:", {8, 48, 57, 17}},
        {"Text6", "text box", "Frame4", "10", {72, 48, 65, 19}},
        {"Command11", "button", "Frame4", "Draw", {8, 72, 81, 25}},
    };
    // The tag must match the widget's objectName exactly, or findChild in controls() returns null
    // and the row fails.
    for (const row& r : rows)
        QTest::newRow(r.name) << QString::fromLatin1(r.kind) << QString::fromLatin1(r.parent)
                              << QString::fromLatin1(r.caption) << r.geometry
                              << QString::fromLatin1(r.later);
}

// Checks that the control exists under the named parent, with the exact geometry and visibility.
// It then runs checks for its kind, mostly that its texts fit the space its style leaves for them.
void TestMainWindow::controls()
{
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);
    QFETCH(QString, later);

    Form1 form;
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    // The form is never shown here, so isVisible would be false for every control; isVisibleTo
    // asks only whether the control would show with the form.
    QVERIFY(widget->isVisibleTo(&form));

    // Every caption fits its control as laid out, in the window's font.
    const QFontMetrics metrics = widget->fontMetrics();
    // Measures the text's width in pixels in the control's own font. For example, "Done" and
    // "Running" must each be at most 41 pixels wide for Label1.
    const auto fits = [&](const QString& text, int width) {
        return metrics.horizontalAdvance(text) <= width;
    };

    // Matches both "button" and "wrapping button" rows; the latter take the wrapping branch below.
    if (kind.endsWith(QLatin1String("button"))) {
        auto* button = qobject_cast<QPushButton*>(widget);
        QVERIFY(button);
        QCOMPARE(button->text(), caption);
        // No push button may be a default button. The Enter tests below depend on this, since a
        // default button would take Return even from a text box.
        QVERIFY(!button->isDefault());
        QStyleOptionButton option;
        option.initFrom(button);
        // The contents rectangle is the space inside the bevel and margins that the style leaves
        // for the caption. It is narrower than the widget's geometry, so fitting is judged against
        // it.
        const QRect area =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // An ampersand marks the access key, as in "E&xit" for Alt+X, and is not drawn, so it is
        // removed before measuring.
        const QString shown = QString(caption).remove(QLatin1Char('&'));
        if (kind == QLatin1String("wrapping button")) {
            // A wrapping caption must be too wide for one line, so the row really needs wrapping.
            // The word-wrapped, centred bounding box must still fit inside the contents area.
            QVERIFY2(!fits(shown, area.width()), "the caption should need to wrap");
            const QRect needed =
                metrics.boundingRect(area, Qt::AlignCenter | Qt::TextWordWrap, shown);
            QVERIFY2(area.contains(needed), qPrintable(shown));
        } else {
            QVERIFY2(fits(shown, area.width()) && metrics.height() <= area.height(),
                     qPrintable(shown));
        }
    } else if (kind.endsWith(QLatin1String("label"))) {
        auto* label = qobject_cast<QLabel*>(widget);
        QVERIFY(label);
        QCOMPARE(label->text(), caption);
        // Only "right label" rows may be right-aligned; a plain "label" with AlignRight set fails
        // too.
        QCOMPARE(bool(label->alignment() & Qt::AlignRight), kind == QLatin1String("right label"));
        // Both the start-up caption and the widest later text must fit. Readouts start empty, so
        // for them only the later text, such as "-123.456", decides.
        QVERIFY(fits(caption, geometry.width()) && fits(later, geometry.width()));
        QVERIFY(metrics.height() <= geometry.height());
    } else if (kind.endsWith(QLatin1String("text box"))) {
        auto* box = qobject_cast<QLineEdit*>(widget);
        QVERIFY(box);
        QCOMPARE(box->text(), caption);
        // hasFrame is true only for "text box" rows; "borderless text box" rows must have no
        // frame.
        QCOMPARE(box->hasFrame(), kind == QLatin1String("text box"));
        QVERIFY(box->alignment() & Qt::AlignLeft);
        // No length limit.
        const QString long_text(70000, QLatin1Char('1'));
        box->setText(long_text);
        QCOMPARE(box->text(), long_text);
    } else if (kind == QLatin1String("frame")) {
        auto* frame = qobject_cast<QGroupBox*>(widget);
        QVERIFY(frame);
        QCOMPARE(frame->title(), caption);
        // Sixteen pixels are kept back from the group box's width for its frame on both sides of
        // the title.
        QVERIFY(fits(caption, geometry.width() - 16));
    } else if (kind == QLatin1String("option")) {
        auto* option = qobject_cast<QRadioButton*>(widget);
        QVERIFY(option);
        QCOMPARE(option->text(), caption);
        // Of the three options, only Voltage starts checked.
        QCOMPARE(option->isChecked(), caption == QLatin1String("Voltage"));
        // The radio indicator and the gap after it take part of the option's width. The caption
        // must fit in what is left.
        const int indicator =
            option->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, option) +
            option->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, option);
        QVERIFY(fits(caption, geometry.width() - indicator));
    } else {
        // Any kind not matched above must be "picture", so a misspelt kind fails instead of
        // passing unchecked.
        QCOMPARE(kind, QStringLiteral("picture"));
        QVERIFY(qobject_cast<surface_view*>(widget));
    }
}

// Rows name a wrapping button and the number of caption lines its painted image must show.
void TestMainWindow::wrapped_captions_paint_on_several_lines_data()
{
    QTest::addColumn<int>("lines");
    QTest::newRow("Command8") << 2;  // Show / point
    QTest::newRow("Command10") << 2; // Draw cross / section
    QTest::newRow("Command12") << 2; // Export cross / section
}

// Grabs the button as painted and counts separate bands of dark caption pixels down its height.
void TestMainWindow::wrapped_captions_paint_on_several_lines()
{
    QFETCH(int, lines);
    Form1 form;
    auto* button = form.findChild<QPushButton*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(button);
    const QImage shot = button->grab().toImage();
    // Count the lines of caption ink inside the button's bevel: bands of inked rows
    // separated by at least two empty rows (anti-aliasing may leave single gaps).
    const int face = qGray(button->palette().color(QPalette::Button).rgb());
    int bands = 0;
    // Starting the counter at two lets the first inked row open a band.
    int empty_rows = 2;
    // A three-pixel margin on each side keeps the bevel out of the scan.
    for (int y = 3; y < shot.height() - 3; ++y) {
        bool inked = false;
        for (int x = 3; x < shot.width() - 3 && !inked; ++x)
            inked = qGray(shot.pixel(x, y)) < face - 80;
        // For example, rows inked, empty, inked make one band, because a single gap does not split
        // it. Rows inked, empty, empty, inked make two.
        if (inked && empty_rows >= 2) ++bands;
        empty_rows = inked ? 0 : empty_rows + 1;
    }
    QCOMPARE(bands, lines);
}

// The window starts with a fixed size: its minimum and maximum are equal, and it has no maximise
// button. It also has no menu bar, and icons at both 16 and 32 pixels.
void TestMainWindow::window_at_start_up()
{
    Form1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Marovin"));
    QCOMPARE(form.minimumSize(), QSize(649, 501));
    QCOMPARE(form.maximumSize(), QSize(649, 501));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.findChildren<QMenuBar*>().isEmpty());
    const QList<QSize> icon_sizes = form.windowIcon().availableSizes();
    QVERIFY(icon_sizes.contains(QSize(16, 16)) && icon_sizes.contains(QSize(32, 32)));

    // Both 200 x 200 pictures white, the plot black; nothing computed.
    QCOMPARE(form.picture1_surface().image, filled({200, 200}, qRgb(255, 255, 255)));
    QCOMPARE(form.picture2_surface().image, filled({200, 200}, qRgb(255, 255, 255)));
    // The plot image is 215 x 111, two pixels less each way than Picture3's 217 x 113, which
    // leaves room for its one-pixel border.
    QCOMPARE(form.picture3_surface().image, filled({215, 111}, qRgb(0, 0, 0)));
    const grids& g = form.field_grids();
    // Every cell of all three grids starts at zero and free.
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            QVERIFY(g.voltage_grid[x][y] == 0 && !g.fixed_grid[x][y] && g.field_grid[x][y] == 0);

    // The surfaces show their pictures inside a flat one-pixel border.
    auto* picture1 = control<surface_view>(form, "Picture1");
    auto* picture3 = control<surface_view>(form, "Picture3");
    QVERIFY(picture1 && picture3);
    const QImage shown1 = picture1->grab().toImage();
    const QImage shown3 = picture3->grab().toImage();
    // The 202-pixel grab holds the 200-pixel picture from 1 to 200, with border pixels at 0 and
    // 201.
    QCOMPARE(shown1.size(), QSize(202, 202));
    QCOMPARE(shown1.pixel(1, 1), qRgb(255, 255, 255));
    QCOMPARE(shown1.pixel(200, 200), qRgb(255, 255, 255));
    QVERIFY(shown1.pixel(0, 0) != qRgb(255, 255, 255));
    QVERIFY(shown1.pixel(201, 100) != qRgb(255, 255, 255));
    QCOMPARE(shown3.pixel(1, 1), qRgb(0, 0, 0));
    // For Picture3 the last picture pixel is (215, 111), just inside the border at 216 and 112.
    QCOMPARE(shown3.pixel(215, 111), qRgb(0, 0, 0));

    QCOMPARE(picture1->cursor().shape(), Qt::CrossCursor);
}

// After showing, focus starts on Exit (Command1). The expected list holds 22 stops, ending back on
// Command1 after one full cycle.
void TestMainWindow::tab_order_with_the_options_as_one_stop()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const auto focused = [] {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                           : QStringLiteral("<none>");
    };
    QCOMPARE(focused(), QStringLiteral("Command1"));

    // Option1 stands for all three options: an exclusive radio group is a single tab stop, at its
    // checked member.
    const QStringList expected = {"Command2",  "Command4", "Command3", "Picture1", "Picture2",
                                  "Command6",  "Command7", "Text1",    "Text2",    "Command5",
                                  "Text3",     "Text4",    "Command8", "Command9", "Command11",
                                  "Text5",     "Text6",    "Option1",  "Picture3", "Command10",
                                  "Command12", "Command1"};
    QStringList seen;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Tab is sent to whichever widget has focus now, as a user's key would be.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << focused();
    }
    QCOMPARE(seen, expected);

    // The arrow keys move among the options and select; the group stays one stop, at the
    // selected option, from either side.
    control<QRadioButton>(form, "Option1")->setFocus();
    // Two Down arrows from Option1 move focus to Option3, and the arrows also check the option
    // they reach.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(focused(), QStringLiteral("Option3"));
    QVERIFY(control<QRadioButton>(form, "Option3")->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focused(), QStringLiteral("Picture3"));
    // Backtab from Picture3 lands on the checked Option3, not the group's first option. Tab from
    // Text6 lands there too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(focused(), QStringLiteral("Option3"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(focused(), QStringLiteral("Text6"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focused(), QStringLiteral("Option3"));
}

// Alt+X is sent while a text box has focus, so only the '&x' access key of "E&xit" can press the
// button.
void TestMainWindow::alt_x_presses_exit()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Away from the Exit button, so only the access key can press it.
    control<QLineEdit>(form, "Text1")->setFocus();
    QSignalSpy exit_clicks(control<QPushButton>(form, "Command1"), &QAbstractButton::clicked);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::AltModifier);
    // QTRY_ macros keep processing events until the condition holds or a timeout passes, since the
    // click may arrive after the key event returns.
    QTRY_COMPARE(exit_clicks.count(), 1);
    QTRY_VERIFY(!form.isVisible());
}

// Each row gives the focused control, the key and whether that control's click should fire. Escape
// never clicks, and Enter in a text box presses no button.
void TestMainWindow::enter_presses_only_the_focused_button_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("pressed");
    QTest::newRow("Enter on Update") << "Command9" << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter on Update") << "Command9" << int(Qt::Key_Enter) << true;
    QTest::newRow("Escape on Update") << "Command9" << int(Qt::Key_Escape) << false;
    QTest::newRow("Enter in a text box") << "Text3" << int(Qt::Key_Return) << false;
    QTest::newRow("Escape in a text box") << "Text3" << int(Qt::Key_Escape) << false;
}

void TestMainWindow::enter_presses_only_the_focused_button()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, pressed);
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* target = form.findChild<QWidget*>(focus);
    QVERIFY(target);
    target->setFocus();
    // One spy per push button, kept in the same order as buttons, so index i pairs a spy with its
    // button.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QList<QPushButton*> buttons = form.findChildren<QPushButton*>();
    for (QPushButton* button : buttons)
        spies.push_back(std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked));

    // The key was stored as an int in the data column and is cast back to Qt::Key here.
    QTest::keyClick(target, Qt::Key(key));
    // Waits long enough for an animated click, whose clicked signal comes after a delay, to be
    // counted.
    QTest::qWait(300); // past any animated click

    for (qsizetype i = 0; i < buttons.size(); ++i) {
        // Every button other than the focused one must stay unclicked when the key is pressed,
        // Exit included; the visibility check after the loop confirms that Exit did not fire.
        const bool expected = pressed && buttons[i] == target;
        QVERIFY2((spies[i]->count() == 1) == expected, qPrintable(buttons[i]->objectName()));
    }
    QVERIFY(form.isVisible());
    // "Update" filled the point readout, and only when it was pressed.
    QCOMPARE(label_text(form, "Label20").isEmpty(), !pressed);
}

// Exit has focus at start-up, so Return presses it and the window closes.
void TestMainWindow::enter_at_start_up_exits()
{
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!form.isVisible());
}

// Expected texts follow the grid values point_readout sets: (57, 120) holds -1.2345 and 1.2349,
// and (56, 120) holds 0.5. Non-negative numbers carry a leading space and no leading zero.
void TestMainWindow::point_readout_data()
{
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<QString>("voltage");
    QTest::addColumn<QString>("field");
    QTest::newRow("start-up point") << "0"
                                    << "0"
                                    << " 0"
                                    << " 0";
    QTest::newRow("cut to three decimals") << "57"
                                           << "120"
                                           << "-1.235"
                                           << " 1.234";
    // Halves round to even: 56.5 reads column 56 and 119.5 reads row 120, so the voltage is (56,
    // 120)'s 0.5, shown " .5".
    QTest::newRow("halves to even") << "56.5"
                                    << "119.5"
                                    << " .5"
                                    << " 0";
    // Text that does not parse, and empty text, read as coordinate 0, giving the start-up zeros.
    QTest::newRow("not a number reads 0") << "abc"
                                          << ""
                                          << " 0"
                                          << " 0";
    // Points outside the grid leave both readouts empty, with no stale text from the earlier
    // reading.
    QTest::newRow("beyond the grid") << "500"
                                     << "120"
                                     << ""
                                     << "";
    QTest::newRow("negative") << "57"
                              << "-3"
                              << ""
                              << "";
    QTest::newRow("infinite") << "1e999"
                              << "5"
                              << ""
                              << "";
    // 199.5 rounds to even, 200, which lies outside the grid, so the readouts are empty.
    QTest::newRow("rounds to 200") << "199.5"
                                   << "5"
                                   << ""
                                   << "";
    QTest::newRow("minus a half rounds to 0") << "-0.5"
                                              << "0"
                                              << " 0"
                                              << " 0";
}

// A first reading at (57, 120) fills both labels. The second reading must then overwrite them,
// blanking them for points outside the grid.
void TestMainWindow::point_readout()
{
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(QString, voltage);
    QFETCH(QString, field);
    Form1 form;
    grids& g = form.field_grids();
    g.voltage_grid[57][120] = -1.2345;
    g.field_grid[57][120] = 1.2349;
    g.voltage_grid[56][120] = 0.5;
    // A readout of another point first: nothing of it may stay behind.
    set_text(form, "Text3", "57");
    set_text(form, "Text4", "120");
    click(form, "Command9");
    QCOMPARE(label_text(form, "Label20"), QStringLiteral("-1.235"));

    set_text(form, "Text3", x);
    set_text(form, "Text4", y);
    click(form, "Command9");
    QCOMPARE(label_text(form, "Label20"), voltage);
    QCOMPARE(label_text(form, "Label19"), field);
}

// The readouts stay empty until the pointer moves. A surface position is shifted back by one pixel
// for the border before it names a grid cell.
void TestMainWindow::cursor_readout_follows_the_pointer()
{
    Form1 form;
    fill_known_state(form.field_grids());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* picture1 = control<surface_view>(form, "Picture1");
    QVERIFY(picture1);
    for (const char* name : {"Label13", "Label14", "Label8", "Label12"})
        QVERIFY(label_text(form, name).isEmpty());

    // Pixel (57, 120) lies inside the one-pixel border.
    QTest::mouseMove(picture1, QPoint(58, 121));
    // Widget position (58, 121) minus the border gives cell (57, 120), shown with a leading space
    // as " 57" and " 120".
    QCOMPARE(label_text(form, "Label13"), QStringLiteral(" 57"));
    QCOMPARE(label_text(form, "Label14"), QStringLiteral(" 120"));
    QCOMPARE(label_text(form, "Label8"), QStringLiteral("-1.235"));
    QCOMPARE(label_text(form, "Label12"), QStringLiteral(" 1.234"));

    // Dragged beyond the surface: the position shows, the grids are not read.
    QMouseEvent drag(QEvent::MouseMove, QPointF(-19, 301), picture1->mapToGlobal(QPointF(-19, 301)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(picture1, &drag);
    QCOMPARE(label_text(form, "Label13"), QStringLiteral("-20"));
    QCOMPARE(label_text(form, "Label14"), QStringLiteral(" 300"));
    QCOMPARE(label_text(form, "Label8"), QString());
    QCOMPARE(label_text(form, "Label12"), QString());

    // A move with a button held reads the grids too.
    QMouseEvent held(QEvent::MouseMove, QPointF(2, 3), picture1->mapToGlobal(QPointF(2, 3)),
                     Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    // With the right button held, widget position (2, 3) names cell (1, 2), and the voltage
    // readout must match number_text for that cell.
    QApplication::sendEvent(picture1, &held);
    QCOMPARE(label_text(form, "Label13"), QStringLiteral(" 1"));
    QCOMPARE(label_text(form, "Label8"),
             QString::fromStdString(number_text(form.field_grids().voltage_grid[1][2])));
}

// Picking a point fills the coordinate boxes and both point readouts, but, unlike Show point,
// leaves the output display's image untouched.
void TestMainWindow::press_picks_the_point_without_drawing()
{
    Form1 form;
    fill_known_state(form.field_grids());
    form.field_grids().field_grid[10][20] = 0.25;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* picture1 = control<surface_view>(form, "Picture1");
    QVERIFY(picture1);
    const QImage before = form.picture1_surface().image;

    // Widget position (11, 21) minus the border picks cell (10, 20), whose field of 0.25 reads "
    // .25".
    QTest::mousePress(picture1, Qt::LeftButton, {}, QPoint(11, 21));
    QTest::mouseRelease(picture1, Qt::LeftButton, {}, QPoint(11, 21));
    QCOMPARE(control<QLineEdit>(form, "Text3")->text(), QStringLiteral("10"));
    QCOMPARE(control<QLineEdit>(form, "Text4")->text(), QStringLiteral("20"));
    QCOMPARE(label_text(form, "Label20"),
             QString::fromStdString(number_text(form.field_grids().voltage_grid[10][20])));
    QCOMPARE(label_text(form, "Label19"), QStringLiteral(" .25"));
    QCOMPARE(form.picture1_surface().image, before);

    // Any button picks.
    QTest::mousePress(picture1, Qt::RightButton, {}, QPoint(58, 121));
    QTest::mouseRelease(picture1, Qt::RightButton, {}, QPoint(58, 121));
    QCOMPARE(label_text(form, "Label20"), QStringLiteral("-1.235"));
}

void TestMainWindow::picked_point_uses_the_locale_separator()
{
    // The default locale is set before the form is built and restored before any comparison. A
    // failing QCOMPARE returns at once and would otherwise leave German as the default for later
    // tests.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Form1 form;
    // The float 0.1f is not exactly one tenth. Showing seven significant digits gives "0,1" rather
    // than its longer double expansion.
    form.pick_point(12.5f, 0.1f);
    QLocale::setDefault(saved);
    QCOMPARE(control<QLineEdit>(form, "Text3")->text(), QStringLiteral("12,5"));
    // Single precision: seven significant digits.
    QCOMPARE(control<QLineEdit>(form, "Text4")->text(), QStringLiteral("0,1"));
}

// An empty file name makes the fake open dialog answer as cancelled. Content is given only for the
// text file named .png; "missing.png" is never written.
void TestMainWindow::load_picture_data()
{
    QTest::addColumn<QString>("file"); // "" for a cancelled dialog
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loads");
    QTest::newRow("cancelled") << "" << QByteArray() << false;
    QTest::newRow("picture") << "wide.png" << QByteArray() << true;
    QTest::newRow("text named png") << "notes.png" << QByteArray("no picture here\n") << false;
    QTest::newRow("missing file") << "missing.png" << QByteArray() << false;
}

void TestMainWindow::load_picture()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(bool, loads);
    // The cancelled row keeps an empty path; every other row points into dir_.
    const QString path = file.isEmpty() ? QString() : dir_.filePath(file);
    // A loadable row saves a 300 x 150 picture with one red pixel at (30, 40). Otherwise the row's
    // text is written, when there is any.
    if (loads)
        QVERIFY(save_picture(path, {{{30, 40}, qRgb(255, 0, 0)}}, {300, 150}));
    else if (!content.isEmpty())
        QVERIFY(write_file(path, content));

    fake_dialogs dialogs;
    // The fake dialog services answer the open dialog with the queued path. They also record each
    // title and warning instead of showing a dialog.
    Form1 form(dialogs.services());
    dialogs.answer_open(path);
    auto* picture2 = control<surface_view>(form, "Picture2");
    QVERIFY(picture2);
    const QImage before = form.picture2_surface().image;
    click(form, "Command2");

    // Every row opens the dialog exactly once with this title, including the cancelled one.
    QCOMPARE(dialogs.open_titles, QStringList{QStringLiteral("Load voltage field")});
    // Loading only shows the picture: the grids and the output display stay as they were.
    QCOMPARE(form.picture1_surface().image, filled({200, 200}, qRgb(255, 255, 255)));
    QVERIFY(form.field_grids().voltage_grid[30][40] == 0);
    if (loads) {
        QVERIFY(dialogs.warnings.empty());
        QCOMPARE(form.picture2_surface().image.size(), QSize(300, 150));
        // The surface grows to the picture plus its one-pixel border on every side: 300 x 150
        // becomes 302 x 152.
        QCOMPARE(picture2->size(), QSize(302, 152));
        QCOMPARE(get_pixel(form.picture2_surface(), 30, 40), colour_value(255));
        return;
    }
    // Any failed load keeps the previous image and the 202 x 202 size.
    QCOMPARE(form.picture2_surface().image, before);
    QCOMPARE(picture2->size(), QSize(202, 202));
    if (file.isEmpty()) {
        QVERIFY(dialogs.warnings.empty());
        return;
    }
    // The message names the file and the reason: the system's when it cannot be opened,
    // the reader's when it holds no picture.
    QCOMPARE(dialogs.warnings.size(), std::size_t(1));
    QFile opened(path);
    QImageReader reader(path);
    // For "missing.png" the open fails, so the expected reason is QFile's error. For "notes.png"
    // the file opens but holds no image, so it is QImageReader's error.
    const QString reason = opened.open(QIODevice::ReadOnly)
                               ? (reader.read().isNull() ? reader.errorString() : QString())
                               : opened.errorString();
    const QString& text = dialogs.warnings.front().text;
    // The reason must be non-empty, so a row where neither fails cannot pass by matching an empty
    // string.
    QVERIFY2(!reason.isEmpty() && text.contains(path) && text.contains(reason), qPrintable(text));
}

// Three pixels of different colours are saved and loaded, and Initialise arrays is pressed. The
// field grid entry set to 7 shows that initialising leaves the field grid alone.
void TestMainWindow::initialise_reads_the_loaded_picture()
{
    const QString path = dir_.filePath(QStringLiteral("electrodes.png"));
    QVERIFY(save_picture(
        path,
        {{{30, 40}, qRgb(255, 0, 0)}, {{60, 70}, qRgb(0, 0, 128)}, {{80, 90}, qRgb(0, 255, 0)}}));
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    dialogs.answer_open(path);
    click(form, "Command2");
    form.field_grids().field_grid[5][5] = 7;

    // The status reads "Running" while pending events are processed before the work.
    QString status_meanwhile;
    // Queued, the lambda runs only when the click handler processes pending events during its
    // work. That catches Label1's text mid-run, which must be "Running" before it returns to
    // "Done".
    QMetaObject::invokeMethod(
        &form, [&] { status_meanwhile = label_text(form, "Label1"); }, Qt::QueuedConnection);
    click(form, "Command4");
    QCOMPARE(status_meanwhile, QStringLiteral("Running"));
    QCOMPARE(label_text(form, "Label1"), QStringLiteral("Done"));

    const grids& g = form.field_grids();
    // Each coloured pixel becomes a fixed cell: red gives 255, navy (0, 0, 128) gives -128 and
    // green gives 0. Cell (100, 100), with no coloured pixel, stays free.
    QVERIFY(g.fixed_grid[30][40] && g.voltage_grid[30][40] == 255);
    QVERIFY(g.fixed_grid[60][70] && g.voltage_grid[60][70] == -128);
    QVERIFY(g.fixed_grid[80][90] && g.voltage_grid[80][90] == 0);
    QVERIFY(!g.fixed_grid[100][100]);
    QVERIFY(g.field_grid[5][5] == 7);
    QCOMPARE(form.picture1_surface().image, filled({200, 200}, qRgb(255, 255, 255)));

    // The generator goes on: a second initialisation gives other free potentials.
    const double first = g.voltage_grid[100][100];
    const double second = g.voltage_grid[150][20];
    click(form, "Command4");
    QVERIFY(g.voltage_grid[100][100] != first || g.voltage_grid[150][20] != second);
    QVERIFY(g.fixed_grid[30][40] && g.voltage_grid[30][40] == 255);
}

// Rows place the point in the middle, at the corner where only part of the cross lies inside, and
// fully outside where nothing is drawn.
void TestMainWindow::show_point_draws_a_white_cross_data()
{
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::newRow("middle") << "100"
                            << "50";
    QTest::newRow("corner: only the parts inside") << "0"
                                                   << "0";
    QTest::newRow("outside: nothing") << "500"
                                      << "-40";
}

void TestMainWindow::show_point_draws_a_white_cross()
{
    QFETCH(QString, x);
    QFETCH(QString, y);
    Form1 form;
    // The display is filled black first, so any white pixel drawn by Show point stands out.
    form.picture1_surface().image.fill(qRgb(0, 0, 0));
    set_text(form, "Text3", x);
    set_text(form, "Text4", y);
    click(form, "Command8");
    // The helper gives an empty string when the image holds exactly the expected cross, and
    // otherwise text describing the first difference.
    const QString mismatch =
        white_cross_mismatch(form.picture1_surface().image, x.toDouble(), y.toDouble());
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// The expected surface gets the same drawing steps in the same order as the buttons apply them to
// the window. Each comparison therefore also covers what the earlier drawings left behind.
void TestMainWindow::draw_buttons_paint_what_their_procedures_paint()
{
    Form1 form;
    grids& g = form.field_grids();
    fill_known_state(g);
    g.fixed_grid[100][100] = true;
    g.voltage_grid[100][100] = 200;
    // Text5 and Text6 give the number 7 and bandwidth 20 passed to draw_equipotentials below.
    set_text(form, "Text5", "7");
    set_text(form, "Text6", "20");

    surface expected = make_output_display();
    draw_voltage_field(g, expected);
    click(form, "Command3");
    QCOMPARE(form.picture1_surface().image, expected.image);

    draw_equipotentials(g, expected, 7, 20);
    click(form, "Command11");
    QCOMPARE(form.picture1_surface().image, expected.image);

    // Calculate field strength must run before its drawing. The positive field beside the 200-volt
    // fixed cell shows that it filled the field grid.
    click(form, "Command6");
    QVERIFY(g.field_grid[100][101] > 0);
    draw_field_strength(g, expected);
    click(form, "Command7");
    QCOMPARE(form.picture1_surface().image, expected.image);

    surface plot = make_plot();
    draw_cross_section(g, plot);
    click(form, "Command10");
    QCOMPARE(form.picture3_surface().image, plot.image);
}

// One row writes into dir_; the other names a folder that does not exist, so the file cannot be
// created.
void TestMainWindow::export_writes_or_says_why_not_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("writes");
    QTest::newRow("writable") << "output.txt" << true;
    QTest::newRow("no such folder") << "no-such-folder/output.txt" << false;
}

void TestMainWindow::export_writes_or_says_why_not()
{
    QFETCH(QString, file);
    QFETCH(bool, writes);
    const QString path = dir_.filePath(file);
    fake_dialogs dialogs;
    // The fake services answer the export's save dialog with the row's path.
    Form1 form(dialogs.services_exporting_to(path));
    // One non-zero cell keeps the exported cross section from being all zeros.
    form.field_grids().voltage_grid[100][100] = 255;
    click(form, "Command12");
    QCOMPARE(QFile::exists(path), writes);
    if (writes) {
        QVERIFY(dialogs.warnings.empty());
        QCOMPARE(read_file(path).toStdString(), cross_section_text(form.field_grids()));
        return;
    }
    // The program goes on after telling the user where and why.
    QCOMPARE(dialogs.warnings.size(), std::size_t(1));
    // On failure, exactly one warning names the path, and the window stays enabled afterwards.
    QVERIFY2(dialogs.warnings.front().text.contains(path),
             qPrintable(dialogs.warnings.front().text));
    QVERIFY(form.isEnabled());
}

void TestMainWindow::run_status_paints_as_over_its_frame()
{
    // The run status fills its own background, so that its frame need not repaint at every
    // refresh of a run: the window must look as it would with the frame painted under it.
    Form1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Label7 must fill its own background; the loop then grabs the whole window with and without
    // that fill.
    auto* status = control<QLabel>(form, "Label7");
    QVERIFY(status && status->autoFillBackground());
    // Two texts, the start-up caption and a run's numeric text, must each paint identically with
    // and without the fill.
    for (const QString& text : {QStringLiteral("Ready/finished."), QStringLiteral("1.5E+07")}) {
        status->setText(text);
        const QImage filled = form.grab().toImage();
        status->setAutoFillBackground(false);
        const QImage over_frame = form.grab().toImage();
        status->setAutoFillBackground(true);
        QCOMPARE(filled, over_frame);
    }
}

// QTEST_MAIN creates a QApplication, which the widget tests need to build, show and grab windows.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
