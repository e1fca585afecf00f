// SPDX-License-Identifier: MIT
// Runs of relaxation sweeps from "Do cycles": their refresh schedule, the window staying
// live between sweeps, and ending the program in the middle of a run.
#include "display/cross_section.hpp"
#include "display/maps.hpp"
#include "numbers/numbers.hpp"
#include "run_helpers.hpp"
#include "window/background_job.hpp"
#include "window/main_window.hpp"
#include "window/surface_view.hpp"
#include "window_fixtures.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace marovin;
using namespace marovin::testing;

class TestRuns : public QObject {
    Q_OBJECT
  private slots:
    void refresh_schedule_data();
    void refresh_schedule();
    void option_is_read_at_every_refresh_data();
    void option_is_read_at_every_refresh();
    void pointer_moves_are_read_between_sweeps();
    void nested_run_completes_before_the_outer_one_goes_on();
    void initialise_during_a_run_resets_the_grids_under_it();
    void ending_during_a_run_data();
    void ending_during_a_run();
    void refresh_maps_show_each_refresh_grids_data();
    void refresh_maps_show_each_refresh_grids();
    void commands_during_a_run_come_after_the_refresh_map();
    void screen_shows_each_refresh_map();
    void map_thread_hands_back_failures_and_finishes_its_jobs();
    void map_thread_takes_every_job_looking_or_asleep_data();
    void map_thread_takes_every_job_looking_or_asleep();
    void map_thread_is_woken_again_after_a_job_it_did_not_take();

  private:
    QTemporaryDir dir_;
};

void TestRuns::refresh_schedule_data()
{
    QTest::addColumn<QString>("cycles");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("sweeps");
    QTest::addColumn<QStringList>("refreshes");
    QTest::newRow("1000 every 50") << "1000"
                                   << "50" << 1000 << sweep_list(51, 51, 969);
    QTest::newRow("0 cycles") << "0"
                              << "50" << 0 << QStringList();
    QTest::newRow("text for cycles") << "many"
                                     << "50" << 0 << QStringList();
    QTest::newRow("2.5 cycles") << "2.5"
                                << "0" << 2 << sweep_list(1, 1, 2);
    QTest::newRow("interval 0") << "4"
                                << "0" << 4 << sweep_list(1, 1, 4);
    QTest::newRow("interval -1") << "3"
                                 << "-1" << 3 << sweep_list(1, 1, 3);
    QTest::newRow("interval 1") << "5"
                                << "1" << 5 << sweep_list(2, 2, 4);
    QTest::newRow("fewer than the interval") << "7"
                                             << "50" << 7 << QStringList();
}

void TestRuns::refresh_schedule()
{
    QFETCH(QString, cycles);
    QFETCH(QString, interval);
    QFETCH(int, sweeps);
    QFETCH(QStringList, refreshes);
    Form1 form;
    fill_known_state(form.field_grids());
    set_text(form, "Text1", cycles);
    set_text(form, "Text2", interval);
    set_text(form, "Text3", "57");
    set_text(form, "Text4", "120");
    run_log log(form);

    QString status_at_start;
    when_events_run(form, [&] { status_at_start = label_text(form, "Label7"); });
    click(form, "Command5");

    QCOMPARE(status_at_start, QStringLiteral("Running..."));
    QCOMPARE(log.events, refreshes + QStringList{"end"});
    // The status shows each refresh's sweep as a readout label writes numbers.
    QStringList numbers;
    for (const QString& sweep : refreshes)
        numbers << QString::fromStdString(number_text(sweep.toDouble()));
    QCOMPARE(log.status_at_refresh, numbers);
    QCOMPARE(label_text(form, "Label7"), QStringLiteral("Ready/finished."));

    // Exactly `sweeps` sweeps ran, and the end drew the display, the readout and the plot
    // from the final grids, also after no sweep at all.
    const auto expected = swept(sweeps);
    QVERIFY(form.field_grids().voltage_grid == expected->voltage_grid);
    surface map = make_output_display();
    draw_voltage_field(*expected, map);
    QCOMPARE(form.picture1_surface().image, map.image);
    surface plot = make_plot();
    draw_cross_section(*expected, plot);
    QCOMPARE(form.picture3_surface().image, plot.image);
    QCOMPARE(
        label_text(form, "Label20"),
        QString::fromStdString(number_text(cut_three_decimals(expected->voltage_grid[57][120]))));
}

void TestRuns::option_is_read_at_every_refresh_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("voltage throughout") << "Option1";
    QTest::newRow("field strength from the first refresh") << "Option2";
    QTest::newRow("equipotentials from the first refresh") << "Option3";
}

