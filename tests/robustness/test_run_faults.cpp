// SPDX-License-Identifier: MIT
// Faults while the program works: everything a user can do between the sweeps of a run,
// ending the program in the middle of it, and files that cannot be written.
#include "display/cross_section.hpp"
#include "files/locations.hpp"
#include "window/main_window.hpp"
#include "window/surface_view.hpp"
#include "window_fixtures.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#ifdef Q_OS_LINUX
#include <pwd.h>
#include <unistd.h>
#endif

using namespace marovin;
using namespace marovin::testing;

namespace {

void mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
           Qt::MouseButtons held)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class TestRunFaults : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void user_does_everything_during_a_run_data();
    void user_does_everything_during_a_run();
    void failed_write_keeps_the_previous_file_data();
    void failed_write_keeps_the_previous_file();
    void export_goes_home_or_says_there_is_none_data();
    void export_goes_home_or_says_there_is_none();
    void held_return_nests_runs_only_up_to_the_bound_data();
    void held_return_nests_runs_only_up_to_the_bound();

  private:
    QTemporaryDir dir_;
    QString picture_;
    QString damaged_;
};

void TestRunFaults::initTestCase()
{
    QVERIFY(dir_.isValid());
    picture_ = dir_.filePath(QStringLiteral("electrode.png"));
    QVERIFY(save_picture(picture_, {{{100, 100}, qRgb(255, 0, 0)}}));
    damaged_ = dir_.filePath(QStringLiteral("damaged.png"));
    QVERIFY(write_file(damaged_, read_file(picture_).left(60)));
}

void TestRunFaults::user_does_everything_during_a_run_data()
{
    QTest::addColumn<QString>("nested_cycles");
    QTest::addColumn<QString>("ending");
    // The nested run ends by itself, and the outer one goes on under the later actions.
    QTest::newRow("Exit in the outer run") << "3"
                                           << "exit";
    // The nested run never ends: the later actions and the end come inside it.
    QTest::newRow("closing the window in a nested run") << "1e999"
                                                        << "close";
    QTest::newRow("Exit while initialising in a nested run") << "1e999"
                                                             << "exit while initialising";
}

