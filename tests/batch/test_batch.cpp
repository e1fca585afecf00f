// marovin-batch run as a separate program on pictures made here, its files checked
// against what the library procedures give for the same picture, seed and sweeps.
#include "display/cross_section.hpp"
#include "display/maps.hpp"
#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "field/random.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>
#endif

using namespace marovin;

namespace {

struct run_result {
    QProcess::ExitStatus exit = QProcess::CrashExit;
    int status = -1;
    QByteArray out, err;
};

run_result run_batch(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(MAROVIN_BATCH_PROGRAM), arguments);
    run_result result;
    if (!process.waitForFinished(120000)) return result;
    result.exit = process.exitStatus();
    result.status = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The value after "key: " in the closing summary, or an empty text.
QByteArray summary_value(const QByteArray& summary, const QByteArray& key)
{
    for (const QByteArray& line : summary.split('\n'))
        if (line.startsWith(key + ": ")) return line.mid(key.size() + 2);
    return {};
}

std::optional<double> exact_number(const QByteArray& text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.isEmpty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

QByteArray read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
    return file.readAll();
}

// A problem smaller than the grid (the rest of the grid is free space): a positive and
// a negative plate, a grey and a green electrode, and a red pixel on the border.
QImage electrodes_picture()
{
    QImage picture(180, 190, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (int x = 40; x < 140; ++x) {
        picture.setPixel(x, 70, qRgb(200, 0, 0));
        picture.setPixel(x, 130, qRgb(0, 0, 90));
    }
    for (int y = 90; y < 110; ++y)
        picture.setPixel(30, y, qRgb(128, 128, 128));
    picture.setPixel(150, 100, qRgb(0, 255, 0));
    picture.setPixel(0, 50, qRgb(255, 0, 0));
    return picture;
}

// The grids a window session reaches: the picture loaded onto the white source surface,
// initialised with the seed, `sweeps` sweeps, the field computed.
std::unique_ptr<grids> library_run(const QString& picture, std::uint64_t seed, int sweeps)
{
    surface picture2 = make_source_picture();
    if (!load_picture(picture2, picture)) return nullptr;
    auto g = std::make_unique<grids>();
    uniform_random random(seed);
    initialise_arrays(*g, picture2, random);
    for (int i = 0; i < sweeps; ++i)
        relax_cycle(*g);
    calculate_field_strength(*g);
    return g;
}

double measured_change(const grids& before, const grids& after)
{
    double largest = 0;
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            largest =
                std::max(largest, std::fabs(after.voltage_grid[x][y] - before.voltage_grid[x][y]));
    return largest;
}

QImage painted(surface s, const std::function<void(surface&)>& paint)
{
    paint(s);
    return s.image;
}

QImage map_file(const QString& path) { return QImage(path).convertToFormat(QImage::Format_RGB32); }

const QStringList output_names{"export.txt", "grid.csv",           "voltage.png",
                               "field.png",  "equipotentials.png", "plot.png"};

QStringList all_outputs(const QString& dir)
{
    const QDir d(dir);
    return {"--export",
            d.filePath("export.txt"),
            "--grid",
            d.filePath("grid.csv"),
            "--voltage-map",
            d.filePath("voltage.png"),
            "--field-map",
            d.filePath("field.png"),
            "--equipotentials",
            d.filePath("equipotentials.png"),
            "--cross-section-plot",
            d.filePath("plot.png")};
}

} // namespace

class TestBatch : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString picture_;

    QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

  private slots:
    void initTestCase();
    void files_equal_the_library_procedures_data();
    void files_equal_the_library_procedures();
    void same_seed_gives_identical_files();
    void printed_seed_repeats_a_run();
    void flat_field_map_stays_white();
    void until_stops_at_first_sweep_below_bound_data();
    void until_stops_at_first_sweep_below_bound();
    void refusals_leave_no_file_data();
    void refusals_leave_no_file();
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

void TestBatch::files_equal_the_library_procedures_data()
{
    QTest::addColumn<QStringList>("sweep_arguments");
    QTest::addColumn<int>("sweeps");
    QTest::newRow("given cycles") << QStringList{"--cycles", "37"} << 37;
    QTest::newRow("default cycles") << QStringList{} << 1000;
    QTest::newRow("no sweep") << QStringList{"--cycles", "0"} << 0;
}

void TestBatch::files_equal_the_library_procedures()
{
    QFETCH(QStringList, sweep_arguments);
    QFETCH(int, sweeps);
    constexpr std::uint64_t seed = 20240611;
    QTemporaryDir out;
    QVERIFY(out.isValid());

    // The equipotential values are read as the window reads its boxes: " 2.5x" is 2.5.
    const run_result run =
        run_batch(QStringList{picture_, "--seed", QString::number(seed)} + sweep_arguments +
                  all_outputs(out.path()) + QStringList{"--number", "7", "--bandwidth", " 2.5x"});
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QByteArray()); // not a terminal: no progress bar
    QCOMPARE(summary_value(run.out, "sweeps"), QByteArray::number(sweeps));
    QCOMPARE(summary_value(run.out, "seed"), QByteArray::number(seed));