void TestRuns::option_is_read_at_every_refresh()
{
    QFETCH(QString, option);
    Form1 form;
    fill_known_state(form.field_grids());
    set_text(form, "Text1", "4");
    set_text(form, "Text2", "1");
    run_log log(form);
    // At the first refresh the user picks an option and changes the number of levels.
    log.at_refresh[1] = [&] {
        when_events_run(form, [&] {
            QTest::mouseClick(form.findChild<QRadioButton*>(option), Qt::LeftButton);
            set_text(form, "Text5", "3");
        });
    };
    click(form, "Command5");
    QCOMPARE(log.events, (QStringList{"2", "4", "end"}));
    QVERIFY(form.findChild<QRadioButton*>(option)->isChecked());

    const auto expected = swept(4);
    surface map = make_output_display();
    if (option == QLatin1String("Option1")) {
        draw_voltage_field(*expected, map);
    } else if (option == QLatin1String("Option2")) {
        calculate_field_strength(*expected);
        QVERIFY(draw_field_strength(*expected, map));
    } else {
        draw_equipotentials(*expected, map, 3, 10);
    }
    QCOMPARE(form.picture1_surface().image, map.image);
    // Only the field-strength display recomputes the field grid.
    QVERIFY(form.field_grids().field_grid == expected->field_grid);
}

void TestRuns::pointer_moves_are_read_between_sweeps()
{
    Form1 form;
    fill_known_state(form.field_grids());
    set_text(form, "Text1", "3");
    set_text(form, "Text2", "0");
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* picture1 = control<surface_view>(form, "Picture1");
    QVERIFY(picture1);
    run_log log(form);
    double after_first_sweep = 0;
    log.at_refresh[1] = [&] {
        after_first_sweep = form.field_grids().voltage_grid[30][40];
        const QPointF at(31, 41);
        QCoreApplication::postEvent(
            picture1, new QMouseEvent(QEvent::MouseMove, at, picture1->mapToGlobal(at),
                                      Qt::NoButton, Qt::NoButton, Qt::NoModifier));
    };
    click(form, "Command5");
    QCOMPARE(log.events, (QStringList{"1", "2", "3", "end"}));
    QVERIFY(after_first_sweep != form.field_grids().voltage_grid[30][40]);
    QCOMPARE(label_text(form, "Label13"), QStringLiteral(" 30"));
    QCOMPARE(label_text(form, "Label8"),
             QString::fromStdString(number_text(cut_three_decimals(after_first_sweep))));
}

void TestRuns::nested_run_completes_before_the_outer_one_goes_on()
{
    Form1 form;
    fill_known_state(form.field_grids());
    set_text(form, "Text1", "5");
    set_text(form, "Text2", "1");
    run_log log(form);
    // At the outer run's first refresh the user types new numbers and starts another run.
    log.at_refresh[1] = [&] {
        when_events_run(form, [&] {
            set_text(form, "Text1", "3");
            set_text(form, "Text2", "0");
            click(form, "Command5");
        });
    };
    click(form, "Command5");
    // The outer run keeps the numbers it read at its start.
    QCOMPARE(log.events, (QStringList{"2", "1", "2", "3", "end", "4", "end"}));
    QVERIFY(form.field_grids().voltage_grid == swept(5 + 3)->voltage_grid);
    QCOMPARE(label_text(form, "Label7"), QStringLiteral("Ready/finished."));
}

void TestRuns::initialise_during_a_run_resets_the_grids_under_it()
{
    const QString path = dir_.filePath(QStringLiteral("electrode.png"));
    QVERIFY(save_picture(path, {{{30, 40}, qRgb(255, 0, 0)}}));
    fake_dialogs dialogs;
    dialogs.answer_open(path);
    Form1 form(dialogs.services());
    click(form, "Command2");
    set_text(form, "Text1", "3");
    set_text(form, "Text2", "0");
    run_log log(form);
    log.at_refresh[1] = [&] { when_events_run(form, [&] { click(form, "Command4"); }); };
    click(form, "Command5");

    QCOMPARE(log.events, (QStringList{"1", "2", "3", "end"}));
    const grids& g = form.field_grids();
    QVERIFY(g.fixed_grid[30][40] && g.voltage_grid[30][40] == 255);
    QCOMPARE(label_text(form, "Label1"), QStringLiteral("Done"));
}

