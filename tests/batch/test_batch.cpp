// SPDX-License-Identifier: MIT
// marovin-batch run as a separate program: what only the program itself shows (its
// standard streams, signals and the bytes of its command line). The runs themselves are
// checked in-process in test_batch_run.
#include "batch_fixtures.hpp"
#include "display/cross_section.hpp"
#include "file_helpers.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#ifdef Q_OS_LINUX
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace marovin;
using namespace marovin::testing;

namespace {

const QString program = QStringLiteral(MAROVIN_BATCH_PROGRAM);

struct program_run {
    QProcess::ExitStatus exit = QProcess::CrashExit;
    int status = -1;
    QByteArray out, err;
};

program_run finish(QProcess& process)
{
    program_run result;
    if (!process.waitForFinished(120000)) return result;
    result.exit = process.exitStatus();
    result.status = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The program with `arguments`; `prepare` may limit it first.
program_run run_program(const QStringList& arguments,
                        const std::function<void(QProcess&)>& prepare = {})
{
    QProcess process;
    if (prepare) prepare(process);
    process.start(program, arguments);
    return finish(process);
}

// A shell script that starts the program as "$0" "$@", for what QProcess cannot say:
// a closed stream, an argument that is not UTF-8.
program_run run_through_shell(const QString& script, const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), QStringList{"-c", script, program} + arguments);
    return finish(process);
}

// About how many sweeps take `duration` here, measured on a tenth of it.
int sweeps_taking(std::chrono::milliseconds duration)
{
    const auto g = std::make_unique<grids>();
    QElapsedTimer clock;
    clock.start();
    int sweeps = 0;
    while (clock.elapsed() < duration.count() / 10) {
        relax_cycle(*g);
        ++sweeps;
    }
    return std::max(100, sweeps * 10);
}

} // namespace

class TestBatch : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString picture_;

    QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

  private slots:
    void initTestCase();
    void program_writes_what_a_run_in_process_writes();
    void exit_statuses_data();
    void exit_statuses();
    void unwritable_standard_output_fails_the_run_data();
    void unwritable_standard_output_fails_the_run();
    void file_size_limit_fails_the_write_not_the_program();
    void memory_limit_fails_the_run_not_the_program();
    void name_with_byte_ff_on_the_command_line();
    void descriptor_names_are_written_through_data();
    void descriptor_names_are_written_through();
    void signals_end_a_write_that_waits_data();
    void signals_end_a_write_that_waits();
    void terminal_output_without_a_terminal();
    void help_names_usage_and_statuses();
    void progress_shows_only_on_a_terminal_data();
    void progress_shows_only_on_a_terminal();
};

void TestBatch::initTestCase()
{
    QVERIFY(dir_.isValid());
    picture_ = path("problem.png");
    QVERIFY(electrodes_picture().save(picture_));
}

void TestBatch::program_writes_what_a_run_in_process_writes()
{
    QTemporaryDir by_program, in_process;
    QVERIFY(by_program.isValid() && in_process.isValid());
    const QStringList run{picture_, "--seed", "77", "--cycles", "25", "--number", "4"};
    const program_run ran = run_program(run + all_outputs(by_program.path()));
    QCOMPARE(ran.exit, QProcess::NormalExit);
    QCOMPARE(ran.status, 0);
    QCOMPARE(ran.err, QByteArray()); // not a terminal: no progress bar
    QCOMPARE(summary_value(ran.out, "sweeps"), QByteArray("25"));
    QCOMPARE(summary_value(ran.out, "seed"), QByteArray("77"));
    // Byte for byte, also the PNG files' resolution, whatever the process around the run.
    QCOMPARE(run_in_process(run + all_outputs(in_process.path())).status, 0);
    for (const QString& name : output_names) {
        const QByteArray bytes = read_file(QDir(by_program.path()).filePath(name));
        QVERIFY2(!bytes.isEmpty() && bytes == read_file(QDir(in_process.path()).filePath(name)),
                 qPrintable(name));
    }
}

void TestBatch::exit_statuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("success") << QStringList{"{pic}", "--cycles", "1"} << 0 << QString();
    QTest::newRow("picture missing") << QStringList{"{dir}/absent.png"} << 1 << "absent.png";
    QTest::newRow("bad usage") << QStringList{"{pic}", "--cycles", "x"} << 2 << "--cycles";
    QTest::newRow("bound not met") << QStringList{"{pic}", "--until", "1e-9", "--max-cycles", "2"}
                                   << 3 << "error bound stayed above 1e-09 for 2 sweeps";
    QTest::newRow("solved") << QStringList{"{pic}", "--solve"} << 0 << QString();
}

