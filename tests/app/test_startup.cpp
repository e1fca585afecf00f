// SPDX-License-Identifier: MIT
// marovin's command line and start-up: what it prints, the picture it opens with (as a file
// manager starts it), and the programs answering --version and --help as processes.
#include "app/startup.hpp"
#include "files/paths.hpp"
#include "window/main_window.hpp"
#include "window_fixtures.hpp"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <string>

using namespace marovin;
using namespace marovin::testing;

namespace {

// The exact line --version must print, the program name "marovin" then the build's version and a
// newline; both the in-process command-line rows and the process rows compare against it.
const QString version_line = QStringLiteral("marovin %1\n").arg(QStringLiteral(MAROVIN_VERSION));

// exit_code stays -1 when the program did not end normally; err then holds the reason rather than
// the program's own standard error.
struct finished_process {
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs a program with the environment changed as given (an empty value removes the
// variable), failing the test when it does not end within a minute.
finished_process run_program(const QString& program, const QStringList& arguments,
                             const QList<std::pair<QString, QString>>& environment)
{
    // Starts from the test's own environment so only the named variables change; an empty value
    // removes the variable, which is how the rows take away DISPLAY and WAYLAND_DISPLAY.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment) {
        if (value.isEmpty())
            env.remove(name);
        else
            env.insert(name, value);
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    finished_process result;
    // A crash fails the run just as a timeout does; the kill and the second wait make sure the
    // child has ended before QProcess is destroyed.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("did not end normally: ") + process.errorString();
        return result;
    }
    // Only reached after a normal exit, so exit_code is the program's own status; both streams are
    // decoded from the local 8-bit encoding the program wrote them in.
    result.exit_code = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

} // namespace

// Each slot ending in _data supplies the rows that QTest feeds to the slot of the same name
// without the suffix.
class TestStartup : public QObject {
    Q_OBJECT
  private slots:
    void command_line_data();
    void command_line();
    void text_only_requests_data();
    void text_only_requests();
    void picture_argument_is_loaded();
    void picture_name_that_is_not_utf8_is_loaded();
    void unreadable_picture_is_reported_as_the_load_button_reports_it_data();
    void unreadable_picture_is_reported_as_the_load_button_reports_it();
    void programs_answer_on_the_command_line_data();
    void programs_answer_on_the_command_line();
};

void TestStartup::command_line_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("text"); // the whole text, or a part of it after "..."

    // The action enum is carried as an int column and compared through int() in command_line.
    const int open = int(start_request::action::open_window);
    const int print = int(start_request::action::print);
    const int error = int(start_request::action::usage_error);
    QTest::newRow("nothing") << QStringList{"marovin"} << open << ""
                             << "";
    QTest::newRow("a picture") << QStringList{"marovin", "a b.png"} << open << "a b.png"
                               << "";
    // "--" ends the options, so "--version" after it is a picture name and the window opens
    // instead of printing.
    QTest::newRow("a picture named like an option")
        << QStringList{"marovin", "--", "--version"} << open << "--version"
        << "";
    QTest::newRow("--version") << QStringList{"marovin", "--version"} << print << ""
                               << version_line;
    QTest::newRow("-v") << QStringList{"marovin", "-v"} << print << "" << version_line;
    QTest::newRow("--help from a path") << QStringList{"/opt/bin/marovin", "--help"} << print << ""
                                        << "...Usage: marovin [options] [picture]\n";
    // -h wins even when a picture comes before it: the request prints and the picture is dropped.
    QTest::newRow("-h with a picture") << QStringList{"marovin", "x.png", "-h"} << print << ""
                                       << "...-v, --version";
    // Two names are a usage error whose text gives the count, here "not 2".
    QTest::newRow("two pictures") << QStringList{"marovin", "a.png", "b.png"} << error << ""
                                  << "Give one picture, not 2.";
    QTest::newRow("unknown option") << QStringList{"marovin", "--solve-it"} << error << ""
                                    << "...solve-it";
}

void TestStartup::command_line()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, picture);
    QFETCH(QString, text);

    const start_request request = read_command_line(arguments);
    QCOMPARE(int(request.what), action);
    QCOMPARE(request.picture, picture);
    // A text starting with "..." is checked with contains() on the rest, e.g. "...-v, --version"
    // passes if the help lists that option anywhere; any other text must match whole, so an empty
    // one means nothing is printed.
    if (text.startsWith(QStringLiteral("...")))
        QVERIFY2(request.text.contains(text.mid(3)), qPrintable(request.text));
    else
        QCOMPARE(request.text, text);
    // Holds for every row: the usage names the program "marovin" even when argv[0] is
    // "/opt/bin/marovin".
    QVERIFY(!request.text.contains(QStringLiteral("/opt/bin")));
}

