// SPDX-License-Identifier: MIT
// Whatever a user types or pastes into a text box, every command that reads the box
// takes a number from it (0 when there is none), never reads outside the grids, and a
// run with a cycle count too large to finish goes on until the user ends the program.
#include "display/maps.hpp"
#include "display/text_number.hpp"
#include "gradient/gradients.hpp"
#include "numbers/numbers.hpp"
#include "run_helpers.hpp"
#include "window/main_window.hpp"
#include "window_fixtures.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

using namespace marovin;
using namespace marovin::testing;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr int megabyte = 1 << 20;

// A cycle count above this is treated as "never ends by itself" by the test.
constexpr double endless_cycles = 1e6;
// Sweeps after which the test presses Exit in a run that would not end by itself.
constexpr int sweeps_before_exit = 5;

// The known grid state plus one electrode, whose pixel every equipotential map colours.
constexpr int electrode_x = 150, electrode_y = 150;
// A free cell at potential 0 in the known state: (7 % 7) * 10 - (11 % 11) * 3.5.
constexpr int zero_x = 7, zero_y = 11;

void put_start_state(grids& g)
{
    fill_known_state(g);
    g.fixed_grid[electrode_x][electrode_y] = true;
    g.voltage_grid[electrode_x][electrode_y] = 200;
}

std::unique_ptr<grids> swept_from_start(int sweeps) { return swept(sweeps, put_start_state); }

struct hostile_text {
    const char* name;
    QString text;
    double number; // what the box's text stands for
};

// The texts, each with the number it stands for: the number its longest leading
// decimal (or &H / &O) part forms after blanks, tabs and line feeds are dropped, else 0.
std::vector<hostile_text> hostile_texts()
{
    const QString ones(megabyte, QLatin1Char('1'));
    const QString zeros_then_two = QString(megabyte - 1, QLatin1Char('0')) + QLatin1Char('2');
    return {
        {"empty", QString(), 0},
        {"minus sign alone", "-", 0},
        {"period alone", ".", 0},
        {"1e999", "1e999", infinity},
        {"-1e999", "-1e999", -infinity},
        {"1e-999", "1e-999", 0},
        {"&H alone", "&H", 0},
        {"80-bit hexadecimal", "&HFFFFFFFFFFFFFFFFFFFF", std::ldexp(1.0, 80)},
        {"&O with no octal digit", "&O999", 0},
        {"nan", "nan", 0},
        {"inf", "inf", 0},
        {"a megabyte of ones", ones, infinity},
        {"a megabyte of zeros ending in 2", zeros_then_two, 2},
        {"tab and line feed inside", "\t1\n2\t", 12},
        {"carriage return first", "\r5", 0},
        {"NUL, bell and DEL first",
         QString::fromLatin1("\0\a\x7f"
                             "5",
                             4),
         0},
        {"Arabic-Indic digits", QString::fromUtf8("\u0663\u0664"), 0},
        {"minus sign U+2212", QString::fromUtf8("\u22125"), 0},
        {"digits then a euro sign", QString::fromUtf8("12\u20ac"), 12},
        {"emoji then digits",
         QString::fromUtf8("\U0001F642"
                           "7"),
         0},
    };
}

bool indexes_a_cell(double value) { return value >= 0 && value <= grid_size - 1; }

QString readout(double potential)
{
    return QString::fromStdString(number_text(cut_three_decimals(potential)));
}

} // namespace

class TestHostileText : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void every_box_reads_a_number_data();
    void every_box_reads_a_number();
    void message_boxes_show_file_names_as_plain_text_data();
    void message_boxes_show_file_names_as_plain_text();

  private:
    void cycles(Form1& form, double number);
    void interval(Form1& form, double number);
    void point(Form1& form, const char* axis, double number);
    void equipotentials(Form1& form, const char* which, double number);
};

void TestHostileText::initTestCase()
{
    // The table's numbers are those the window must read; check the reading itself once.
    for (const hostile_text& t : hostile_texts()) {
        const double read = text_number(t.text);
        QVERIFY2(read == t.number, t.name);
    }
}

