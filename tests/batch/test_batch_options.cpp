// SPDX-License-Identifier: MIT
// marovin-batch's command line read in-process: the values it takes, the files it names
// (as bytes), and the help made from the outputs' table. What it refuses is in
// test_batch_run, where a refusal is also shown to leave every file alone.
#include "batch/options.hpp"
#include "batch/outputs.hpp"
#include "files/paths.hpp"

#include <QTest>
#include <algorithm>
#include <thread>

using namespace marovin;

namespace {

// Puts a program path in front as argv[0], so each test lists only the options while
// parse_command_line still sees a full command line.
parsed_command_line parsed(const QStringList& arguments)
{
    return parse_command_line(QStringList{"/usr/local/bin/marovin-batch"} + arguments);
}

} // namespace

class TestBatchOptions : public QObject {
    Q_OBJECT
  private slots:
    void defaults();
    void every_value_is_read();
    void solve_and_size_are_read();
    void threads_data();
    void threads();
    void help_lists_every_output_of_the_table();
};

// With only a picture given, every option must take its default: no seed, 1000 cycles, no until,
// 100000 max cycles, no outputs, number and bandwidth 10, sweeps rather than a solve, tolerance
// 1e-12, and the size not native.
void TestBatchOptions::defaults()
{
    const parsed_command_line command = parsed({"problem.png"});
    QCOMPARE(command.what, parsed_command_line::action::run);
    const batch_options& o = command.options;
    QCOMPARE(o.picture, std::filesystem::path("problem.png"));
    QVERIFY(!o.seed);
    QCOMPARE(o.cycles, std::uint64_t(1000));
    QVERIFY(!o.until);
    QCOMPARE(o.max_cycles, std::uint64_t(100000));
    QVERIFY(o.outputs.empty());
    QCOMPARE(o.number, 10.0);
    QCOMPARE(o.bandwidth, 10.0);
    QVERIFY(!o.solve);
    QCOMPARE(o.tolerance, 1e-12);
    QVERIFY(!o.native_size);
}

void TestBatchOptions::solve_and_size_are_read()
{
    // The options come before the positional picture here, so where the picture sits among the
    // options must not change the parse.
    const parsed_command_line command =
        parsed({"--size", "native", "--solve", "--tolerance", "2.5e-9", "p.png"});
    QCOMPARE(command.what, parsed_command_line::action::run);
    QVERIFY(command.options.solve);
    QCOMPARE(command.options.tolerance, 2.5e-9);
    QVERIFY(command.options.native_size);
    // Only the word native sets the flag; for a number such as 200 the test checks only that the
    // flag stays false.
    QVERIFY(!parsed({"--size", "200", "p.png"}).options.native_size);
}

// --threads N: 1 .. 4096, and without it the machine's processors. Anything else is a
// usage error that names the option and the value.
void TestBatchOptions::threads_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("threads"); // 0: refused
    // -1 marks the row without the option, where the expected count is the machine's processor
    // count and not a literal.
    QTest::newRow("not given") << QStringList{} << -1;
    QTest::newRow("1") << QStringList{"--threads", "1"} << 1;
    QTest::newRow("2, with =") << QStringList{"--threads=2"} << 2;
    QTest::newRow("4096") << QStringList{"--threads", "4096"} << 4096;
    QTest::newRow("0") << QStringList{"--threads", "0"} << 0;
    // The '=' form keeps "-2" attached to the option, so it is read as a value and not as another
    // option.
    QTest::newRow("negative") << QStringList{"--threads=-2"} << 0;
    QTest::newRow("4097") << QStringList{"--threads", "4097"} << 0;
    QTest::newRow("a fraction") << QStringList{"--threads", "1.5"} << 0;
    QTest::newRow("not a number") << QStringList{"--threads", "two"} << 0;
    QTest::newRow("empty") << QStringList{"--threads="} << 0;
}

void TestBatchOptions::threads()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, threads);
    // --solve and a picture are added so that, apart from the row's arguments, each case is a
    // complete run.
    const parsed_command_line command = parsed(arguments + QStringList{"--solve", "p.png"});
    if (threads == 0) {
        QCOMPARE(command.what, parsed_command_line::action::usage_error);
        // section('=', -1) keeps the text after the last '=', so "--threads=-2" gives "-2", while
        // "4097", which has no '=', stays whole; the error text must name both the option and that
        // value.
        QVERIFY2(command.text.contains("--threads") && command.text.contains(arguments.last()
                                                                             .section('=', -1)),
                 qPrintable(command.text));
        return;
    }
    QCOMPARE(command.what, parsed_command_line::action::run);
    // std::thread::hardware_concurrency may return 0 when it cannot tell, so max clamps the
    // expected count to at least 1.
    const int machine = int(std::max(1u, std::thread::hardware_concurrency()));
    QCOMPARE(command.options.solve_threads(), threads < 0 ? machine : threads);
    // The help must show the option with its value placeholder. This does not depend on the row,
    // but it is checked in each one.
    QVERIFY(parsed({"--help"}).text.contains("--threads <N>"));
}