void TestRunFaults::user_does_everything_during_a_run()
{
    QFETCH(QString, nested_cycles);
    QFETCH(QString, ending);
    const QString export_file = dir_.filePath(QStringLiteral("output.txt"));
    fake_dialogs dialogs;
    Form1 form(dialogs.services_exporting_to(export_file));
    const QString saved_display = dir_.filePath(QStringLiteral("display.png"));
    QFile::remove(export_file);
    QFile::remove(saved_display);
    dialogs.answer_save(saved_display);
    fill_known_state(form.field_grids());
    set_text(form, "Text1", "1e999");
    set_text(form, "Text2", "0");
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* picture1 = control<surface_view>(form, "Picture1");
    QVERIFY(picture1);

    std::string exported; // the grids' column when Export was pressed
    bool ended = false;
    // One action a refresh, in order; each one runs where the run next yields.
    const std::vector<std::function<void()>> actions = {
        [&] { click(form, "Command4"); }, // Initialise arrays under the run
        [&] {
            dialogs.answer_open(picture_);
            click(form, "Command2");
            click(form, "Command4");
        },
        [&] {
            set_text(form, "Text1", nested_cycles);
            click(form, "Command5");
        },
        [&] {
            QTest::mouseClick(control<QRadioButton>(form, "Option2"), Qt::LeftButton);
            set_text(form, "Text5", "0");
            set_text(form, "Text6", "-1e999");
        },
        [&] {
            mouse(picture1, QEvent::MouseMove, {51, 61}, Qt::NoButton, Qt::NoButton);
            mouse(picture1, QEvent::MouseButtonPress, {11, 21}, Qt::LeftButton, Qt::LeftButton);
            mouse(picture1, QEvent::MouseMove, {-40, 300}, Qt::NoButton, Qt::LeftButton);
            mouse(picture1, QEvent::MouseButtonRelease, {-40, 300}, Qt::LeftButton, {});
            // Beyond the surface: the point now has no cell.
            mouse(picture1, QEvent::MouseButtonPress, {251, -4}, Qt::RightButton, Qt::RightButton);
            mouse(picture1, QEvent::MouseButtonRelease, {251, -4}, Qt::RightButton, {});
        },
        [&] {
            QTest::mouseClick(control<QRadioButton>(form, "Option3"), Qt::LeftButton);
            exported = cross_section_text(form.field_grids()).value();
            click(form, "Command12");
        },
        [&] {
            for (const char* button : {"Command3", "Command6", "Command7", "Command8", "Command9",
                                       "Command10", "Command11"})
                click(form, button);
        },
        [&] {
            QTest::keyClick(&form, Qt::Key_S, Qt::ControlModifier);
            QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
            dialogs.answer_open(damaged_);
            click(form, "Command2");
        },
        [&] {
            ended = true;
            if (ending == QLatin1String("close")) {
                form.windowHandle()->close();
            } else if (ending == QLatin1String("exit")) {
                click(form, "Command1");
            } else {
                // Exit reaches the window while Initialise lets events through.
                when_events_run(form, [&] { click(form, "Command1"); });
                click(form, "Command4");
            }
        },
    };
    int refreshes = 0;
    QObject::connect(&form, &Form1::refreshed, &form, [&] {
        ++refreshes;
        if (refreshes <= int(actions.size()))
            when_events_run(form, actions[refreshes - 1]);
        else if (refreshes > int(actions.size()) + 20)
            qFatal("a run went on after the program was told to end");
    });

    bool run_returned = false;
    QTimer::singleShot(0, &form, [&] {
        click(form, "Command5");
        run_returned = true;
    });
    const int status = QApplication::exec();

    QCOMPARE(status, 0);
    QVERIFY(ended && run_returned);
    QVERIFY(!form.isVisible());
    // Every action ran, and the runs stopped at once after the last.
    QCOMPARE(refreshes, int(actions.size()));
    if (ending == QLatin1String("exit while initialising"))
        QCOMPARE(label_text(form, "Label1"), QStringLiteral("Running"));
    const grids& g = form.field_grids();
    QVERIFY(g.fixed_grid[100][100] && g.voltage_grid[100][100] == 255);
    QCOMPARE(read_file(export_file), QByteArray::fromStdString(exported));
    QCOMPARE(QImage(saved_display).size(), QSize(200, 200));
    // The damaged picture was refused, and nothing else went wrong.
    QCOMPARE(dialogs.warnings.size(), std::size_t(1));
    QVERIFY(dialogs.warnings.front().text.contains(damaged_));
    // The point picked beyond the surface has no cell: its readout is empty.
    QCOMPARE(control<QLineEdit>(form, "Text3")->text(), QStringLiteral("250"));
    QCOMPARE(label_text(form, "Label20"), QString());
    QCOMPARE(label_text(form, "Label8"), QString());
}

void TestRunFaults::failed_write_keeps_the_previous_file_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("fault");
    for (const char* command : {"export", "save"})
        for (const char* fault : {"read-only folder", "full disk"})
            QTest::addRow("%s, %s", command, fault)
                << QString::fromLatin1(command) << QString::fromLatin1(fault);
}