    const auto g = library_run(picture_, seed, sweeps);
    QVERIFY(g);
    const QDir d(out.path());

    const std::string text = cross_section_text(*g).value();
    QCOMPARE(read_all(d.filePath("export.txt")), QByteArray::fromStdString(text));

    const QList<QByteArray> lines = read_all(d.filePath("grid.csv")).split('\n');
    QCOMPARE(lines.size(), grid_size * grid_size + 2); // header, cells, empty after last \n
    QCOMPARE(lines.front(), QByteArray("x,y,potential,field_strength"));
    QCOMPARE(lines.back(), QByteArray());
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            const QByteArray& line = lines[1 + x * grid_size + y];
            const QList<QByteArray> fields = line.split(',');
            QVERIFY2(fields.size() == 4, line.constData());
            QVERIFY2(fields[0].toInt() == x && fields[1].toInt() == y, line.constData());
            const auto v = exact_number(fields[2]), e = exact_number(fields[3]);
            QVERIFY2(v && same_bits(*v, g->voltage_grid[x][y]), line.constData());
            QVERIFY2(e && same_bits(*e, g->field_grid[x][y]), line.constData());
        }
    }

    QCOMPARE(map_file(d.filePath("voltage.png")),
             painted(make_output_display(), [&](surface& s) { draw_voltage_field(*g, s); }));
    QCOMPARE(map_file(d.filePath("field.png")),
             painted(make_output_display(), [&](surface& s) { draw_field_strength(*g, s); }));
    const QImage equipotentials =
        painted(make_output_display(), [&](surface& s) { draw_equipotentials(*g, s, 7, 2.5); });
    QCOMPARE(map_file(d.filePath("equipotentials.png")), equipotentials);
    // The values matter: the defaults draw another map.
    QVERIFY(equipotentials != painted(make_output_display(),
                                      [&](surface& s) { draw_equipotentials(*g, s, 10, 10); }));
    QCOMPARE(map_file(d.filePath("plot.png")),
             painted(make_plot(), [&](surface& s) { draw_cross_section(*g, s); }));
}

void TestBatch::same_seed_gives_identical_files()
{
    QTemporaryDir first, second, other;
    QVERIFY(first.isValid() && second.isValid() && other.isValid());
    for (const QTemporaryDir* out : {&first, &second})
        QCOMPARE(run_batch(QStringList{picture_, "--seed", "99", "--cycles", "120"} +
                           all_outputs(out->path()))
                     .status,
                 0);
    QCOMPARE(run_batch(QStringList{picture_, "--seed", "100", "--cycles", "120"} +
                       all_outputs(other.path()))
                 .status,
             0);
    for (const QString& name : output_names) {
        const QByteArray bytes = read_all(QDir(first.path()).filePath(name));
        QVERIFY2(bytes.size() > 0, qPrintable(name));
        QVERIFY2(bytes == read_all(QDir(second.path()).filePath(name)), qPrintable(name));
    }
    // Another seed gives other starting potentials.
    QVERIFY(read_all(QDir(first.path()).filePath("grid.csv")) !=
            read_all(QDir(other.path()).filePath("grid.csv")));
}

void TestBatch::printed_seed_repeats_a_run()
{
    const QString first = path("unseeded.csv"), again = path("reseeded.csv");
    const run_result unseeded = run_batch({picture_, "--cycles", "10", "--grid", first});
    QCOMPARE(unseeded.status, 0);
    const QByteArray seed = summary_value(unseeded.out, "seed");
    QVERIFY2(!seed.isEmpty(), unseeded.out.constData());
    QCOMPARE(run_batch({picture_, "--cycles", "10", "--grid", again, "--seed", seed}).status, 0);
    QCOMPARE(read_all(again), read_all(first));
}