void TestBatch::exit_statuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    for (QString& argument : arguments)
        argument.replace("{pic}", picture_).replace("{dir}", dir_.path());
    const program_run run = run_program(arguments);
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, status);
    if (message.isEmpty())
        QCOMPARE(run.err, QByteArray());
    else
        QVERIFY2(run.err.startsWith("marovin-batch: ") && run.err.contains(message.toUtf8()),
                 run.err.constData());
}

void TestBatch::unwritable_standard_output_fails_the_run_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full (/dev/full)") << R"(exec "$0" "$@" >/dev/full)"
                                      << "No space left on device";
    QTest::newRow("closed") << R"(exec "$0" "$@" >&-)"
                            << "Bad file descriptor";
}

void TestBatch::unwritable_standard_output_fails_the_run()
{
    QFETCH(QString, script);
    QFETCH(QString, reason);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const program_run run = run_through_shell(
        script, QStringList{picture_, "--seed", "5", "--cycles", "2"} + all_outputs(out.path()));
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(
                 ("The summary could not be written to the standard output: " + reason).toUtf8()),
             run.err.constData());
    // The outputs are whole: a closed stream did not lend its number to one of them.
    QCOMPARE(read_file(QDir(out.path()).filePath("export.txt")),
             QByteArray::fromStdString(cross_section_text(*library_run(picture_, 5, 2)).value()));
    QCOMPARE(folder_entries(out.path()).size(), output_names.size());
}

void TestBatch::file_size_limit_fails_the_write_not_the_program()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a POSIX file-size limit");
#else
    // Under `ulimit -f` a write beyond the limit raises SIGXFSZ, which ends a program that
    // does not ignore it. The child starts with the signal's default action.
    const QString grid = path("limited.csv");
    QVERIFY(write_file(grid, "the previous grid\n"));
    const program_run run =
        run_program({picture_, "--seed", "6", "--cycles", "1", "--grid", grid}, [](QProcess& p) {
            p.setChildProcessModifier([] {
                std::signal(SIGXFSZ, SIG_DFL);
                rlimit small{};
                getrlimit(RLIMIT_FSIZE, &small);
                small.rlim_cur = 4096;
                setrlimit(RLIMIT_FSIZE, &small);
            });
        });
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("limited.csv\" could not be written: not all of it could be written; "
                              "the disk may be full."),
             run.err.constData());
    QCOMPARE(read_file(grid), QByteArray("the previous grid\n"));
#endif
}

// A picture whose grids at its own size do not fit in the memory the process may have: a
// message and status 1, and the old file kept, instead of an uncaught std::bad_alloc.
void TestBatch::memory_limit_fails_the_run_not_the_program()
{
#if !defined(Q_OS_LINUX) || defined(__SANITIZE_ADDRESS__)
    QSKIP("needs a POSIX address-space limit, which AddressSanitizer's shadow memory exceeds");
#else
    // 6000 x 4000 cells: the decoded picture takes 96 MB, the grids 408 MB.
    QImage big(6000, 4000, QImage::Format_RGB32);
    big.fill(Qt::white);
    for (int x = 100; x < 5000; ++x)
        big.setPixel(x, 100, qRgb(255, 0, 0));
    const QString picture = path("big.png");
    QVERIFY(big.save(picture));
    big = QImage();
    const QString grid = path("big.csv");
    QVERIFY(write_file(grid, "the previous grid\n"));
    const program_run run = run_program(
        {picture, "--size", "native", "--seed", "1", "--cycles", "1", "--grid", grid},
        [](QProcess& p) {
            p.setChildProcessModifier([] {
                rlimit limit{};
                getrlimit(RLIMIT_AS, &limit);
                limit.rlim_cur = rlim_t{400} << 20;
                setrlimit(RLIMIT_AS, &limit);
            });
        });
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("There is not enough memory for the run of \"" +
                              QFile::encodeName(picture) + "\" at the picture's size; no file "
                                                           "was written."),
             run.err.constData());
    QCOMPARE(read_file(grid), QByteArray("the previous grid\n"));
    QCOMPARE(QDir(dir_.path()).entryList({"big.csv*"}, QDir::Files | QDir::Hidden),
             QStringList{"big.csv"});
#endif
}

