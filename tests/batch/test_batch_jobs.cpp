// SPDX-License-Identifier: MIT
// Many runs from a manifest: the word splitting, the jobs' command line, runs on several
// threads giving the files each run gives alone, bad lines and the worst status, refused
// clashes, and stopping without leaving a file behind.
#include "batch/jobs.hpp"
#include "batch/manifest.hpp"
#include "batch_fixtures.hpp"
#include "file_helpers.hpp"

#include <QDir>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace marovin;
using namespace marovin::testing;

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

using words = std::vector<std::string>;

struct caught_jobs {
    int status = -1;
    QByteArray out, err;
};

caught_jobs jobs_in_process(const jobs_options& options, std::function<bool()> stop = {})
{
    caught_jobs run;
    std::mutex text;
    batch_streams streams;
    streams.out = [&](std::string_view t, QString*) {
        const std::lock_guard<std::mutex> lock(text);
        run.out.append(t.data(), qsizetype(t.size()));
        return true;
    };
    streams.err = [&](std::string_view t) {
        const std::lock_guard<std::mutex> lock(text);
        run.err.append(t.data(), qsizetype(t.size()));
    };
    streams.stop_requested = std::move(stop);
    run.status = run_jobs(options, streams);
    return run;
}

jobs_options manifest_options(const QString& manifest, unsigned parallel)
{
    jobs_options options;
    options.manifest = manifest.toStdString();
    options.parallel = parallel;
    return options;
}

} // namespace