void TestBatch::flat_field_map_stays_white()
{
    // Every interior cell a grounded electrode and the border at 0: no field anywhere.
    QImage black_picture(grid_size, grid_size, QImage::Format_RGB32);
    black_picture.fill(Qt::black);
    const QString picture = path("black.png"), map = path("flat-field.png");
    QVERIFY(black_picture.save(picture));
    QCOMPARE(run_batch({picture, "--seed", "1", "--cycles", "3", "--field-map", map}).status, 0);
    QImage white_picture(grid_size, grid_size, QImage::Format_RGB32);
    white_picture.fill(Qt::white);
    QCOMPARE(map_file(map), white_picture);
}

void TestBatch::until_stops_at_first_sweep_below_bound_data()
{
    QTest::addColumn<double>("bound");
    QTest::addColumn<QStringList>("cap");
    QTest::addColumn<int>("status");
    QTest::newRow("bound 1") << 1.0 << QStringList{} << 0;
    QTest::newRow("bound 0.25") << 0.25 << QStringList{} << 0;
    QTest::newRow("generous cap") << 1.0 << QStringList{"--max-cycles", "100000"} << 0;
    QTest::newRow("cap reached first") << 0.25 << QStringList{"--max-cycles", "40"} << 3;
    QTest::newRow("cap 0") << 1.0 << QStringList{"--max-cycles", "0"} << 3;
}

void TestBatch::until_stops_at_first_sweep_below_bound()
{
    QFETCH(double, bound);
    QFETCH(QStringList, cap);
    QFETCH(int, status);
    constexpr std::uint64_t seed = 5;
    const QString exported = path("until.txt");
    QFile::remove(exported);
    const run_result run =
        run_batch(QStringList{picture_, "--seed", QString::number(seed), "--until",
                              QString::number(bound, 'g', 17), "--export", exported} +
                  cap);
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, status);
    bool counted = false;
    const int sweeps = summary_value(run.out, "sweeps").toInt(&counted);
    QVERIFY2(counted, run.out.constData());

    // The same run here, measuring every sweep.
    const auto g = library_run(picture_, seed, 0);
    const auto before = std::make_unique<grids>();
    double change = 0, change_before = 0;
    for (int i = 0; i < sweeps; ++i) {
        before->voltage_grid = g->voltage_grid;
        relax_cycle(*g);
        change_before = change;
        change = measured_change(*before, *g);
    }
    if (sweeps == 0) {
        QCOMPARE(summary_value(run.out, "last change"), QByteArray("none"));
    } else {
        const auto reported = exact_number(summary_value(run.out, "last change"));
        QVERIFY2(reported && same_bits(*reported, change), run.out.constData());
    }
    if (status == 0) {
        QVERIFY(sweeps > 1);
        QVERIFY(change < bound);
        QVERIFY(change_before >= bound);
    } else {
        QCOMPARE(QByteArray::number(sweeps), cap.back().toLatin1());
        if (sweeps > 0) QVERIFY(change >= bound);
        QVERIFY(run.err.contains("stayed at or above"));
    }
    // The files are written either way, from the grids where the sweeps stopped.
    QCOMPARE(read_all(exported), QByteArray::fromStdString(cross_section_text(*g).value()));
}