void TestHostileText::every_box_reads_a_number_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    for (const char* box : {"Text1", "Text2", "Text3", "Text4", "Text5", "Text6"})
        for (const hostile_text& t : hostile_texts())
            QTest::newRow(
                qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(box), QLatin1String(t.name))))
                << QString::fromLatin1(box) << t.text << t.number;
}

void TestHostileText::every_box_reads_a_number()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(double, number);
    Form1 form;
    put_start_state(form.field_grids());
    set_text(form, box.toLatin1().constData(), text);
    // The box keeps exactly what was put in: nothing is cut or cleaned on the way in.
    QCOMPARE(control<QLineEdit>(form, box.toLatin1().constData())->text(), text);

    if (box == QLatin1String("Text1"))
        cycles(form, number);
    else if (box == QLatin1String("Text2"))
        interval(form, number);
    else if (box == QLatin1String("Text3") || box == QLatin1String("Text4"))
        point(form, box == QLatin1String("Text3") ? "x" : "y", number);
    else
        equipotentials(form, box == QLatin1String("Text5") ? "number" : "bandwidth", number);
}

// A log of the runs that presses Exit at refresh `exit_at`, as a user would between two
// sweeps, and in any case at the hundredth: a run that ignored its numbers would never end,
// and the comparisons that follow fail instead.
std::unique_ptr<run_log> log_exiting_at(Form1& form, int exit_at)
{
    auto log = std::make_unique<run_log>(form);
    const auto press_exit = [&form] {
        when_events_run(form, [&form] { click(form, "Command1"); });
    };
    if (exit_at > 0) log->at_refresh[exit_at] = press_exit;
    log->at_refresh[100] = press_exit;
    return log;
}

QStringList sweeps(int first, int last) { return sweep_list(first, 1, last); }

void TestHostileText::cycles(Form1& form, double number)
{
    set_text(form, "Text2", "0"); // a refresh after every sweep
    const bool endless = number >= endless_cycles;
    const auto log = log_exiting_at(form, endless ? sweeps_before_exit : 0);
    click(form, "Command5");
    if (endless) {
        // It ran until Exit, and stopped there without a final drawing.
        QCOMPARE(log->events, sweeps(1, sweeps_before_exit));
        QVERIFY(!form.isVisible());
        QVERIFY(form.field_grids().voltage_grid ==
                swept_from_start(sweeps_before_exit)->voltage_grid);
        return;
    }
    // "i <= cycles" from i = 1: the whole part of the count, none when below 1.
    const int expected = number >= 1 ? int(std::floor(number)) : 0;
    QCOMPARE(log->events, sweeps(1, expected) + QStringList{"end"});
    QVERIFY(form.field_grids().voltage_grid == swept_from_start(expected)->voltage_grid);
    QCOMPARE(label_text(form, "Label7"), QStringLiteral("Ready/finished."));
}

void TestHostileText::interval(Form1& form, double number)
{
    set_text(form, "Text1", "3");
    const auto log = log_exiting_at(form, 0);
    click(form, "Command5");
    // A refresh comes when the count of sweeps since the last one exceeds the interval.
    QStringList expected;
    if (number < 1)
        expected = sweeps(1, 3);
    else if (number < 2)
        expected = {"2"};
    else if (number < 3)
        expected = {"3"};
    QCOMPARE(log->events, expected + QStringList{"end"});
    QVERIFY(form.field_grids().voltage_grid == swept_from_start(3)->voltage_grid);
}