void TestRunFaults::failed_write_keeps_the_previous_file()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, command);
    QFETCH(QString, fault);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const bool exporting = command == QLatin1String("export");
    const QString path = folder.filePath(exporting ? "output.txt" : "display.png");
    const QByteArray previous = "the previous file, which must stay whole\r\n";
    QVERIFY(write_file(path, previous));

    fake_dialogs dialogs;
    Form1 form(dialogs.services_exporting_to(path));
    dialogs.answer_save(path);
    fill_known_state(form.field_grids());
    click(form, "Command3"); // a map with many colours: a PNG of some kilobytes
    const auto write = [&] {
        if (exporting)
            click(form, "Command12");
        else
            form.save_output_display();
    };

    {
        std::unique_ptr<read_only_folder> read_only;
        std::unique_ptr<full_disk> full;
        if (fault == QLatin1String("read-only folder")) {
            read_only = std::make_unique<read_only_folder>(folder.path());
            if (!read_only->holds()) QSKIP("no folder can be made read-only here");
        } else {
            // Room for far less than either file.
            full = std::make_unique<full_disk>(previous.size() + 16);
        }
        write();
    }

    // The user is told where and why; the previous file is whole and alone.
    QCOMPARE(dialogs.warnings.size(), std::size_t(1));
    const QString& text = dialogs.warnings.front().text;
    QVERIFY2(text.contains(path), qPrintable(text));
    const QString reason = text.section(QLatin1String(": "), 1);
    QVERIFY2(reason.size() > 2 && !reason.contains(QLatin1String("Unknown error")),
             qPrintable(text));
    QCOMPARE(read_file(path), previous);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(path).fileName()});

    // The program goes on: once the fault is gone the same command writes the file.
    write();
    QCOMPARE(dialogs.warnings.size(), std::size_t(1));
    if (exporting)
        QCOMPARE(read_file(path),
                 QByteArray::fromStdString(cross_section_text(form.field_grids()).value()));
    else
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB32), form.picture1_surface().image);
#else
    QSKIP("needs Linux capabilities and file-size limits");
#endif
}

void TestRunFaults::export_goes_home_or_says_there_is_none_data()
{
    QTest::addColumn<QString>("home"); // "folder": a folder of the test's; "unset"; or HOME's text
    QTest::addColumn<bool>("has_account"); // in the password database
    QTest::newRow("HOME set") << "folder" << true;
    QTest::newRow("HOME empty") << "" << true;
    QTest::newRow("HOME unset") << "unset" << true;
    QTest::newRow("HOME empty, no account") << "" << false;
    QTest::newRow("HOME unset, no account") << "unset" << false;
}

void TestRunFaults::export_goes_home_or_says_there_is_none()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, home);
    QFETCH(bool, has_account);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    // A user the password database does not know: the real and effective user IDs change
    // while the saved one stays, so that the test can change back.
    uid_t stranger = 54321;
    while (getpwuid(stranger))
        ++stranger;
    struct user_switch {
        bool switched = false;
        ~user_switch()
        {
            if (switched && setresuid(0, 0, 0) != 0) qFatal("cannot become root again");
        }
    } as_stranger;
    if (!has_account) {
        if (getuid() != 0) QSKIP("needs root to run as a user without an account");
        as_stranger.switched = setresuid(stranger, stranger, 0) == 0;
        QVERIFY(as_stranger.switched);
    }
    const environment_override home_variable(
        "HOME", home == QLatin1String("unset")    ? std::optional<QString>()
                : home == QLatin1String("folder") ? std::optional<QString>(folder.path())
                                                  : std::optional<QString>(home));

    QString why_not;
    const QString path = export_path(&why_not);
    if (!has_account) {
        QCOMPARE(path, QString());
        QVERIFY2(why_not.contains(QLatin1String("no home folder")), qPrintable(why_not));
    } else if (home == QLatin1String("folder")) {
        QCOMPARE(path, folder.filePath(QStringLiteral("output.txt")));
    } else {
        // The account's home folder, never the root folder.
        const passwd* account = getpwuid(getuid());
        QVERIFY(account && account->pw_dir && *account->pw_dir);
        QCOMPARE(path, QDir(QFile::decodeName(account->pw_dir)).filePath("output.txt"));
        QVERIFY(path != QLatin1String("/output.txt"));
        return; // the window's export would write into the real home folder
    }

    // The window's export goes there, or says why it cannot, and writes nothing.
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    click(form, "Command12");
    if (has_account) {
        QVERIFY(dialogs.warnings.empty());
        QCOMPARE(read_file(path),
                 QByteArray::fromStdString(cross_section_text(form.field_grids()).value()));
    } else {
        QCOMPARE(dialogs.warnings.size(), std::size_t(1));
        QCOMPARE(dialogs.warnings.front().text, why_not);
        QVERIFY2(why_not.contains(QLatin1String("output.txt")), qPrintable(why_not));
    }
#else
    QSKIP("needs HOME and the password database as Linux has them");
#endif
}