void TestBatch::refusals_leave_no_file_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // {pic} is a good picture and {dir} a folder holding it, kept.txt and not-a-picture.png.
    const QStringList outputs{"--export", "{dir}/kept.txt", "--voltage-map", "{dir}/new.png"};
    const auto row = [&](const char* name, const QStringList& arguments, int status,
                         const QString& message) {
        QTest::newRow(name) << arguments << status << message;
    };
    row("unknown option", QStringList{"{pic}", "--bogus"} + outputs, 2, "bogus");
    row("missing value", QStringList{"{pic}"} + outputs + QStringList{"--cycles"}, 2, "--cycles");
    row("cycles not a number", QStringList{"{pic}", "--cycles", "many"} + outputs, 2, "--cycles");
    row("cycles negative", QStringList{"{pic}", "--cycles", "-5"} + outputs, 2, "--cycles");
    row("cycles fractional", QStringList{"{pic}", "--cycles", "2.5"} + outputs, 2, "--cycles");
    row("seed negative", QStringList{"{pic}", "--seed", "-1"} + outputs, 2, "--seed");
    row("seed beyond 64 bits", QStringList{"{pic}", "--seed", "18446744073709551616"} + outputs, 2,
        "--seed");
    row("until 0", QStringList{"{pic}", "--until", "0"} + outputs, 2, "--until");
    row("until negative", QStringList{"{pic}", "--until", "-1e-3"} + outputs, 2, "--until");
    row("until not a number", QStringList{"{pic}", "--until", "nan"} + outputs, 2, "--until");
    row("until with trailing text", QStringList{"{pic}", "--until", "1e-3x"} + outputs, 2,
        "--until");
    row("cycles and until", QStringList{"{pic}", "--cycles", "5", "--until", "1"} + outputs, 2,
        "not both");
    row("cap without until", QStringList{"{pic}", "--max-cycles", "5"} + outputs, 2,
        "--max-cycles");
    row("number without map", QStringList{"{pic}", "--number", "4"} + outputs, 2,
        "--equipotentials");
    row("max-cycles bad", QStringList{"{pic}", "--until", "1", "--max-cycles", "x"} + outputs, 2,
        "--max-cycles");
    row("no picture", outputs, 2, "No picture");
    row("two pictures", QStringList{"{pic}", "{pic}"} + outputs, 2, "one picture");
    row("one file for two outputs",
        QStringList{"{pic}", "--grid", "{dir}/kept.txt", "--export", "{dir}/kept.txt"}, 2,
        "two outputs");
    row("missing picture", QStringList{"{dir}/absent.png"} + outputs, 1, "absent.png");
    row("not a picture", QStringList{"{dir}/not-a-picture.png"} + outputs, 1, "not-a-picture.png");
    row("output in a missing folder", outputs + QStringList{"{pic}", "--grid", "{dir}/no/g.csv"}, 1,
        "no/g.csv");
    row("output is a folder", outputs + QStringList{"{pic}", "--field-map", "{dir}/sub"}, 1,
        "folder");
}

void TestBatch::refusals_leave_no_file()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QDir d(scratch.path());
    QVERIFY(QFile::copy(picture_, d.filePath("good.png")));
    const QByteArray old_text = "an earlier export\r\n";
    QFile kept(d.filePath("kept.txt"));
    QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write(old_text) == old_text.size());
    kept.close();
    QFile not_picture(d.filePath("not-a-picture.png"));
    QVERIFY(not_picture.open(QIODevice::WriteOnly) && not_picture.write("text, not PNG") > 0);
    not_picture.close();
    QVERIFY(d.mkdir("sub"));
    const QStringList before = d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    for (QString& argument : arguments)
        argument.replace("{pic}", d.filePath("good.png")).replace("{dir}", d.path());
    const run_result run = run_batch(arguments);
    QCOMPARE(run.exit, QProcess::NormalExit);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QVERIFY2(run.out.isEmpty(), run.out.constData()); // refused before any run
    // Nothing new in the folder, not even a temporary file, and the old file intact.
    QCOMPARE(d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QCOMPARE(read_all(d.filePath("kept.txt")), old_text);
    QVERIFY(QDir(d.filePath("sub")).isEmpty());
}

void TestBatch::help_names_usage_and_statuses()
{
    const run_result run = run_batch({"--help"});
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

    // Long enough to pass the bar's delay of half a second.
    QProcess process;
    if (terminal) process.setChildProcessModifier([child_end] { dup2(child_end, STDERR_FILENO); });
    process.start(QStringLiteral(MAROVIN_BATCH_PROGRAM),
                  {picture_, "--seed", "3", "--cycles", "40000"});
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
    QVERIFY(process.readAllStandardOutput().startsWith("sweeps: 40000\n"));
    if (terminal) {
        QVERIFY2(shown.contains("] sweep "), shown.constData());
        QVERIFY2(shown.contains(" of 40000"), shown.constData());
        // The bar is wiped at the end, leaving the summary alone on stdout.
        QVERIFY2(shown.endsWith("\r\x1b[K"), shown.constData());
    } else {
        QCOMPARE(process.readAllStandardError(), QByteArray());
    }
#endif
}

QTEST_GUILESS_MAIN(TestBatch)
#include "test_batch.moc"