void TestRuns::ending_during_a_run_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QStringList>("refreshes");
    QTest::newRow("Exit") << "exit"
                          << "0" << QStringList{"1", "2", "3"};
    QTest::newRow("closing the window") << "close"
                                        << "0" << QStringList{"1", "2", "3"};
    // The close comes while the last refresh's map may still be being drawn.
    QTest::newRow("closing the window between refreshes") << "close"
                                                          << "5" << QStringList{"6", "12", "18"};
    // The outer run starts a second one at its second refresh; Exit comes in the second.
    QTest::newRow("Exit in a nested run") << "nested exit"
                                          << "0" << QStringList{"1", "2", "1", "2"};
}

void TestRuns::ending_during_a_run()
{
    QFETCH(QString, how);
    QFETCH(QString, interval);
    QFETCH(QStringList, refreshes);
    Form1 form;
    fill_known_state(form.field_grids());
    // Without an end of the program, these runs would never stop.
    set_text(form, "Text1", "1e999");
    set_text(form, "Text2", interval);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    run_log log(form);
    // A run that went on regardless would never end: stop the test loudly instead.
    QObject::connect(&form, &Form1::refreshed, &form, [&] {
        if (log.events.size() > refreshes.size() + 10)
            qFatal("a run went on after the program was told to end");
    });
    auto at_end = std::make_unique<grids>();
    const auto end_now = [&] {
        at_end->voltage_grid = form.field_grids().voltage_grid;
        when_events_run(form, [&] {
            if (how == QLatin1String("close"))
                form.windowHandle()->close();
            else
                click(form, "Command1");
        });
    };
    if (how == QLatin1String("nested exit")) {
        log.at_refresh[2] = [&] { when_events_run(form, [&] { click(form, "Command5"); }); };
        log.at_refresh[4] = end_now;
    } else {
        log.at_refresh[3] = end_now;
    }

    bool run_returned = false;
    QTimer::singleShot(0, &form, [&] {
        click(form, "Command5");
        run_returned = true;
    });
    const int status = QApplication::exec();

    QCOMPARE(status, 0);
    QVERIFY(run_returned);
    QVERIFY(!form.isVisible());
    // No further sweep and no final drawing once the program was told to end.
    QCOMPARE(log.events, refreshes);
    QVERIFY(form.field_grids().voltage_grid == at_end->voltage_grid);
    // The display keeps the map of the last refresh, drawn from its grids.
    surface map = make_output_display();
    draw_voltage_field(*at_end, map);
    QCOMPARE(form.picture1_surface().image, map.image);
    // Nothing keeps running: a click left in the queue starts nothing.
    set_text(form, "Text1", "2");
    when_events_run(form, [&] { click(form, "Command5"); });
    QCoreApplication::processEvents();
    QCOMPARE(log.events, refreshes);
}

void TestRuns::refresh_maps_show_each_refresh_grids_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("cycles");
    QTest::newRow("voltage every 51st sweep") << "Option1"
                                              << "50"
                                              << "160";
    QTest::newRow("equipotentials every 51st sweep") << "Option3"
                                                     << "50"
                                                     << "160";
    QTest::newRow("voltage after every sweep") << "Option1"
                                               << "0"
                                               << "4";
}