void TestBatchOptions::every_value_is_read()
{
    // The outputs given backwards, one name not UTF-8; the equipotential values read as the
    // window reads its boxes.
    const QString odd_name = argument_text("maps/v\xFF.png");
    // Every output option is given in reverse table order, mixing the separate-value and '='
    // forms, followed by each numeric option and then the picture last.
    const parsed_command_line command = parsed({"--cross-section-plot",
                                                "plot.png",
                                                "--equipotentials=eq.png",
                                                "--field-map",
                                                "f.png",
                                                "--voltage-map",
                                                odd_name,
                                                "--grid",
                                                "g.csv",
                                                "--export",
                                                "e.txt",
                                                "--seed",
                                                "18446744073709551615",
                                                "--until",
                                                "2.5e-7",
                                                "--max-cycles",
                                                "7",
                                                "--number",
                                                " 2.5x",
                                                "--bandwidth",
                                                "&H10",
                                                argument_text("pictures/\xC3\xA9t\xE9.png")});
    QCOMPARE(command.what, parsed_command_line::action::run);
    const batch_options& o = command.options;
    // The picture path is compared as native bytes, so the parse must carry the argument's bytes
    // through unchanged, including ones that are not UTF-8.
    QCOMPARE(o.picture.native(), std::string("pictures/\xC3\xA9t\xE9.png"));
    // 18446744073709551615 is the largest std::uint64_t, so the seed must be read as an integer
    // without overflow and without going through a double.
    QCOMPARE(*o.seed, std::uint64_t(18446744073709551615u));
    QCOMPARE(*o.until, 2.5e-7);
    QCOMPARE(o.max_cycles, std::uint64_t(7));
    // " 2.5x" must give 2.5, so leading space and trailing letters do not cause a refusal.
    QCOMPARE(o.number, 2.5);
    // "&H10" is expected to give 16.0.
    QCOMPARE(o.bandwidth, 16.0);

    // In the table's order, whatever the command line's.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"export", "e.txt"},
        {"grid", "g.csv"},
        {"voltage-map", "maps/v\xFF.png"},
        {"field-map", "f.png"},
        {"equipotentials", "eq.png"},
        {"cross-section-plot", "plot.png"}};
    // The sizes are compared first, so the indexed loop below cannot read past the end of outputs.
    QCOMPARE(o.outputs.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
        // find_output maps each option name back to its table entry; the n-th parsed output must
        // match the n-th table row in both kind and file bytes.
        QCOMPARE(o.outputs[n].kind, find_output(expected[n].first));
        QCOMPARE(o.outputs[n].file.native(), expected[n].second);
    }
}

void TestBatchOptions::help_lists_every_output_of_the_table()
{
    const parsed_command_line command = parsed({"--help"});
    QCOMPARE(command.what, parsed_command_line::action::help);
    // The help text must open with exactly this usage line, ending in a newline.
    QVERIFY2(command.text.startsWith("Usage: marovin-batch [options] PICTURE\n"),
             qPrintable(command.text));
    // Each row's option with its value and the start of its help line.
    for (const batch_output& output : batch_outputs()) {
        // Each table row must be listed as "--option <FILE>"; the option is a plain char string,
        // so it is wrapped as Latin-1 for arg().
        const QString listed = QStringLiteral("--%1 <FILE>").arg(QLatin1String(output.option));
        const qsizetype at = command.text.indexOf(listed);
        QVERIFY2(at >= 0, qPrintable(listed));
        // section(' ', 0, 2) keeps the first three space-separated words of the row's help, for
        // example "a b c" from "a b c d e".
        const QString help_start = QString::fromUtf8(output.help).section(' ', 0, 2);
        // Searching from the option's position, and requiring a match after it, ties the help
        // words to that row and not to text earlier in the help.
        QVERIFY2(command.text.indexOf(help_start, at) > at, output.option);
    }
}

// QTEST_APPLESS_MAIN creates no application object, because parsing the command line needs no
// event loop.
QTEST_APPLESS_MAIN(TestBatchOptions)
#include "test_batch_options.moc"
