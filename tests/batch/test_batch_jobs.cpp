// SPDX-License-Identifier: MIT
// Many runs from a manifest: the word splitting, the jobs' command line, runs on several
// threads giving the files each run gives alone, bad lines and the worst status, refused
// clashes, and stopping without leaving a file behind.
#include "batch/jobs.hpp"
#include "batch/manifest.hpp"
#include "batch_fixtures.hpp"
#include "file_helpers.hpp"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
    }

    // Devices are written to, not replaced: several runs may share /dev/null.
    void runs_may_share_a_device()
    {
        const QByteArray line = picture_.toUtf8() + " --cycles 2 --export /dev/null\n";
        QVERIFY(write_file(path("devices.txt"), line + line));
        const caught_jobs jobs = jobs_in_process(manifest_options(path("devices.txt"), 2));
        QCOMPARE(jobs.status, exit_success);
        QCOMPARE(jobs.out.count('\n'), 2);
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

    void unreadable_manifest_is_named()
    {
        for (const QString& manifest : {path("no-manifest.txt"), dir_.path()}) {
            const caught_jobs jobs = jobs_in_process(manifest_options(manifest, 2));
            QCOMPARE(jobs.status, exit_input_output);
            QVERIFY2(
                jobs.err.contains("The manifest \"" + manifest.toUtf8() + "\" could not be read: "),
                jobs.err.constData());
        }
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
        QVERIFY(jobs.err.contains("runs not started") || jobs.err.contains("Stopped; no file"));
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