void TestBatch::name_with_byte_ff_on_the_command_line()
{
    // The shell hands the program the bytes; Qt's own reading of them would turn FF into
    // U+FFFD and name another file.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const std::string folder = QFile::encodeName(scratch.path()).toStdString();
    // QTemporaryDir cannot remove names that are not UTF-8.
    const auto remove_odd_names = qScopeGuard([&] {
        for (const char* name : {"/p\xFF.png", "/o\xFF.txt"})
            std::filesystem::remove(folder + name);
    });
    QVERIFY(QFile::copy(picture_, scratch.filePath("source.png")));
    const program_run run = run_through_shell(
        R"sh(cd "$1" && mv source.png "$(printf 'p\377.png')" &&
             exec "$0" "$(printf 'p\377.png')" --seed 8 --cycles 3 --export "$(printf 'o\377.txt')")sh",
        {scratch.path()});
    QCOMPARE(run.exit, QProcess::NormalExit);
    QVERIFY2(run.status == 0, run.err.constData());
    std::ifstream written(folder + "/o\xFF.txt", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(written), {}};
    QCOMPARE(text, cross_section_text(*library_run(picture_, 8, 3)).value());
}

void TestBatch::descriptor_names_are_written_through_data()
{
    // The script runs in a folder holding log.txt ("earlier line\n"); the export and then
    // the summary go where the descriptor points, at its offset.
    QTest::addColumn<QString>("script");
    QTest::newRow("/dev/stdout appending") << R"(exec "$0" "$@" --export /dev/stdout >>log.txt)";
    QTest::newRow("/dev/fd/1 appending") << R"(exec "$0" "$@" --export /dev/fd/1 >>log.txt)";
    QTest::newRow("/proc/self/fd/3 appending")
        << R"(exec "$0" "$@" --export /proc/self/fd/3 3>>log.txt >>log.txt)";
    QTest::newRow("/dev/stderr appending")
        << R"(exec "$0" "$@" --export /dev/stderr 2>>log.txt >>log.txt)";
}

// `>> log.txt` and `--export /dev/stdout`: the name was a link to the log, which was renamed
// over; its earlier lines were lost and the summary went to the unlinked file.
void TestBatch::descriptor_names_are_written_through()
{
    QFETCH(QString, script);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString log = QDir(work.path()).filePath("log.txt");
    QVERIFY(write_file(log, "earlier line\n"));
    const program_run run = run_through_shell(
        QStringLiteral("cd \"$1\" && shift && ") + script,
        {work.path(), picture_, "--seed", "4", "--cycles", "2"});
    QCOMPARE(run.exit, QProcess::NormalExit);
    QVERIFY2(run.status == 0, run.err.constData());
    const QByteArray expected =
        "earlier line\n" +
        QByteArray::fromStdString(cross_section_text(*library_run(picture_, 4, 2)).value()) +
        "sweeps: 2\n";
    const QByteArray written = read_file(log);
    QVERIFY2(written.startsWith(expected), written.constData());
    QVERIFY2(written.endsWith("seed: 4\n"), written.constData());
    QCOMPARE(folder_entries(work.path()), QStringList{"log.txt"});
}

void TestBatch::signals_end_a_write_that_waits_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<int>("status");
    QTest::newRow("Ctrl+C (SIGINT)") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 130;
    QTest::newRow("terminal closed (SIGHUP)") << int(SIGHUP) << 129;
    QTest::newRow("Ctrl+\\ (SIGQUIT)") << int(SIGQUIT) << 131;
}