void TestHostileText::point(Form1& form, const char* axis, double number)
{
    const bool is_x = axis == QLatin1String("x");
    const char* box = is_x ? "Text3" : "Text4";
    const QString hostile = control<QLineEdit>(form, box)->text();
    // A readout of a real cell first: nothing of it may stay behind.
    set_text(form, "Text3", "57");
    set_text(form, "Text4", "120");
    click(form, "Command9");
    QCOMPARE(label_text(form, "Label20"), QStringLiteral("-1.235"));
    set_text(form, box, hostile);

    const double x = is_x ? number : 57;
    const double y = is_x ? 120 : number;
    click(form, "Command9");
    if (indexes_a_cell(x) && indexes_a_cell(y)) {
        // Every in-range number of the table is whole.
        const grids& g = form.field_grids();
        QCOMPARE(label_text(form, "Label20"), readout(g.voltage_grid[int(x)][int(y)]));
        QCOMPARE(label_text(form, "Label19"), readout(g.field_grid[int(x)][int(y)]));
    } else {
        QCOMPARE(label_text(form, "Label20"), QString());
        QCOMPARE(label_text(form, "Label19"), QString());
    }

    // "Show point": a white cross where the point is, the parts inside the picture only.
    form.picture1_surface().image.fill(qRgb(0, 0, 0));
    click(form, "Command8");
    const QString mismatch = white_cross_mismatch(form.picture1_surface().image, x, y);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestHostileText::equipotentials(Form1& form, const char* which, double number)
{
    const bool is_number = which == QLatin1String("number");
    const double n = is_number ? number : 10;
    const double w = is_number ? 10 : number;
    const auto start = swept_from_start(0);
    surface expected = make_output_display();
    draw_equipotentials(*start, expected, n, w);
    click(form, "Command11");
    QCOMPARE(form.picture1_surface().image, expected.image);
    // The electrode is coloured whatever the numbers; the free cell at potential 0 lies in
    // the band of level 0 whenever there are levels and bands (every positive Number of
    // the table has a level at 0, or counts as a continuum of levels).
    QCOMPARE(form.picture1_surface().image.pixel(electrode_x, electrode_y),
             to_rgb(spectrum_gradient((200 + 255) / 510.0)));
    QCOMPARE(form.picture1_surface().image.pixel(zero_x, zero_y),
             number > 0 ? qRgb(0, 255, 0) : qRgb(0, 0, 0));

    // A run's refresh in the equipotential mode reads the boxes the same way.
    set_text(form, "Text1", "1");
    set_text(form, "Text2", "0");
    QTest::mouseClick(control<QRadioButton>(form, "Option3"), Qt::LeftButton);
    click(form, "Command5");
    draw_equipotentials(*swept_from_start(1), expected, n, w);
    QCOMPARE(form.picture1_surface().image, expected.image);
}

void TestHostileText::message_boxes_show_file_names_as_plain_text_data()
{
    QTest::addColumn<QString>("command");
    // File names that read as markup: each a path under the test's folder, whose folders
    // do not exist (to save into and export into) or hold no picture (to load).
    QTest::addColumn<QString>("name");
    QTest::newRow("load") << "load"
                          << "<h1>x</h1>.png";
    QTest::newRow("save") << "save"
                          << "<b>bold</b>/<img src=x>.png";
    QTest::newRow("export") << "export"
                            << "<i>slanted</i>/<a href='x'>output</a>.txt";
}

void TestHostileText::message_boxes_show_file_names_as_plain_text()
{
    QFETCH(QString, command);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    if (command == QLatin1String("load")) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(write_file(path, "no picture here"));
    }

    // The window's own message box, looked at and closed as soon as it shows.
    fake_dialogs dialogs;
    dialogs.answer_open(path);
    dialogs.answer_save(path);
    window_services services = dialogs.services_exporting_to(path);
    services.show_warning = warning_box;
    Form1 form(services);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    struct shown_box {
        Qt::TextFormat box_format = Qt::AutoText;
        Qt::TextFormat label_format = Qt::AutoText;
        QString label_text;
    };
    std::optional<shown_box> shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        poll.stop();
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        shown = shown_box{box->textFormat(), label ? label->textFormat() : Qt::AutoText,
                          label ? label->text() : QString()};
        box->accept();
    });
    poll.start(10);
    if (command == QLatin1String("load"))
        click(form, "Command2");
    else if (command == QLatin1String("save"))
        QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
    else
        click(form, "Command12");
    poll.stop();

    QVERIFY2(shown.has_value(), "no message box showed");
    // The name shows as its characters: a label of rich text would show a heading, a
    // picture or a link instead.
    QVERIFY2(shown->label_text.contains(path), qPrintable(shown->label_text));
    QCOMPARE(shown->box_format, Qt::PlainText);
    QCOMPARE(shown->label_format, Qt::PlainText);
}

QTEST_MAIN(TestHostileText)
#include "test_hostile_text.moc"