class TestBatchJobs : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString picture_;

    QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    // A fresh folder under the test's folder.
    QString folder(const QString& name) const
    {
        QDir(dir_.path()).mkpath(name);
        return path(name);
    }

  private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        picture_ = path("electrodes.png");
        QVERIFY(electrodes_picture().save(picture_));
    }

    void split_words_as_a_shell_does_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("splits");
        QTest::addColumn<words>("expected");
        QTest::addColumn<QByteArray>("reason");
        // Whether /bin/sh, given the line, passes the same words (no expansion in it).
        QTest::addColumn<bool>("as_sh");
        const auto ok = [](const char* name, QByteArray line, words expected, bool as_sh = true) {
            QTest::newRow(name) << line << true << expected << QByteArray() << as_sh;
        };
        const auto bad = [](const char* name, QByteArray line, QByteArray reason) {
            QTest::newRow(name) << line << false << words{} << reason << false;
        };
        ok("blanks and tabs", " a\t b   c ", {"a", "b", "c"});
        ok("empty", "", {});
        ok("only blanks", " \t ", {});
        ok("comment line", "# a b", {});
        ok("comment after words", "a b # c d", {"a", "b"});
        ok("hash inside a word", "a#b c", {"a#b", "c"});
        ok("hash after a quote is inside the word", "'a'#b", {"a#b"});
        ok("single quotes keep everything", "'a b\\ \"c\" $x #'", {"a b\\ \"c\" $x #"});
        ok("double quotes", "\"a b\" \"c\\\"d\" \"e\\\\f\" \"g\\$h\" \"i\\`j\" \"k\\nl\"",
           {"a b", "c\"d", "e\\f", "g$h", "i`j", "k\\nl"});
        ok("adjacent quotes make one word", "a'b c'\"d e\"f", {"ab cd ef"});
        ok("empty quotes are an empty word", "'' \"\" a", {"", "", "a"});
        ok("backslash escapes", "a\\ b \\'c \\\"d \\\\e \\#f", {"a b", "'c", "\"d", "\\e", "#f"});
        ok("nothing is expanded", "$HOME ~ *.png `x` ${a}", {"$HOME", "~", "*.png", "`x`", "${a}"},
           false);
        ok("quoted operators", "'a|b' \"c;d\" e\\>f", {"a|b", "c;d", "e>f"});
        ok("bytes that are not UTF-8", "pic\xff.png", {"pic\xff.png"}, false);
        bad("open single quote", "a 'b c", "a ' is not closed");
        bad("open double quote", "a \"b\\\"", "a \" is not closed");
        bad("backslash at the end", "a b\\", "the line ends in a backslash");
        bad("pipe", "a | b", "an unquoted | would be a shell operator");
        bad("redirection", "a >out.txt", "an unquoted > would be a shell operator");
        bad("semicolon", "a; b", "an unquoted ; would be a shell operator");
        bad("background", "a &", "an unquoted & would be a shell operator");
        bad("subshell", "(a)", "an unquoted ( would be a shell operator");
    }

    void split_words_as_a_shell_does()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, splits);
        QFETCH(words, expected);
        QFETCH(QByteArray, reason);
        QFETCH(bool, as_sh);
        std::string error;
        const auto got =
            split_words(std::string_view(line.constData(), std::size_t(line.size())), &error);
        QCOMPARE(got.has_value(), splits);
        if (splits)
            QCOMPARE(*got, expected);
        else
            QVERIFY2(QByteArray::fromStdString(error).startsWith(reason), error.c_str());
        if (!as_sh) return;
        // The shell as an independent reading of the same line.
        QProcess sh;
        sh.start("/bin/sh", {"-c", "printf '%s\\0' " + QString::fromUtf8(line)});
        QVERIFY(sh.waitForFinished(10000));
        QCOMPARE(sh.exitCode(), 0);
        words from_sh;
        for (const QByteArray& word : sh.readAllStandardOutput().split('\0'))
            from_sh.push_back(word.toStdString());
        from_sh.pop_back();                    // after the last word's NUL
        if (expected.empty()) from_sh.clear(); // printf prints one empty word without words
        QCOMPARE(*got, from_sh);
    }

    // Numbers count every line, also the skipped ones, so that messages point at the line
    // an editor shows.
    void manifest_lines_keep_their_numbers()
    {
        const auto lines =
            manifest_lines("# runs\r\n\na.png --seed 1\r\n  \n'b c.png'\nx 'open\nlast");
        QCOMPARE(lines.size(), std::size_t(4));
        QCOMPARE(lines[0].number, std::size_t(3));
        QCOMPARE(lines[0].words, (words{"a.png", "--seed", "1"}));
        QCOMPARE(lines[1].number, std::size_t(5));
        QCOMPARE(lines[1].words, words{"b c.png"});
        QCOMPARE(lines[2].number, std::size_t(6));
        QVERIFY(lines[2].words.empty());
        QVERIFY(!lines[2].error.empty());
        QCOMPARE(lines[3].number, std::size_t(7));
        QCOMPARE(lines[3].words, words{"last"});
    }

    void jobs_command_line_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("parallel"); // 0: the default
        QTest::addColumn<int>("line");     // 0: none
        QTest::newRow("manifest only") << QStringList{"--jobs", "m"} << true << 0 << 0;
        QTest::newRow("-j N") << QStringList{"--jobs", "m", "-j", "3"} << true << 3 << 0;
        QTest::newRow("-jN") << QStringList{"-j2", "--jobs=m"} << true << 2 << 0;
        QTest::newRow("--line K") << QStringList{"--jobs", "m", "--line", "7"} << true << 0 << 7;
        QTest::newRow("--line=K") << QStringList{"--line=7", "--jobs", "m"} << true << 0 << 7;
        QTest::newRow("-j 0") << QStringList{"--jobs", "m", "-j", "0"} << false << 0 << 0;
        QTest::newRow("-j not a number")
            << QStringList{"--jobs", "m", "-j", "x"} << false << 0 << 0;
        QTest::newRow("--line 0") << QStringList{"--jobs", "m", "--line", "0"} << false << 0 << 0;
        QTest::newRow("no manifest") << QStringList{"--jobs"} << false << 0 << 0;
        QTest::newRow("empty manifest name") << QStringList{"--jobs", ""} << false << 0 << 0;
        QTest::newRow("-j without --jobs") << QStringList{"-j", "2"} << false << 0 << 0;
        QTest::newRow("twice") << QStringList{"--jobs", "m", "--jobs", "n"} << false << 0 << 0;
        QTest::newRow("a run's option")
            << QStringList{"--jobs", "m", "--seed", "1"} << false << 0 << 0;
        QTest::newRow("a picture") << QStringList{"--jobs", "m", "a.png"} << false << 0 << 0;
    }

    void jobs_command_line()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        QFETCH(int, parallel);
        QFETCH(int, line);
        QString error;
        const auto options =
            parse_jobs_command_line(QStringList{"marovin-batch"} + arguments, &error);
        QCOMPARE(options.has_value(), accepted);
        if (!accepted) {
            QVERIFY(!error.isEmpty());
            // A run's option beside --jobs: where it belongs, not only that it does not.
            if (arguments.contains("--seed"))
                QVERIFY2(error.startsWith("--seed is an option of one run"), qPrintable(error));
            return;
        }
        QCOMPARE(options->manifest, std::filesystem::path("m"));
        QVERIFY(options->parallel >= 1);
        if (parallel != 0) QCOMPARE(options->parallel, unsigned(parallel));
        QCOMPARE(options->line.has_value(), line != 0);
        if (line != 0) QCOMPARE(*options->line, std::size_t(line));
    }

    // Runs on three threads write exactly the bytes the same runs write alone; the lines
    // come in the manifest's order even when a long run comes first; a bad line does not
    // stop the others, and the status is the worst.
    void runs_together_as_alone_in_order()
    {
        const QString together = folder("together"), alone = folder("alone");
        QByteArray manifest = "# three runs, a bad one, one that fails and one unconverged\n";
        const QList<QStringList> runs{
            {picture_, "--seed", "11", "--cycles", "3000"},
            {picture_, "--seed", "12", "--cycles", "40"},
            {picture_, "--seed", "13", "--until", "1e-3", "--max-cycles", "20"},
        };
        for (int r = 0; r < runs.size(); ++r) {
            const QString outputs = QStringLiteral("r%1").arg(r);
            QDir(together).mkpath(outputs);
            QDir(alone).mkpath(outputs);
            QByteArray line;
            for (const QString& w : runs[r] + all_outputs(QDir(together).filePath(outputs)))
                line += "'" + w.toUtf8() + "' ";
            manifest += line + "\n";
            const caught_run single =
                run_in_process(runs[r] + all_outputs(QDir(alone).filePath(outputs)));
            QCOMPARE(single.status, r == 2 ? exit_not_converged : exit_success);
        }
        manifest += "\n" + picture_.toUtf8() + " --seed nine\n";
        manifest += path("no such picture.png").toUtf8().replace(" ", "\\ ") + "\n";
        QVERIFY(write_file(path("many.txt"), manifest));

        const caught_jobs jobs = jobs_in_process(manifest_options(path("many.txt"), 3));
        QCOMPARE(jobs.status, exit_not_converged);
        const QList<QByteArray> lines = jobs.out.split('\n');
        QCOMPARE(lines.size(), 6); // five runs and the empty text after the last line feed
        const QByteArray starts[] = {
            "line 2: status 0: sweeps: 3000;", "line 3: status 0: sweeps: 40;",
            "line 4: status 3: sweeps: 20;", "line 6: status 2: Bad value \"nine\"",
            "line 7: status 1: \""};
        for (int n = 0; n < 5; ++n)
            QVERIFY2(lines[n].startsWith(starts[n]), lines[n].constData());
        QVERIFY(lines[0].contains("; seed: 11"));
        QVERIFY(jobs.err.contains("marovin-batch: line 6: Bad value"));
        QVERIFY(jobs.err.contains("marovin-batch: line 7: "));

        for (int r = 0; r < runs.size(); ++r)
            for (const QString& name : output_names) {
                const QString file = QStringLiteral("r%1/").arg(r) + name;
                QVERIFY2(QFile::exists(QDir(together).filePath(file)), qPrintable(file));
                QVERIFY2(read_file(QDir(together).filePath(file)) ==
                             read_file(QDir(alone).filePath(file)),
                         qPrintable(file));
            }
    }

    // Another spelling, a link or a second line naming the same file: nothing starts.
    void clashing_lines_are_refused_before_any_run_data()
    {
        QTest::addColumn<QString>("second_output");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("the same name") << "out/a.txt" << QByteArray("line 1 and line 2 both write");
        QTest::newRow("another spelling")
            << "out/../out/./a.txt" << QByteArray("line 1 and line 2 both write");
        QTest::newRow("a link to the folder")
            << "link/a.txt" << QByteArray("line 1 and line 2 both write");
        QTest::newRow("the other line's picture") << "pic.png" << QByteArray("line 2 writes \"");
        // The manifest was overwritten by its own line.
        QTest::newRow("the manifest") << "m.txt" << QByteArray("m.txt\", the manifest itself.");
    }

    void clashing_lines_are_refused_before_any_run()
    {
        QFETCH(QString, second_output);
        QFETCH(QByteArray, message);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QDir d(work.path());
        QVERIFY(d.mkpath("out"));
        QVERIFY(QFile::link(d.filePath("out"), d.filePath("link")));
        QVERIFY(QFile::copy(picture_, d.filePath("pic.png")));
        const QByteArray manifest = d.filePath("pic.png").toUtf8() + " --cycles 5 --export " +
                                    d.filePath("out/a.txt").toUtf8() + "\n" + picture_.toUtf8() +
                                    " --cycles 5 --export " + d.filePath(second_output).toUtf8() +
                                    " --grid " + d.filePath("out/g.csv").toUtf8() + "\n";
        QVERIFY(write_file(d.filePath("m.txt"), manifest));
        const QByteArray before = read_file(d.filePath("pic.png"));
        const caught_jobs jobs = jobs_in_process(manifest_options(d.filePath("m.txt"), 2));
        QCOMPARE(jobs.status, exit_usage);
        QVERIFY2(jobs.err.contains(message), jobs.err.constData());
        QVERIFY(jobs.out.isEmpty());
        QCOMPARE(folder_entries(d.filePath("out")), QStringList{});
        QCOMPARE(read_file(d.filePath("pic.png")), before);
        QCOMPARE(read_file(d.filePath("m.txt")), manifest);
    }

    // Devices are written to, not replaced: several runs may share /dev/null. Any other
    // device or pipe would get their bytes interleaved (three runs' CSV into one malformed
    // one): two lines writing one are refused.
    void only_dev_null_is_shared_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("status");
        QTest::newRow("/dev/null") << "/dev/null" << int(exit_success);
        QTest::newRow("a FIFO") << "{dir}/fifo" << int(exit_usage);
    }

    void only_dev_null_is_shared()
    {
        QFETCH(QString, device);
        QFETCH(int, status);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        device.replace("{dir}", work.path());
        if (device.endsWith("fifo")) QCOMPARE(::mkfifo(QFile::encodeName(device).constData(), 0600), 0);
        const QByteArray line = picture_.toUtf8() + " --cycles 2 --grid " + device.toUtf8() + "\n";
        QVERIFY(write_file(path("devices.txt"), line + line));
        const caught_jobs jobs = jobs_in_process(manifest_options(path("devices.txt"), 2));
        QCOMPARE(jobs.status, status);
        if (status == exit_success) {
            QCOMPARE(jobs.out.count('\n'), 2);
        } else {
            QVERIFY2(jobs.err.contains("line 1 and line 2 both write \"" + device.toUtf8() + "\"."),
                     jobs.err.constData());
            QVERIFY(jobs.out.isEmpty());
        }
    }

    // --line K runs that line alone and counts lines as the reports do.
    void one_line_of_the_manifest_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("a run") << 3 << exit_success << QByteArray("line 3: status 0: sweeps: 4;");
        QTest::newRow("a comment") << 1 << exit_success << QByteArray();
        QTest::newRow("a blank line") << 2 << exit_success << QByteArray();
        QTest::newRow("a bad line") << 4 << exit_usage << QByteArray("line 4: status 2: ");
        QTest::newRow("beyond the end") << 5 << exit_usage << QByteArray();
    }

    void one_line_of_the_manifest()
    {
        QFETCH(int, line);
        QFETCH(int, status);
        QFETCH(QByteArray, out);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString written = QDir(work.path()).filePath("e.txt");
        QVERIFY(write_file(QDir(work.path()).filePath("m.txt"),
                           "# one\n\n" + picture_.toUtf8() + " --cycles 4 --export " +
                               written.toUtf8() + "\n" + picture_.toUtf8() + " --cycles -1\n"));
        jobs_options options = manifest_options(QDir(work.path()).filePath("m.txt"), 2);
        options.line = std::size_t(line);
        const caught_jobs jobs = jobs_in_process(options);
        QCOMPARE(jobs.status, status);
        QVERIFY2(out.isEmpty() ? jobs.out.isEmpty() : jobs.out.startsWith(out),
                 jobs.out.constData());
        QCOMPARE(QFile::exists(written), line == 3);
    }

    // --line K splits and checks its own line only: each of a job array's N processes
    // re-read and re-checked all N lines (78 s a line at a million lines). The whole
    // manifest's run still refuses the others' clash.
    void one_line_does_not_check_the_others()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QDir d(work.path());
        const QByteArray run = picture_.toUtf8() + " --cycles 2 --export ";
        const QByteArray manifest = run + d.filePath("shared.txt").toUtf8() + "\n" + run +
                                    d.filePath("shared.txt").toUtf8() + "\n" + run +
                                    d.filePath("own.txt").toUtf8() + "\n" + run +
                                    d.filePath("m.txt").toUtf8() + "\n";
        QVERIFY(write_file(d.filePath("m.txt"), manifest));
        jobs_options options = manifest_options(d.filePath("m.txt"), 1);
        options.line = 3;
        const caught_jobs third = jobs_in_process(options);
        QCOMPARE(third.status, exit_success);
        QVERIFY(QFile::exists(d.filePath("own.txt")));
        // Its own line is still checked against the manifest.
        options.line = 4;
        const caught_jobs fourth = jobs_in_process(options);
        QCOMPARE(fourth.status, exit_usage);
        QVERIFY2(fourth.err.contains("the manifest itself"), fourth.err.constData());
        QCOMPARE(read_file(d.filePath("m.txt")), manifest);
        options.line.reset();
        QCOMPARE(jobs_in_process(options).status, exit_usage);
    }

    // A manifest that cannot be read, or is not text: named, with the reason, before any
    // run. A NUL inside a quoted word cut the name there (another file was written, and the
    // clash check was fooled); UTF-16 was taken for shell operators.
    void unreadable_manifest_is_named_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<QByteArray>("bytes"); // empty: as it is
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("missing") << path("no-manifest.txt") << QByteArray()
                                 << QByteArray("No such file or directory");
        QTest::newRow("a folder") << dir_.path() << QByteArray() << QByteArray("Is a directory");
        QTest::newRow("NUL in a quoted word")
            << path("nul.txt")
            << QByteArray("# runs\na.png --export 'b") + '\0' + QByteArray("c.txt'\n")
            << QByteArray("line 2 holds a NUL byte");
        QTest::newRow("UTF-16 with a byte-order mark")
            << path("utf16.txt") << QByteArray("\xFF\xFE" "a\0.\0p\0n\0g\0\n\0", 14)
            << QByteArray("UTF-16");
        QTest::newRow("UTF-16 without a byte-order mark")
            << path("utf16-bare.txt") << QByteArray("a\0.\0p\0n\0g\0\n\0", 12)
            << QByteArray("UTF-16");
    }

    void unreadable_manifest_is_named()
    {
        QFETCH(QString, manifest);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, reason);
        if (!bytes.isEmpty()) QVERIFY(write_file(manifest, bytes));
        const caught_jobs jobs = jobs_in_process(manifest_options(manifest, 2));
        QCOMPARE(jobs.status, exit_input_output);
        QVERIFY2(jobs.err.contains("The manifest \"" + manifest.toUtf8() + "\" could not be read: "),
                 jobs.err.constData());
        QVERIFY2(jobs.err.contains(reason), jobs.err.constData());
        QVERIFY(jobs.out.isEmpty());
    }

    // A stop during the sweeps, before the files are put in place, or before the runs
    // start: no output appears, an old file keeps its bytes, no temporary file stays, and
    // the status says stopped.
    void stop_leaves_no_file_data()
    {
        QTest::addColumn<int>("questions"); // how many times stop is asked before it says yes
        QTest::newRow("before any run") << 0;
        QTest::newRow("at the first sweep") << 2;
        QTest::newRow("during the sweeps") << 400;
    }

    void stop_leaves_no_file()
    {
        QFETCH(int, questions);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QDir d(work.path());
        QVERIFY(write_file(d.filePath("export.txt"), "old\n"));
        QByteArray manifest;
        for (int r = 0; r < 4; ++r)
            manifest +=
                picture_.toUtf8() + " --seed 1 --cycles 100000 --export " +
                d.filePath(QStringLiteral("%1/export.txt").arg(r == 0 ? "." : QString::number(r)))
                    .toUtf8() +
                " --voltage-map " + d.filePath(QStringLiteral("map%1.png").arg(r)).toUtf8() + "\n";
        for (int r = 1; r < 4; ++r)
            QVERIFY(d.mkpath(QString::number(r)));
        QVERIFY(write_file(path("stopped.txt"), manifest));
        std::atomic<int> asked{0};
        const caught_jobs jobs = jobs_in_process(manifest_options(path("stopped.txt"), 2),
                                                 [&] { return asked.fetch_add(1) >= questions; });
        QCOMPARE(jobs.status, exit_interrupted);
        QCOMPARE(folder_entries(d.path()), (QStringList{"1", "2", "3", "export.txt"}));
        for (int r = 1; r < 4; ++r)
            QCOMPARE(folder_entries(d.filePath(QString::number(r))), QStringList{});
        QCOMPARE(read_file(d.filePath("export.txt")), QByteArray("old\n"));
        // A stop before any run comes while the manifest is read.
        QVERIFY(jobs.err.contains("runs not started") || jobs.err.contains("Stopped; no file") ||
                jobs.err.contains("Stopped; no run was started."));
    }

    // Under a memory limit: an endless source as the manifest, a manifest whose lines do not
    // fit, more threads than can be started. Each aborted (an uncaught bad_alloc or
    // system_error, leaving temporary files); each now ends in a message.
    void limits_end_in_a_message_data()
    {
        QTest::addColumn<QString>("manifest"); // {many}: many lines written by the test
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("/dev/zero") << "/dev/zero" << QStringList{} << int(exit_input_output)
                                   << QByteArray("could not be read: line 1 holds a NUL byte");
        QTest::newRow("more lines than fit")
            << "{lines}" << QStringList{} << int(exit_input_output)
            << QByteArray("There is not enough memory for the manifest");
        QTest::newRow("more threads than can start")
            << "{runs}" << QStringList{"-j", "1000"} << int(exit_success)
            << QByteArray("threads could be started");
    }

    void limits_end_in_a_message()
    {
#if !defined(Q_OS_LINUX) || defined(__SANITIZE_ADDRESS__)
        QSKIP("needs a POSIX address-space limit, which AddressSanitizer's shadow memory exceeds");
#else
        QFETCH(QString, manifest);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QByteArray, message);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QDir d(work.path());
        if (manifest == "{lines}") {
            // 4 million lines of eight short words: 64 MB of text, about 1.3 GB split (1.2
            // million lines failed under 500 MB and fitted in 700 MB).
            QByteArray text;
            text.reserve(64 << 20);
            for (int n = 0; n < 4000000; ++n)
                text += "a b c d e f g h\n";
            manifest = d.filePath("lines.txt");
            QVERIFY(write_file(manifest, text));
        } else if (manifest == "{runs}") {
            // 300 runs, each a thread's: 8 MB of stack each cannot all fit in 1 GB.
            QByteArray text;
            for (int n = 0; n < 300; ++n)
                text += picture_.toUtf8() + " --cycles 0\n";
            manifest = d.filePath("runs.txt");
            QVERIFY(write_file(manifest, text));
        }
        QProcess process;
        process.setWorkingDirectory(work.path());
        process.setChildProcessModifier([] {
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = rlim_t{1} << 30;
            setrlimit(RLIMIT_AS, &limit);
        });
        process.start(QStringLiteral(MAROVIN_BATCH_PROGRAM), QStringList{"--jobs", manifest} + options);
        QVERIFY(process.waitForFinished(120000));
        const QByteArray err = process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == status, err.constData());
        QVERIFY2(err.contains(message), err.constData());
        if (status == exit_success) QCOMPARE(process.readAllStandardOutput().count('\n'), 300);
        QCOMPARE(folder_entries(work.path()).filter(QRegularExpression("^\\.")), QStringList{});