// The grid into a FIFO whose reader never reads: the write waited for good and ignored
// Ctrl+C; SIGHUP and SIGQUIT ended the program with the export's temporary file left.
void TestBatch::signals_end_a_write_that_waits()
{
#ifndef Q_OS_LINUX
    QSKIP("needs POSIX signals and FIFOs");
#else
    QFETCH(int, signal_number);
    QFETCH(int, status);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QDir d(work.path());
    QVERIFY(write_file(d.filePath("kept.txt"), "old\n"));
    const QByteArray fifo = QFile::encodeName(d.filePath("fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // A reader that never reads: the program may open the FIFO, and fills its buffer.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const auto close_reader = qScopeGuard([reader] { ::close(reader); });
    QProcess process;
    process.start(program, {picture_, "--seed", "1", "--cycles", "1", "--export",
                            d.filePath("kept.txt"), "--grid", d.filePath("fifo")});
    QVERIFY(process.waitForStarted());
    // Once the buffer is full the program is waiting in its write (a 200 x 200 grid is about
    // 2 MB of text, the buffer 64 KB, filled to 62 KB in pieces of one column or less).
    int queued = 0;
    const QDeadlineTimer patience(60000);
    while (queued < 32768 && !patience.hasExpired() && process.state() == QProcess::Running) {
        QTest::qWait(20);
        QCOMPARE(::ioctl(reader, FIONREAD, &queued), 0);
    }
    QVERIFY2(queued >= 32768, process.readAllStandardError().constData());
    QCOMPARE(::kill(pid_t(process.processId()), signal_number), 0);
    QVERIFY2(process.waitForFinished(20000), "still waiting in the write");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains("fifo\" could not be written: the write was stopped."), err.constData());
    QCOMPARE(read_file(d.filePath("kept.txt")), QByteArray("old\n"));
    QCOMPARE(folder_entries(d.path()), (QStringList{"fifo", "kept.txt"}));
#endif
}

// Without a controlling terminal /dev/tty cannot be opened: the system's reason, not a
// message about a pipe.
void TestBatch::terminal_output_without_a_terminal()
{
#ifndef Q_OS_LINUX
    QSKIP("needs setsid");
#else
    const program_run run = run_program({picture_, "--cycles", "1", "--grid", "/dev/tty"},
                                        [](QProcess& p) { p.setChildProcessModifier([] { ::setsid(); }); });
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("\"/dev/tty\" could not be written: No such device or address."),
             run.err.constData());
#endif
}

void TestBatch::help_names_usage_and_statuses()
{
    const program_run run = run_program({"--help"});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.out.startsWith("Usage: marovin-batch [options] PICTURE\n"), run.out.constData());
    for (const char* listed :
         {"--seed <S>", "--cycles <N>", "(default: 1000)", "--until <EPS>", "--max-cycles <N>",
          "(default: 100000)", "--export <FILE>", "--grid <FILE>", "--voltage-map <FILE>",
          "--field-map <FILE>", "--equipotentials <FILE>", "--cross-section-plot <FILE>",
          "--number <TEXT>", "--bandwidth <TEXT>", "Exit status:", "  0  ", "  1  ", "  2  ",
          "  3  "})
        QVERIFY2(run.out.contains(listed), listed);
}

void TestBatch::progress_shows_only_on_a_terminal_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("terminal") << true;
    QTest::newRow("pipe") << false;
}

void TestBatch::progress_shows_only_on_a_terminal()
{
#ifndef Q_OS_LINUX
    QSKIP("needs a pseudo-terminal");
#else
    QFETCH(bool, terminal);
    int controller = -1, child_end = -1;
    QVERIFY(openpty(&controller, &child_end, nullptr, nullptr, nullptr) == 0);
    QVERIFY(fcntl(controller, F_SETFL, fcntl(controller, F_GETFL) | O_NONBLOCK) == 0);
    QByteArray shown;
    const auto drain = [&] {
        char buffer[4096];
        for (ssize_t n; (n = read(controller, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, n);
    };

    // Long enough to pass the bar's delay of half a second: about two seconds of sweeps in
    // this build on this machine, measured here (the sanitize build sweeps a hundred times
    // slower, and a busy machine slower still).
    const QByteArray sweeps = QByteArray::number(sweeps_taking(std::chrono::seconds(2)));
    QProcess process;
    if (terminal) process.setChildProcessModifier([child_end] { dup2(child_end, STDERR_FILENO); });
    process.start(QStringLiteral(MAROVIN_BATCH_PROGRAM),
                  {picture_, "--seed", "3", "--cycles", sweeps});
    const QDeadlineTimer patience(120000);
    while (process.state() != QProcess::NotRunning && !patience.hasExpired()) {
        process.waitForFinished(50);
        drain();
    }
    drain();
    close(child_end);
    close(controller);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardOutput().startsWith("sweeps: " + sweeps + "\n"));
    if (terminal) {
        QVERIFY2(shown.contains("] sweep "), shown.constData());
        QVERIFY2(shown.contains(" of " + sweeps), shown.constData());
        // The bar is wiped at the end, leaving the summary alone on stdout.
        QVERIFY2(shown.endsWith("\r\x1b[K"), shown.constData());
    } else {
        QCOMPARE(process.readAllStandardError(), QByteArray());
    }
#endif
}

QTEST_GUILESS_MAIN(TestBatch)
#include "test_batch.moc"