void TestStartup::text_only_requests_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("text_only");
    QTest::newRow("--version") << QStringList{"marovin", "--version"} << true;
    // Qt's own options before it, such as -platform xcb, do not hide -h from asks_only_for_text.
    QTest::newRow("-h after Qt's options")
        << QStringList{"marovin", "-platform", "xcb", "-h"} << true;
    QTest::newRow("a picture") << QStringList{"marovin", "p.png"} << false;
    QTest::newRow("a picture named --help") << QStringList{"marovin", "--", "--help"} << false;
    // Only whole option names count: "--versions" is not "--version".
    QTest::newRow("a longer option") << QStringList{"marovin", "--versions"} << false;
    // The first argument is always taken as the program's name, so a lone "--version" asks for
    // nothing.
    QTest::newRow("the program's name only") << QStringList{"--version"} << false;
}

void TestStartup::text_only_requests()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, text_only);
    QCOMPARE(asks_only_for_text(arguments), text_only);
}

void TestStartup::picture_argument_is_loaded()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("problem.png"));
    QVERIFY(save_picture(path, {{{10, 20}, qRgb(255, 0, 0)}, {{150, 60}, qRgb(0, 0, 90)}}));

    fake_dialogs started_dialogs;
    Form1 started(started_dialogs.services());
    open_window(started, path);
    QVERIFY(started.isVisible());
    // QTRY_COMPARE retries until the pixel matches or it times out, since the picture given at
    // start-up may be loaded after open_window returns.
    QTRY_COMPARE(get_pixel(started.picture2_surface(), 10, 20), from_rgb(qRgb(255, 0, 0)));

    // The same as the button loads from its dialog.
    fake_dialogs loaded_dialogs;
    // The second window loads the same file through the load button, its open dialog answering
    // with the path, so the two routes can be compared.
    loaded_dialogs.answer_open(path);
    Form1 loaded(loaded_dialogs.services());
    loaded.load_initial_field();
    QCOMPARE(started.picture2_surface().image, loaded.picture2_surface().image);
    QCOMPARE(started.open_folder(), loaded.open_folder());
    QCOMPARE(started_dialogs.warnings.size(), std::size_t(0));
}

// A file manager passes a name's bytes, UTF-8 or not: read as main reads its argv, the
// name still opens that file (Qt's own reading made FF into U+FFFD, "No such file").
void TestStartup::picture_name_that_is_not_utf8_is_loaded()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The name is raw bytes with 0xFF, which is not UTF-8; the scope guard removes it because
    // QTemporaryDir cannot.
    const std::string name = QFile::encodeName(folder.path()).toStdString() + "/p\xFF.png";
    const auto remove_odd_name = qScopeGuard([&] { std::filesystem::remove(name); });
    QVERIFY(save_picture(folder.filePath(QStringLiteral("plain.png")),
                         {{{30, 40}, qRgb(0, 0, 200)}}));
    std::filesystem::rename(QFile::encodeName(folder.filePath("plain.png")).toStdString(), name);

    // The argv bytes go through argument_texts as main's argv would, not through Qt's own
    // decoding.
    const char* const argv[] = {"marovin", name.c_str()};
    const start_request request = read_command_line(argument_texts(2, argv));
    QCOMPARE(request.what, start_request::action::open_window);
    fake_dialogs dialogs;
    Form1 started(dialogs.services());
    open_window(started, request.picture);
    QTRY_COMPARE(get_pixel(started.picture2_surface(), 30, 40), from_rgb(qRgb(0, 0, 200)));
    QCOMPARE(dialogs.warnings.size(), std::size_t(0));
}

