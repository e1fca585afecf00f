// Faults while the program works: everything a user can do between the sweeps of a run,
// ending the program in the middle of it, and files that cannot be written.
#include "display/cross_section.hpp"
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
#include <memory>
#include <vector>

#ifdef Q_OS_LINUX
#include <csignal>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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

#ifdef Q_OS_LINUX
// A folder that refuses new files, also for root: its write bits are cleared and, while
// this lives, the thread gives up the capabilities that let root ignore them.
class read_only_folder {
  public:
    explicit read_only_folder(const QString& path) : path_(path)
    {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        capabilities_changed_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~read_only_folder()
    {
        if (capabilities_changed_) syscall(SYS_capset, &header_, saved_);
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    read_only_folder(const read_only_folder&) = delete;
    read_only_folder& operator=(const read_only_folder&) = delete;

    // Whether a new file there is refused indeed.
    bool holds() const
    {
        QFile probe(QDir(path_).filePath(QStringLiteral("probe")));
        if (!probe.open(QIODevice::WriteOnly)) return true;
        probe.remove();
        return false;
    }

  private:
    QString path_;
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool capabilities_changed_ = false;
};

// Writes past `bytes` fail as on a full disk (a file-size limit, which binds root too).
class full_disk {
  public:
    explicit full_disk(rlim_t bytes)
    {
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~full_disk()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    full_disk(const full_disk&) = delete;
    full_disk& operator=(const full_disk&) = delete;

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};
#endif

} // namespace

class TestRunFaults : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void user_does_everything_during_a_run_data();
    void user_does_everything_during_a_run();
    void failed_write_keeps_the_previous_file_data();
    void failed_write_keeps_the_previous_file();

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
    Form1 form;
    fake_dialogs dialogs(form);
    form.export_file = dir_.filePath(QStringLiteral("output.txt"));
    const QString saved_display = dir_.filePath(QStringLiteral("display.png"));
    QFile::remove(form.export_file);
    QFile::remove(saved_display);
    dialogs.answer_save(form, saved_display);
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
            dialogs.answer_open(form, picture_);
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
            dialogs.answer_open(form, damaged_);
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
    QCOMPARE(read_file(form.export_file), QByteArray::fromStdString(exported));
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

    Form1 form;
    fake_dialogs dialogs(form);
    form.export_file = path;
    dialogs.answer_save(form, path);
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

QTEST_MAIN(TestRunFaults)
#include "test_run_faults.moc"