void TestRuns::refresh_maps_show_each_refresh_grids()
{
    QFETCH(QString, option);
    QFETCH(QString, interval);
    QFETCH(QString, cycles);
    Form1 form;
    fill_known_state(form.field_grids());
    set_text(form, "Text1", cycles);
    set_text(form, "Text2", interval);
    set_text(form, "Text5", "7");
    set_text(form, "Text6", "15");
    form.findChild<QRadioButton*>(option)->setChecked(true);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* picture1 = control<surface_view>(form, "Picture1");
    QVERIFY(picture1);

    QList<double> refresh_sweeps;
    QObject::connect(&form, &Form1::refreshed, &form, [&](double sweep) {
        refresh_sweeps << sweep;
        // The grids change under the map being drawn (as the next sweeps change them), and
        // back: a map drawn from the grids rather than from their state at the refresh
        // shows it.
        grids& g = form.field_grids();
        auto kept = std::make_unique<grids>();
        kept->voltage_grid = g.voltage_grid;
        kept->fixed_grid = g.fixed_grid;
        std::fill(g.voltage_grid.begin(), g.voltage_grid.end(), 255.0);
        std::fill(g.fixed_grid.begin(), g.fixed_grid.end(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        g.voltage_grid = kept->voltage_grid;
        g.fixed_grid = kept->fixed_grid;
    });
    // What the display and the plot show once the refresh's drawings are put on them,
    // inside their borders.
    auto* picture3 = control<surface_view>(form, "Picture3");
    QVERIFY(picture3);
    QList<QImage> shown, plots;
    bool bordered = true;
    const QRgb border_colour = picture1->palette().color(QPalette::WindowText).rgb();
    QObject::connect(&form, &Form1::refresh_map_shown, &form, [&] {
        const QImage view = picture1->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int i = 0; i < 202; ++i)
            for (const QPoint p : {QPoint(i, 0), QPoint(i, 201), QPoint(0, i), QPoint(201, i)})
                bordered = bordered && view.pixel(p) == border_colour;
        shown << view.copy(1, 1, 200, 200);
        plots << picture3->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(1, 1, 215, 111);
    });
    click(form, "Command5");

    QVERIFY(!refresh_sweeps.isEmpty());
    QCOMPARE(shown.size(), refresh_sweeps.size());
    QVERIFY(bordered);
    grids expected;
    fill_known_state(expected);
    int sweeps = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        for (; sweeps < refresh_sweeps[i]; ++sweeps)
            relax_cycle(expected);
        surface map = make_output_display();
        if (option == QLatin1String("Option1"))
            draw_voltage_field(expected, map);
        else
            draw_equipotentials(expected, map, 7, 15);
        QVERIFY2(shown[i] == map.image,
                 qPrintable(QStringLiteral("the map shown after sweep %1").arg(refresh_sweeps[i])));
        surface plot = make_plot();
        draw_cross_section(expected, plot);
        QVERIFY2(plots[i] == plot.image,
                 qPrintable(QStringLiteral("the plot shown after sweep %1").arg(refresh_sweeps[i])));
    }
}

void TestRuns::commands_during_a_run_come_after_the_refresh_map()
{
    Form1 form;
    fill_known_state(form.field_grids());
    set_text(form, "Text1", "110");
    set_text(form, "Text2", "50");
    set_text(form, "Text3", "57");
    set_text(form, "Text4", "120");
    run_log log(form);
    // Right after a refresh, while its map is being drawn, the user copies the display
    // (the copy has the refresh's map) or, at the next, shows the point (the cross goes
    // over the refresh's map).
    QImage copied, marked;
    log.at_refresh[1] = [&] {
        form.copy_output_display();
        copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    };
    log.at_refresh[2] = [&] {
        click(form, "Command8");
        marked = form.picture1_surface().image;
    };
    click(form, "Command5");
    QCOMPARE(log.events, (QStringList{"51", "102", "end"}));

    surface map = make_output_display();
    draw_voltage_field(*swept(51), map);
    QCOMPARE(copied, map.image);
    draw_voltage_field(*swept(102), map);
    draw_line(map, 54, 120, 60, 120, white);
    draw_line(map, 57, 117, 57, 123, white);
    QCOMPARE(marked, map.image);
}

void TestRuns::screen_shows_each_refresh_map()
{
    // A settled field but for a small patch: each refresh's map and plot differ from the
    // last only around it, so only that part of the views is repainted.
    Form1 form;
    grids& g = form.field_grids();
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y) {
            g.voltage_grid[x][y] = 100;
            g.fixed_grid[x][y] = false;
        }
    for (int x = 90; x < 96; ++x)
        for (int y = 95; y < 104; ++y)
            g.voltage_grid[x][y] = x < 93 ? 0 : 250;
    set_text(form, "Text1", "40");
    set_text(form, "Text2", "5");
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* picture1 = control<surface_view>(form, "Picture1");
    auto* picture3 = control<surface_view>(form, "Picture3");
    QVERIFY(picture1 && picture3);
    // Each time a refresh's map and plot are put on the views, what the window shows once
    // its pending repaints are done is the views' pictures.
    QStringList stale;
    int shown = 0;
    QObject::connect(&form, &Form1::refresh_map_shown, &form, [&] {
        ++shown;
        QCoreApplication::sendPostedEvents(&form, QEvent::UpdateRequest);
        const QImage screen =
            form.screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        for (const auto* view : {picture1, picture3}) {
            const QImage picture = view->shown_image().convertToFormat(QImage::Format_RGB32);
            const QPoint at =
                view->mapTo(&form, QPoint(surface_view::border, surface_view::border));
            if (screen.copy(QRect(at, picture.size())) != picture)
                stale << QStringLiteral("%1 at map %2").arg(view->objectName()).arg(shown);
        }
    });
    click(form, "Command5");
    QCOMPARE(shown, 6);
    QCOMPARE(stale, QStringList());
}