void TestRunFaults::held_return_nests_runs_only_up_to_the_bound_data()
{
    QTest::addColumn<QString>("nested_cycles");
    // The nested runs never end: Exit ends them all.
    QTest::newRow("endless nested runs") << "1e999";
    // The nested runs end by themselves under the presses; once they all have, a press
    // nests a run again.
    QTest::newRow("nested runs that finish") << "2";
}

void TestRunFaults::held_return_nests_runs_only_up_to_the_bound()
{
    QFETCH(QString, nested_cycles);
    const bool nested_runs_finish = nested_cycles != QLatin1String("1e999");
    // Return held down on "Do cycles": a press reaches the button wherever the program
    // next lets events through, each within the run the previous one started. Far more
    // presses than the bound: without it the stack runs out after a few thousand.
    constexpr int presses = 3000;
    constexpr int bound = Form1::max_nested_commands;
    // A wide margin: the nesting may take an eighth of the 8 MiB main-thread stack.
    constexpr std::uintptr_t stack_budget = 1 << 20;

    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    fill_known_state(form.field_grids());
    set_text(form, "Text1", "1e999");
    set_text(form, "Text2", "0");
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* do_cycles = control<QPushButton>(form, "Command5");
    QVERIFY(do_cycles);
    do_cycles->setFocus();

    // Runs under way: a press counts from its start until its click handler has returned
    // (this slot runs after the window's own).
    int depth = 0, max_depth = 0, presses_taken = 0;
    QObject::connect(do_cycles, &QAbstractButton::pressed, &form, [&] {
        ++depth;
        ++presses_taken;
    });
    QObject::connect(do_cycles, &QAbstractButton::clicked, &form, [&] { --depth; });
    const auto press_return = [&] { QTest::keyClick(form.windowHandle(), Qt::Key_Return); };

    enum class stage { holding_return, released, pressed_once_more, ending };
    stage now = stage::holding_return;
    int sent = 0, refreshes = 0;
    bool nested_again = false;
    // Where each depth's refreshes run on the stack, to measure the stack a level takes.
    std::map<int, std::uintptr_t> frame_at_depth;
    const auto end_program = [&] {
        now = stage::ending;
        when_events_run(form, [&] { click(form, "Command1"); });
    };
    QObject::connect(&form, &Form1::refreshed, &form, [&] {
        ++refreshes;
        max_depth = std::max(max_depth, depth);
        frame_at_depth.try_emplace(depth, std::uintptr_t(__builtin_frame_address(0)));
        switch (now) {
        case stage::holding_return:
            if (refreshes == 1) set_text(form, "Text1", nested_cycles);
            when_events_run(form, press_return);
            if (++sent == presses) now = stage::released;
            return;
        case stage::released:
            if (!nested_runs_finish) return end_program();
            // Once every nested run has finished, the bound is free again.
            if (depth != 1) return;
            now = stage::pressed_once_more;
            when_events_run(form, press_return);
            return;
        case stage::pressed_once_more:
            nested_again = depth == 2;
            return end_program();
        case stage::ending:
            if (refreshes > 10 * presses) qFatal("a run went on after the program was told to end");
            return;
        }
    });

    bool run_returned = false;
    QTimer::singleShot(0, &form, [&] {
        click(form, "Command5");
        run_returned = true;
    });
    const int status = QApplication::exec();

    QCOMPARE(status, 0);
    QVERIFY(run_returned);
    QCOMPARE(depth, 0);
    QCOMPARE(now, stage::ending);
    // The presses nested runs up to the bound and not one further; the rest were ignored.
    QCOMPARE(max_depth, bound);
    QCOMPARE(nested_again, nested_runs_finish);

    QVERIFY(frame_at_depth.count(1) && frame_at_depth.count(bound));
    const std::uintptr_t per_level = (frame_at_depth[1] - frame_at_depth[bound]) / (bound - 1);
    qInfo("stack a nested run takes: %zu bytes; %d levels: %zu bytes", std::size_t(per_level),
          bound, std::size_t(per_level * bound));
    QVERIFY2(per_level * bound < stack_budget, "the bound leaves the stack no wide margin");
}

QTEST_MAIN(TestRunFaults)
#include "test_run_faults.moc"