#endif
    }

    // Ctrl+C while the manifest is a FIFO that no program writes yet: stopped, status 130
    // (it said "Interrupted system call" with status 1).
    void interrupt_while_waiting_for_the_manifest()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QByteArray fifo = QFile::encodeName(QDir(work.path()).filePath("m.fifo"));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QProcess process;
        process.start(QStringLiteral(MAROVIN_BATCH_PROGRAM), {"--jobs", QString::fromUtf8(fifo)});
        QVERIFY(process.waitForStarted());
        // Once the program has the FIFO open for reading, a writer may open it without
        // waiting: the program is then waiting for bytes, its signal handlers in place.
        int writer = -1;
        const QDeadlineTimer patience(60000);
        while ((writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               !patience.hasExpired())
            QTest::qWait(20);
        QVERIFY(writer >= 0);
        QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
        QVERIFY(process.waitForFinished(20000));
        ::close(writer);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exit_interrupted);
        QVERIFY(process.readAllStandardError().contains("Stopped; no run was started."));
    }

    // The program itself: SIGINT while runs are sweeping stops them all cleanly.
    void interrupt_stops_the_program_cleanly()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        QByteArray manifest;
        for (int r = 0; r < 6; ++r)
            manifest += picture_.toUtf8() + " --cycles 100000000 --grid " + QByteArray::number(r) +
                        ".csv\n";
        QVERIFY(write_file(QDir(work.path()).filePath("m.txt"), manifest));
        QProcess process;
        process.setWorkingDirectory(work.path());
        process.start(QStringLiteral(MAROVIN_BATCH_PROGRAM), {"--jobs", "m.txt", "-j", "2"});
        QVERIFY(process.waitForStarted());
        // Let the first runs get into their sweeps (a stop before them is just as clean).
        QTest::qWait(500);
        QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exit_interrupted);
        QCOMPARE(folder_entries(work.path()), QStringList{"m.txt"});
    }
};

QTEST_GUILESS_MAIN(TestBatchJobs)
#include "test_batch_jobs.moc"