void TestRuns::map_thread_hands_back_failures_and_finishes_its_jobs()
{
    std::atomic<int> hooks{0};
    auto thread = std::make_unique<background_job>([&] { ++hooks; });
    QVERIFY(thread->finished());

    // A job under way is not finished until it returns.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    thread->start([released] { released.wait(); });
    QVERIFY(!thread->finished());
    release.set_value();
    thread->wait();
    QVERIFY(thread->finished());

    // What a job throws comes back from wait() in the window's thread, once.
    thread->start([] { throw std::runtime_error("no memory for the map"); });
    try {
        thread->wait();
        QFAIL("the job's failure was lost");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QByteArray(e.what()), QByteArray("no memory for the map"));
    }
    thread->wait();

    // A job handed over just before the end is still done, and the end waits for it.
    bool done = false;
    thread->start([&done] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        done = true;
    });
    thread.reset();
    QVERIFY(done);
    // The thread tells when it has done a job (wait() may have done the others itself).
    QVERIFY(hooks.load() >= 1);
}

void TestRuns::map_thread_takes_every_job_looking_or_asleep_data()
{
    QTest::addColumn<int>("look_every_us");
    QTest::addColumn<int>("linger_us");
    QTest::addColumn<int>("gap_us");
    QTest::addColumn<bool>("woken_once");
    // Jobs well within the time it keeps looking: only the first hand-over wakes it (the
    // looks far enough apart that even a loaded machine gives it a processor in time).
    QTest::newRow("looking") << 10'000 << 20'000'000 << 0 << true;
    // It never looks: every hand-over wakes it.
    QTest::newRow("asleep") << 100 << 0 << 0 << false;
    // Jobs about when it stops looking: hand-overs race its going to sleep.
    QTest::newRow("about when it stops looking") << 50 << 300 << 300 << false;
}

void TestRuns::map_thread_takes_every_job_looking_or_asleep()
{
    QFETCH(int, look_every_us);
    QFETCH(int, linger_us);
    QFETCH(int, gap_us);
    QFETCH(bool, woken_once);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    background_job thread({}, std::chrono::microseconds(look_every_us),
                          std::chrono::microseconds(linger_us));
    const int jobs = woken_once ? 10 : 40;
    std::atomic<int> done{0};
    std::atomic<int> on_the_caller{0};
    const std::thread::id caller = std::this_thread::get_id();
    for (int i = 0; i < jobs; ++i) {
        if (gap_us > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(gap_us * (i % 3) / 2));
        thread.start([&] {
            if (std::this_thread::get_id() == caller) ++on_the_caller;
            ++done;
        });
        // Not waited for (which would run a job the thread has not taken): a job handed
        // over while the thread goes to sleep and not found by it would never finish.
        while (!thread.finished())
            QVERIFY2(std::chrono::steady_clock::now() < deadline,
                     qPrintable(QStringLiteral("job %1 was never taken").arg(i)));
    }
    thread.wait();
    QCOMPARE(done.load(), jobs);
    QCOMPARE(on_the_caller.load(), 0);
    if (woken_once)
        QCOMPARE(thread.wakes(), 1L);
    else
        QVERIFY(thread.wakes() >= 1);
}

void TestRuns::map_thread_is_woken_again_after_a_job_it_did_not_take()
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Looks every 20 ms, so a job counts as late after 60 ms: wide enough that a loaded
    // machine (or the thread sanitizer) still finds the second job in time.
    background_job thread({}, 20ms, 20s);
    const std::thread::id caller = std::this_thread::get_id();
    QList<bool> on_the_caller;
    auto job = [&] { on_the_caller << (std::this_thread::get_id() == caller); };
    auto taken_by_the_thread = [&] {
        while (!thread.finished())
            if (std::chrono::steady_clock::now() > deadline) return false;
        return true;
    };
    thread.start(job); // wakes the thread that the first job starts
    QVERIFY(taken_by_the_thread());
    std::this_thread::sleep_for(500ms);
    thread.start(job); // found by looking
    QVERIFY(taken_by_the_thread());
    QCOMPARE(thread.wakes(), 1L);
    // Right after it, at the pace of the last two: the thread looks again only in about
    // 480 ms, and the job waits longer than three looks, so the caller runs it.
    thread.start(job);
    std::this_thread::sleep_for(100ms);
    thread.wait();
    // The hand-overs that follow wake the thread, which takes them at once.
    for (int i = 0; i < 3; ++i) {
        thread.start(job);
        QVERIFY(taken_by_the_thread());
    }
    QCOMPARE(thread.wakes(), 4L);
    QCOMPARE(on_the_caller, (QList<bool>{false, false, true, false, false, false}));
}

QTEST_MAIN(TestRuns)
#include "test_runs.moc"