void TestStartup::unreadable_picture_is_reported_as_the_load_button_reports_it_data()
{
    // An empty content writes no file, so that row is the missing-file case.
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not a picture") << QByteArray("plain text, not a picture\n");
}

void TestStartup::unreadable_picture_is_reported_as_the_load_button_reports_it()
{
    QFETCH(QByteArray, content);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("problem.png"));
    if (!content.isEmpty()) QVERIFY(write_file(path, content));

    fake_dialogs started_dialogs;
    Form1 started(started_dialogs.services());
    const QImage before = started.picture2_surface().image;
    open_window(started, path);
    // One warning is expected, while the window stays open and its picture unchanged.
    QTRY_COMPARE(started_dialogs.warnings.size(), std::size_t(1));
    QVERIFY(started.isVisible());
    QCOMPARE(started.picture2_surface().image, before);

    fake_dialogs loaded_dialogs;
    loaded_dialogs.answer_open(path);
    Form1 loaded(loaded_dialogs.services());
    loaded.load_initial_field();
    QCOMPARE(loaded_dialogs.warnings.size(), std::size_t(1));
    // The start-up warning must match the load button's warning in title and text, and name the
    // file.
    QCOMPARE(started_dialogs.warnings[0].title, loaded_dialogs.warnings[0].title);
    QCOMPARE(started_dialogs.warnings[0].text, loaded_dialogs.warnings[0].text);
    QVERIFY(started_dialogs.warnings[0].text.contains(QStringLiteral("problem.png")));
}

void TestStartup::programs_answer_on_the_command_line_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    // An empty platform leaves QT_QPA_PLATFORM unset; DISPLAY and WAYLAND_DISPLAY are removed in
    // every row, so these rows run with no screen at all.
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; empty: not set, nor DISPLAY
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("out"); // the whole of stdout, or its start after "..."
    QTest::addColumn<QString>("err_holds");

    const QString window = QStringLiteral(MAROVIN_PROGRAM);
    const QString batch = QStringLiteral(MAROVIN_BATCH_PROGRAM);
    // Without a screen, and without being told to do without one.
    QTest::newRow("marovin --version")
        << window << QStringList{"--version"} << "" << 0 << version_line << "";
    QTest::newRow("marovin --help")
        << window << QStringList{"--help"} << "" << 0 << "...Usage: marovin [options] [picture]"
        << "";
    // Qt's own options are still taken by Qt.
    QTest::newRow("marovin -platform offscreen -v")
        << window << QStringList{"-platform", "offscreen", "-v"} << "" << 0 << version_line << "";
    // An unknown option exits with status 2 and names the option on standard error; this row sets
    // the offscreen platform.
    QTest::newRow("marovin --bogus") << window << QStringList{"--bogus"} << "offscreen" << 2 << ""
                                     << "bogus";
    QTest::newRow("marovin-batch --version")
        << batch << QStringList{"--version"} << "" << 0
        << QStringLiteral("marovin-batch %1\n").arg(QStringLiteral(MAROVIN_VERSION)) << "";
}

void TestStartup::programs_answer_on_the_command_line()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(int, exit_code);
    QFETCH(QString, out);
    QFETCH(QString, err_holds);

    // The environment list is applied in order by run_program: the platform, then the two display
    // variables removed.
    const finished_process p = run_program(program, arguments,
                                           {{QStringLiteral("QT_QPA_PLATFORM"), platform},
                                            {QStringLiteral("DISPLAY"), QString()},
                                            {QStringLiteral("WAYLAND_DISPLAY"), QString()}});
    // On failure the message shows the exit code and standard error, which holds run_program's
    // reason when the process did not end normally.
    QVERIFY2(p.exit_code == exit_code, qPrintable(QString::number(p.exit_code) + ": " + p.err));
    if (out.startsWith(QStringLiteral("...")))
        QVERIFY2(p.out.startsWith(out.mid(3)), qPrintable(p.out));
    else
        QCOMPARE(p.out, out);
    // An empty err_holds is contained in any text, so those rows accept whatever standard error
    // holds.
    QVERIFY2(p.err.contains(err_holds), qPrintable(p.err));
}

// QTEST_MAIN builds the application object the Form1 windows need before running the slots.
QTEST_MAIN(TestStartup)
#include "test_startup.moc"
