// SPDX-License-Identifier: MIT
// marovin-batch's run in-process, through run_command_line: its files checked against what
// the library procedures give for the same picture, seed and sweeps; what it refuses; and
// the files it must not lose or replace.
#include "batch/converge.hpp"
#include "batch/run.hpp"
#include "batch_fixtures.hpp"
#include "display/cross_section.hpp"
#include "display/maps.hpp"
#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "file_helpers.hpp"
#include "files/paths.hpp"
#include "physics/field_components.hpp"
#include "solve/sweep_error.hpp"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace marovin;
using namespace marovin::testing;

namespace {

// Returns the largest absolute change of any cell's potential between two grids. The replay below
// compares this value bit for bit with the summary's "last change". Only voltage_grid is read, so
// the other fields of before never need to be filled. For example, if one cell moves from 0.25 to
// 0.5 and no other cell moves as far, the result is 0.25.
double measured_change(const grids& before, const grids& after)
{
    // Starting at 0 means two equal grids give exactly 0, and the result is never negative.
    double largest = 0;
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            largest =
                std::max(largest, std::fabs(after.voltage_grid[x][y] - before.voltage_grid[x][y]));
    return largest;
}

// The surface is a by-value parameter, so paint draws on this call's own surface and the image it
// leaves is returned. This lets the native-size test build one display and pass it to several
// maps.
QImage painted(surface s, const std::function<void(surface&)>& paint)
{
    paint(s);
    return s.image;
}

// A written map is read back and converted to RGB32 so it compares with the painted surfaces in
// one format. A missing or unreadable file gives a null image, which fails any QCOMPARE against a
// painted map.
QImage map_file(const QString& path) { return QImage(path).convertToFormat(QImage::Format_RGB32); }

} // namespace

// initTestCase saves one picture into dir_, and most tests read it as picture_. Each test writes
// its outputs into its own temporary folder, or into single files named by path().
class TestBatchRun : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Full path of the saved electrodes picture. No test writes to it; refusals_leave_no_file
    // works on a copy named good.png.
    QString picture_;

    // Names a file inside dir_, which lasts for the whole test case. A file named here can outlive
    // one test or one data row, which is why until_reports_the_bound_of_its_last_sweep removes its
    // export before each row.
    QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

  private slots:
    void initTestCase();
    // Each _data slot supplies the rows for the slot of the same name without the suffix, and that
    // slot runs once per row.
    void files_equal_the_library_procedures_data();
    void files_equal_the_library_procedures();
    void native_size_files_equal_the_library_procedures();
    void same_seed_gives_identical_files();
    void printed_seed_repeats_a_run();
    void flat_field_map_stays_white();
    void until_reports_the_bound_of_its_last_sweep_data();
    void until_reports_the_bound_of_its_last_sweep();
    void refusals_leave_no_file_data();
    void refusals_leave_no_file();
    void names_that_are_not_utf8_are_kept();
    void output_into_a_pipe_is_written_through();
    void full_disk_is_named_and_keeps_every_old_file();
    void unwritable_summary_fails_the_run();
    void runs_on_threads_write_what_one_run_writes();
};

// Runs once, before any test slot. If the save fails, every later test is left without its
// picture.
void TestBatchRun::initTestCase()
{
    QVERIFY(dir_.isValid());
    picture_ = path("problem.png");
    QVERIFY(electrodes_picture().save(picture_));
}

void TestBatchRun::files_equal_the_library_procedures_data()
{
    QTest::addColumn<QStringList>("sweep_arguments");
    QTest::addColumn<int>("sweeps");
    // An explicit --cycles value must come back as the summary's sweep count.
    QTest::newRow("given cycles") << QStringList{"--cycles", "37"} << 37;
    // Without --cycles the run makes 1000 sweeps, and the summary and the library replay must both
    // use that number.
    QTest::newRow("default cycles") << QStringList{} << 1000;
    // Zero sweeps: every output describes the random starting grids alone.
    QTest::newRow("no sweep") << QStringList{"--cycles", "0"} << 0;
}

void TestBatchRun::files_equal_the_library_procedures()
{
    QFETCH(QStringList, sweep_arguments);
    QFETCH(int, sweeps);
    // A fixed seed lets library_run below start from the same random potentials as the batch run.
    constexpr std::uint64_t seed = 20240611;
    QTemporaryDir out;
    QVERIFY(out.isValid());

    // The equipotential values are read as the window reads its boxes: " 2.5x" is 2.5.
    const caught_run run = run_in_process(QStringList{picture_, "--seed", QString::number(seed)} +
                                          sweep_arguments + all_outputs(out.path()) +
                                          QStringList{"--number", "7", "--bandwidth", " 2.5x"});
    // Status 0 is success. The refusal rows further down expect 2 for bad arguments and 1 for
    // files that cannot be read or written.
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err, QByteArray()); // not a terminal: no progress bar
    // The summary echoes the sweep count and the seed. Checking both ties the files to the library
    // run made below with the same values.
    QCOMPARE(summary_value(run.out, "sweeps"), QByteArray::number(sweeps));
    QCOMPARE(summary_value(run.out, "seed"), QByteArray::number(seed));

    // The library grids after the same seed and sweep count. Every output file must match them
    // exactly.
    const auto g = library_run(picture_, seed, sweeps);
    QVERIFY(g);
    const QDir d(out.path());

    // The export file must hold, byte for byte, the cross-section text of the library grids.
    const std::string text = cross_section_text(*g).value();
    QCOMPARE(read_file(d.filePath("export.txt")), QByteArray::fromStdString(text));

    // Splitting on '\n' gives one piece more than there are newlines. For the 200 x 200 grid that
    // is 40000 cell lines plus the header plus one empty piece, 40002 in all.
    const QList<QByteArray> lines = read_file(d.filePath("grid.csv")).split('\n');
    QCOMPARE(lines.size(), grid_size * grid_size + 2); // header, cells, empty after last \n
    QCOMPARE(lines.front(), QByteArray("x,y,potential,field_strength,ex,ey"));
    QCOMPARE(lines.back(), QByteArray());
    // The ex and ey columns are checked against the components that electric_field computes from
    // the library's potentials and fixed cells.
    const physics::field_components field = physics::electric_field(
        {grid_size, grid_size, &g->voltage_grid[0][0], &g->fixed_grid[0][0], nullptr});
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            const QByteArray& line = lines[1 + x * grid_size + y];
            const QList<QByteArray> fields = line.split(',');
            QVERIFY2(fields.size() == 6, line.constData());
            QVERIFY2(fields[0].toInt() == x && fields[1].toInt() == y, line.constData());
            // Each number is parsed exactly and compared by its bits, not within a tolerance. A
            // value printed with too few digits to round-trip fails here.
            const auto v = exact_number(fields[2]), e = exact_number(fields[3]);
            QVERIFY2(v && same_bits(*v, g->voltage_grid[x][y]), line.constData());
            QVERIFY2(e && same_bits(*e, g->field_grid[x][y]), line.constData());
            const auto ex = exact_number(fields[4]), ey = exact_number(fields[5]);
            QVERIFY2(ex && same_bits(*ex, field.x_at(x, y)), line.constData());
            QVERIFY2(ey && same_bits(*ey, field.y_at(x, y)), line.constData());
        }
    }

    // Each map must equal, pixel for pixel, the library drawing of the same grids on a fresh
    // output display.
    QCOMPARE(map_file(d.filePath("voltage.png")),
             painted(make_output_display(), [&](surface& s) { draw_voltage_field(*g, s); }));
    QCOMPARE(map_file(d.filePath("field.png")),
             painted(make_output_display(), [&](surface& s) { draw_field_strength(*g, s); }));
    // The 7 and the 2.5 are the values given as --number 7 and --bandwidth " 2.5x".
    const QImage equipotentials = painted(make_output_display(),
                                          [&](surface& s) { draw_equipotentials(*g, s, 7, 2.5); });
    QCOMPARE(map_file(d.filePath("equipotentials.png")), equipotentials);
    // The values matter: the defaults draw another map.
    QVERIFY(equipotentials != painted(make_output_display(),
                                      [&](surface& s) { draw_equipotentials(*g, s, 10, 10); }));
    // The cross-section plot is painted on make_plot's surface, not on the output display.
    QCOMPARE(
        map_file(d.filePath("plot.png")),
        painted(make_plot(), [&](surface& s) { draw_cross_section(*g, s); }));
}

// At --size native every output but the two made for column 100 of the 200 x 200 grid
// comes from grids of the picture's own size: here 150 x 70, a size with the fast sweep's
// columns left over and a column height it knows only at run time.
void TestBatchRun::native_size_files_equal_the_library_procedures()
{
    // At 150 x 70 the picture's own size is neither 200 x 200 nor square. Each column is 70 cells
    // high.
    constexpr int w = 150, h = 70;
    constexpr std::uint64_t seed = 77;
    constexpr int sweeps = 45;
    QImage p(w, h, QImage::Format_RGB32);
    p.fill(Qt::white);
    // Two plates 110 pixels long, from x 20 to x 129: a red one on row 20 and a dark blue one on
    // row 50.
    for (int x = 20; x < 130; ++x) {
        p.setPixel(x, 20, qRgb(255, 0, 0));
        p.setPixel(x, 50, qRgb(0, 0, 120));
    }
    // A ten-pixel grounded segment at x 140, from y 30 to y 39.
    for (int y = 30; y < 40; ++y)
        p.setPixel(140, y, qRgb(10, 20, 30)); // grounded
    const QString picture = path("wide.png");
    QVERIFY(p.save(picture));

    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QDir d(out.path());
    // The command line has no --export or --cross-section-plot: at --size native both are refused,
    // as the refusal rows show. --summary - sends the JSON summary to standard output, which is
    // checked at the end.
    const caught_run run = run_in_process(
        {picture, "--size", "native", "--seed", QString::number(seed), "--cycles",
         QString::number(sweeps), "--grid", d.filePath("grid.csv"), "--voltage-map",
         d.filePath("voltage.png"), "--field-map", d.filePath("field.png"), "--equipotentials",
         d.filePath("equipotentials.png"), "--field-lines", d.filePath("lines.png"),
         "--conductors", d.filePath("conductors.csv"), "--summary", "-"});
    QCOMPARE(run.status, 0);

    // The library steps are made by hand at the picture's size. The order is: load the picture,
    // fill the grids from the seeded random source, make the sweeps, and only then compute the
    // field strength from the final potentials.
    surface source = make_source_picture();
    QVERIFY(load_picture(source, picture));
    grids g(w, h);
    uniform_random random(seed);
    initialise_arrays(g, source, random);
    for (int i = 0; i < sweeps; ++i)
        relax_cycle(g);
    calculate_field_strength(g);

    const QList<QByteArray> lines = read_file(d.filePath("grid.csv")).split('\n');
    // 150 x 70 = 10500 cell lines, plus the header and the empty piece after the final newline,
    // gives 10502.
    QCOMPARE(lines.size(), w * h + 2);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            // Here a column holds h cells, not grid_size, so the line index is 1 + x * h + y.
            const QList<QByteArray> fields = lines[1 + x * h + y].split(',');
            QVERIFY(fields[0].toInt() == x && fields[1].toInt() == y);
            const auto v = exact_number(fields[2]), e = exact_number(fields[3]);
            QVERIFY2(v && same_bits(*v, g.voltage_grid[x][y]), lines[1 + x * h + y].constData());
            QVERIFY2(e && same_bits(*e, g.field_grid[x][y]), lines[1 + x * h + y].constData());
        }

    // One display of the picture's size is built once; painted hands each map its own surface.
    const surface display = make_output_display(w, h);
    QCOMPARE(map_file(d.filePath("voltage.png")),
             painted(display, [&](surface& s) { draw_voltage_field(g, s); }));
    QCOMPARE(map_file(d.filePath("field.png")),
             painted(display, [&](surface& s) { draw_field_strength(g, s); }));
    QCOMPARE(map_file(d.filePath("equipotentials.png")),
             painted(display, [&](surface& s) { draw_equipotentials(g, s, 10, 10); }));
    // Only the size of the field-line map is checked.
    QCOMPARE(map_file(d.filePath("lines.png")).size(), QSize(w, h));
    // The conductors: ground, the two plates, and the grounded wall as part of ground.
    const QList<QByteArray> conductors = read_file(d.filePath("conductors.csv")).split('\n');
    // The header, then the ground line (which includes the grounded wall), then the two plates,
    // then the empty piece after the last newline.
    QCOMPARE(conductors.size(), 1 + 3 + 1);
    QVERIFY2(conductors[2].startsWith("1,255,255,110,20,20,129,20,"), conductors[2].constData());
    QVERIFY2(conductors[3].startsWith("2,-120,-120,110,20,50,129,50,"), conductors[3].constData());
    // The JSON summary reports the picture's own width and height, because the grids took that
    // size.
    QVERIFY(run.out.startsWith("{") && run.out.contains("\"width\":150"));
    QVERIFY(run.out.contains("\"height\":70"));
}

// Two runs with seed 99 and one with seed 100, each writing every output into its own folder.
void TestBatchRun::same_seed_gives_identical_files()
{
    QTemporaryDir first, second, other;
    QVERIFY(first.isValid() && second.isValid() && other.isValid());
    for (const QTemporaryDir* out : {&first, &second})
        QCOMPARE(run_in_process(QStringList{picture_, "--seed", "99", "--cycles", "120"} +
                                all_outputs(out->path()))
                     .status,
                 0);
    QCOMPARE(run_in_process(QStringList{picture_, "--seed", "100", "--cycles", "120"} +
                            all_outputs(other.path()))
                 .status,
             0);
    // Every output must be non-empty, so that two empty files cannot pass as equal, and must match
    // byte for byte between the two seed-99 runs.
    for (const QString& name : output_names) {
        const QByteArray bytes = read_file(QDir(first.path()).filePath(name));
        QVERIFY2(bytes.size() > 0, qPrintable(name));
        QVERIFY2(bytes == read_file(QDir(second.path()).filePath(name)), qPrintable(name));
    }
    // Another seed gives other starting potentials.
    QVERIFY(read_file(QDir(first.path()).filePath("grid.csv")) !=
            read_file(QDir(other.path()).filePath("grid.csv")));
}

// A run without --seed still prints the seed it used, and giving that seed back must repeat the
// run exactly.
void TestBatchRun::printed_seed_repeats_a_run()
{
    const QString first = path("unseeded.csv"), again = path("reseeded.csv");
    // No --seed is given here, so the run chooses a seed itself and reports it in the summary.
    const caught_run unseeded = run_in_process({picture_, "--cycles", "10", "--grid", first});
    QCOMPARE(unseeded.status, 0);
    const QByteArray seed = summary_value(unseeded.out, "seed");
    QVERIFY2(!seed.isEmpty(), unseeded.out.constData());
    // The printed seed is passed back as text, just as a user would copy it from the summary.
    QCOMPARE(run_in_process({picture_, "--cycles", "10", "--grid", again, "--seed", seed}).status,
             0);
    QCOMPARE(read_file(again), read_file(first));
}

void TestBatchRun::flat_field_map_stays_white()
{
    // Every interior cell a grounded electrode and the border at 0: no field anywhere.
    QImage black_picture(grid_size, grid_size, QImage::Format_RGB32);
    black_picture.fill(Qt::black);
    const QString picture = path("black.png"), map = path("flat-field.png");
    QVERIFY(black_picture.save(picture));
    // Three sweeps are enough, since no cell has any field to change.
    QCOMPARE(run_in_process({picture, "--seed", "1", "--cycles", "3", "--field-map", map}).status,
             0);
    QImage white_picture(grid_size, grid_size, QImage::Format_RGB32);
    white_picture.fill(Qt::white);
    // A field map of a field that is zero everywhere must be plain white, pixel for pixel.
    QCOMPARE(map_file(map), white_picture);
}

void TestBatchRun::until_reports_the_bound_of_its_last_sweep_data()
{
    // Each row gives the --until bound, any --max-cycles arguments, and the expected status: 0
    // when the bound is met, 3 when the cap stops the run first.
    QTest::addColumn<double>("bound");
    QTest::addColumn<QStringList>("cap");
    QTest::addColumn<int>("status");
    QTest::newRow("bound 1") << 1.0 << QStringList{} << 0;
    // Under AddressSanitizer (the sanitizer build) without this row: the same code as the
    // row above for three times its sweeps (the function took 17.1 s there, 8.8 s without it); the
    // optimised build runs it.
#ifndef __SANITIZE_ADDRESS__
    QTest::newRow("bound 0.01") << 0.01 << QStringList{} << 0;
#endif
    // A cap far above what bound 1 needs does not change the outcome.
    QTest::newRow("generous cap") << 1.0 << QStringList{"--max-cycles", "100000"} << 0;
    // Bound 0.01 is not reached within 40 sweeps, so the run stops at 40 sweeps with status 3.
    QTest::newRow("cap reached first") << 0.01 << QStringList{"--max-cycles", "40"} << 3;
    // A cap of 0 allows no sweep at all, so the starting grids must already be above the bound;
    // the summary's last change is then "none".
    QTest::newRow("cap 0") << 1.0 << QStringList{"--max-cycles", "0"} << 3;
}

// The summary's last change, residual and error bound are those of the grids after as many
// sweeps made here, and the bound decides the status.
void TestBatchRun::until_reports_the_bound_of_its_last_sweep()
{
    QFETCH(double, bound);
    QFETCH(QStringList, cap);
    QFETCH(int, status);
    constexpr std::uint64_t seed = 5;
    const QString exported = path("until.txt");
    // dir_ outlives each data row, so the previous row's export is removed. The exists check at
    // the end must see a file written by this row.
    QFile::remove(exported);
    const caught_run run =
        run_in_process(QStringList{picture_, "--seed", QString::number(seed), "--until",
                                   QString::number(bound, 'g', 17), "--export", exported} +
                       cap);
    QCOMPARE(run.status, status);
    bool counted = false;
    // The sweep count the run reports drives the replay below. A missing or non-numeric value
    // fails the test.
    const int sweeps = summary_value(run.out, "sweeps").toInt(&counted);
    QVERIFY2(counted, run.out.constData());

    // The same run here, measuring the last sweep.
    const auto g = library_run(picture_, seed, 0);
    const auto before = std::make_unique<grids>();
    double change = 0;
    // Only voltage_grid is saved before each sweep, since measured_change reads nothing else.
    // change is overwritten each time, so it ends as the change of the last sweep.
    for (int i = 0; i < sweeps; ++i) {
        before->voltage_grid = g->voltage_grid;
        relax_cycle(*g);
        change = measured_change(*before, *g);
    }
    // With no sweep there is no change to report, and the summary says "none" instead of a number.
    if (sweeps == 0) {
        QCOMPARE(summary_value(run.out, "last change"), QByteArray("none"));
    } else {
        const auto reported = exact_number(summary_value(run.out, "last change"));
        QVERIFY2(reported && same_bits(*reported, change), run.out.constData());
    }
    // The error bound is built from the grids' geometry and then applied to the final potentials.
    // Its residual and bound must match the summary bit for bit.
    const solve::sweep_error e =
        solve::sweep_error_bound(grid_geometry(*g))(&g->voltage_grid[0][0]);
    const auto residual = exact_number(summary_value(run.out, "residual"));
    const auto error_bound = exact_number(summary_value(run.out, "error bound"));
    QVERIFY2(residual && same_bits(*residual, e.residual), run.out.constData());
    QVERIFY2(error_bound && same_bits(*error_bound, e.bound), run.out.constData());
    // On status 0 the computed bound is at or below the requested one, and the summary marks it
    // met.
    if (status == 0) {
        QVERIFY(sweeps > 1);
        QVERIFY(e.bound <= bound);
        QVERIFY(summary_value(run.out, "until").endsWith("(met)"));
    } else {
        // On status 3 the run stopped at exactly the cap, for example 40 sweeps. The bound is
        // still above the target, and the standard error says so.
        QCOMPARE(QByteArray::number(sweeps), cap.back().toLatin1());
        QVERIFY(e.bound > bound);
        QVERIFY(summary_value(run.out, "until").endsWith("(not met)"));
        QVERIFY(run.err.contains("error bound stayed above"));
    }
    // Written either way.
    QVERIFY(QFile::exists(exported));
}

void TestBatchRun::refusals_leave_no_file_data()
{
    // Each row holds a command line with {pic} and {dir} placeholders, the expected status (2 for
    // bad arguments, 1 for files that cannot be read or written), and text the standard error must
    // contain.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // {pic} is a good picture and {dir} a folder holding it, kept.txt, not-a-picture.png,
    // the folder sub, and the links kept-link.txt -> kept.txt, ahead.txt -> fresh.txt (not
    // written yet) and picture-link.png -> good.png.
    const QStringList outputs{"--export", "{dir}/kept.txt", "--voltage-map", "{dir}/new.png"};
    // Adds one row, so that each row below reads as a name, a command line, a status and a
    // message.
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
    // --until must be a finite number above 0 and must be the whole argument; trailing text, as in
    // "1e-3x", is refused.
    row("until 0", QStringList{"{pic}", "--until", "0"} + outputs, 2, "--until");
    row("until negative", QStringList{"{pic}", "--until", "-1e-3"} + outputs, 2, "--until");
    row("until not a number", QStringList{"{pic}", "--until", "nan"} + outputs, 2, "--until");
    row("until with trailing text", QStringList{"{pic}", "--until", "1e-3x"} + outputs, 2,
        "--until");
    // --cycles, --until and --solve each choose how long to run, and any two together are refused.
    row("cycles and until", QStringList{"{pic}", "--cycles", "5", "--until", "1"} + outputs, 2,
        "not both");
    row("cap without until", QStringList{"{pic}", "--max-cycles", "5"} + outputs, 2,
        "--max-cycles");
    row("number without map", QStringList{"{pic}", "--number", "4"} + outputs, 2,
        "--equipotentials");
    row("max-cycles bad", QStringList{"{pic}", "--until", "1", "--max-cycles", "x"} + outputs, 2,
        "--max-cycles");
    row("solve and cycles", QStringList{"{pic}", "--solve", "--cycles", "5"} + outputs, 2,
        "not both");
    row("solve and until", QStringList{"{pic}", "--until", "1", "--solve"} + outputs, 2,
        "not both");
    row("tolerance without solve", QStringList{"{pic}", "--tolerance", "1e-9"} + outputs, 2,
        "--tolerance needs --solve");
    row("tolerance 0", QStringList{"{pic}", "--solve", "--tolerance", "0"} + outputs, 2,
        "--tolerance");
    // --size accepts only 200 and native.
    row("size neither 200 nor native", QStringList{"{pic}", "--size", "300"} + outputs, 2,
        "--size");
    row("export at the picture's size", QStringList{"{pic}", "--size", "native"} + outputs, 2,
        "--export is made for the 200 x 200 grid");
    row("plot at the picture's size",
        QStringList{"{pic}", "--size", "native", "--cross-section-plot", "{dir}/kept.txt"}, 2,
        "--cross-section-plot is made for the 200 x 200 grid");
    // Outputs alone, with no picture, are refused.
    row("no picture", outputs, 2, "No picture");
    row("two pictures", QStringList{"{pic}", "{pic}"} + outputs, 2, "one picture");
    // Two outputs naming one file are refused, whether the names are equal or reach the same file
    // through a link.
    row("one file for two outputs",
        QStringList{"{pic}", "--grid", "{dir}/kept.txt", "--export", "{dir}/kept.txt"}, 2,
        "two outputs");
    // The same file by another name is the same file.
    row("one file for two outputs through a link",
        QStringList{"{pic}", "--export", "{dir}/kept.txt", "--grid", "{dir}/kept-link.txt"}, 2,
        "two outputs");
    // ahead.txt links to fresh.txt, which does not exist yet. The refusal must still see that the
    // two outputs would land in one file.
    row("one new file for two outputs through a link",
        QStringList{"{pic}", "--export", "{dir}/fresh.txt", "--grid", "{dir}/ahead.txt"}, 2,
        "two outputs");
    // An output may not write over the input picture, even by another path. The "sub/.." detour
    // plus the link still lead to good.png.
    row("output into the picture", QStringList{"{pic}", "--voltage-map", "{pic}"}, 2,
        "is the picture");
    row("output into the picture through a link",
        QStringList{"{pic}", "--voltage-map", "{dir}/sub/../picture-link.png"}, 2,
        "is the picture");
    // From here on the arguments parse, but a file cannot be read or a folder is wrong, so the
    // status is 1.
    row("missing picture", QStringList{"{dir}/absent.png"} + outputs, 1, "absent.png");
    row("not a picture", QStringList{"{dir}/not-a-picture.png"} + outputs, 1, "not-a-picture.png");
    row("output in a missing folder", outputs + QStringList{"{pic}", "--grid", "{dir}/no/g.csv"}, 1,
        "no/g.csv");
    row("output is a folder", outputs + QStringList{"{pic}", "--field-map", "{dir}/sub"}, 1,
        "folder");
    // Values whose numbers overflow: permittivities beyond what the solver carries (1e308
    // aborted the solve and gave a CSV of NaN), volts and fields beyond a double.
    row("permittivity beyond the solver's contrast",
        QStringList{"{pic}", "--dielectric", "#00C000=1e308"} + outputs, 2, "at most 1e+30");
    row("permittivity just beyond the limit",
        QStringList{"{pic}", "--dielectric", "#00C000=1.0000000001e30"} + outputs, 2,
        "--dielectric");
    // The volt scale and the cell size are refused when the volts, or the volts divided by the
    // cell size, would overflow a double.
    row("volt scale whose volts overflow",
        QStringList{"{pic}", "--volt-scale", "1e300"} + outputs, 2, "would overflow");
    row("cell size whose fields overflow",
        QStringList{"{pic}", "--volt-scale", "1e10", "--cell-size", "1e-300"} + outputs, 2,
        "fields in V/m (the volt scale divided by the cell size) would overflow");
    // A reason that is a sentence already ends in one period.
    row("cell size 0", QStringList{"{pic}", "--cell-size", "0"} + outputs, 2,
        "a cell size must be above 0. See marovin-batch --help.");
    // The PNG encoder takes at most 1000000 pixels a side; a failed encode wrote a file of 0
    // bytes over the old one and exited 0.
    row("map the PNG encoder refuses",
        QStringList{"{dir}/wide.bmp", "--size", "native", "--cycles", "0", "--voltage-map",
                    "{dir}/kept.txt"},
        1, "kept.txt\" could not be written: a PNG picture may be at most 1000000 pixels wide");
}

// Each row gets a fresh folder of fixtures, so that one row's refusal cannot hide what another
// left behind.
void TestBatchRun::refusals_leave_no_file()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QDir d(scratch.path());
    QVERIFY(QFile::copy(picture_, d.filePath("good.png")));
    const QByteArray old_text = "an earlier export\r\n";
    QVERIFY(write_file(d.filePath("kept.txt"), old_text));
    QVERIFY(write_file(d.filePath("not-a-picture.png"), "text, not PNG"));
    QVERIFY(d.mkdir("sub"));
    // The links use relative targets, resolved inside d. ahead.txt dangles, since fresh.txt is
    // never created.
    QVERIFY(QFile::link("kept.txt", d.filePath("kept-link.txt")));
    QVERIFY(QFile::link("fresh.txt", d.filePath("ahead.txt")));
    QVERIFY(QFile::link("good.png", d.filePath("picture-link.png")));
    // The picture's bytes are kept to show that the refused run left the input untouched.
    const QByteArray picture = read_file(d.filePath("good.png"));

    // Only the PNG-encoder row needs the wide picture. At 1000001 x 3 pixels it would waste time
    // and space in every other row.
    if (arguments.contains("{dir}/wide.bmp")) {
        // 1000001 x 3, a red pixel in the middle: the smallest picture whose map is too wide.
        QImage wide(1000001, 3, QImage::Format_RGB32);
        wide.fill(Qt::white);
        wide.setPixel(500000, 1, qRgb(255, 0, 0));
        QVERIFY(wide.save(d.filePath("wide.bmp")));
    }
    // The listing is taken after every fixture has been made, so only what the run adds can change
    // it.
    const QStringList before = folder_entries(d.path());

    // The placeholders are replaced in place with this row's folder and its copy of the picture.
    for (QString& argument : arguments)
        argument.replace("{pic}", d.filePath("good.png")).replace("{dir}", d.path());
    const caught_run run = run_in_process(arguments);
    QCOMPARE(run.status, status);
    // The message is looked for as a part of the standard error, not as its whole text.
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QVERIFY2(run.out.isEmpty(), run.out.constData()); // refused before any run
    // Nothing new in the folder, not even a temporary file, and the old file intact.
    QCOMPARE(folder_entries(d.path()), before);
    QCOMPARE(read_file(d.filePath("kept.txt")), old_text);
    QCOMPARE(read_file(d.filePath("good.png")), picture);
    // sub must stay empty, so the row with a folder as output wrote nothing inside it.
    QVERIFY(QDir(d.filePath("sub")).isEmpty());
}

void TestBatchRun::names_that_are_not_utf8_are_kept()
{
    // Byte FF is no UTF-8: a name written on another system, or in another encoding.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // encodeName gives the folder's path as the bytes the system stores. The names below add a
    // byte FF to those bytes.
    const std::string folder = QFile::encodeName(scratch.path()).toStdString();
    const std::string picture = folder + "/p\xFF.png", output = folder + "/o\xFF.txt";
    // QTemporaryDir cannot remove names that are not UTF-8.
    const auto remove_odd_names = qScopeGuard([&] {
        std::filesystem::remove(picture);
        std::filesystem::remove(output);
    });
    {
        const QByteArray bytes = read_file(picture_);
        // The copy stream is closed at the end of this block, before the run reads the picture.
        std::ofstream copy(picture, std::ios::binary);
        QVERIFY(copy.write(bytes.constData(), bytes.size()).good());
    }
    const caught_run run = run_in_process({argument_text(picture), "--seed", "7", "--cycles", "5",
                                           "--export", argument_text(output)});
    QVERIFY2(run.status == 0, run.err.constData());

    // The raw native names in the folder must be exactly the picture and the export, so no renamed
    // or re-encoded copy is left behind.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().native());
    QVERIFY(names == (std::set<std::string>{"p\xFF.png", "o\xFF.txt"}));
    std::ifstream written(output, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(written), {}};
    // The export must hold the cross-section text of seed 7 after 5 sweeps.
    QCOMPARE(text, cross_section_text(*library_run(picture_, 7, 5)));

    // JSON holds Unicode text only: the name's bytes come back from their hexadecimal form
    // (the "input" field alone showed U+FFFD for FF).
    const caught_run json = run_in_process(
        {argument_text(picture), "--seed", "7", "--cycles", "5", "--summary", "-"});
    QVERIFY2(json.status == 0, json.err.constData());
    // The hexadecimal field, decoded, must give back the picture's full path byte for byte, FF
    // included.
    const QJsonObject summary = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(QByteArray::fromHex(summary["input_bytes_hex"].toString().toLatin1()),
             QByteArray::fromStdString(picture));
}

void TestBatchRun::output_into_a_pipe_is_written_through()
{
    // A FIFO (as /dev/null, /dev/stdout and the like) takes the bytes; it is not replaced by
    // a regular file.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString pipe = scratch.filePath("pipe");
    // A named pipe readable and writable by its owner only.
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    // The reader is opened before the run, since opening a FIFO for writing waits until a reader
    // has it open.
    fifo_reader reader(pipe);
    QVERIFY(reader.is_open());
    const caught_run run =
        run_in_process({picture_, "--seed", "3", "--cycles", "4", "--export", pipe});
    QVERIFY2(run.status == 0, run.err.constData());
    // The path is still a FIFO after the run, so no regular file was put in its place.
    QCOMPARE(file_type(pipe), mode_t(S_IFIFO));
    // Everything the run wrote into the pipe must be the same cross-section text as the library
    // run with seed 3 and 4 sweeps.
    QCOMPARE(reader.take(),
             QByteArray::fromStdString(cross_section_text(*library_run(picture_, 3, 4)).value()));
}

void TestBatchRun::full_disk_is_named_and_keeps_every_old_file()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString exported = scratch.filePath("export.txt"), grid = scratch.filePath("grid.csv");
    QVERIFY(write_file(exported, "old export\n") && write_file(grid, "old grid\n"));
    // run is declared outside the block so that the full disk ends before the files are checked.
    caught_run run;
    {
        // Room for the export, not for the grid's megabytes.
        const full_disk full(64 * 1024);
        // holds() must be true, or the test would not be running on a full disk at all.
        QVERIFY(full.holds());
        run = run_in_process(
            {picture_, "--seed", "2", "--cycles", "3", "--export", exported, "--grid", grid});
    }
    // Status 1, and the message names the grid file and the disk.
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("\"%1\" could not be written: not all of it could be "
                                             "written; the disk may be full.")
                                  .arg(grid)
                                  .toUtf8()),
             run.err.constData());
    // The export that would have fit keeps its old contents too: no output is replaced while
    // another fails.
    QCOMPARE(read_file(exported), QByteArray("old export\n"));
    QCOMPARE(read_file(grid), QByteArray("old grid\n"));
    // Only the two old files remain; no temporary file is left in the folder.
    QCOMPARE(folder_entries(scratch.path()), (QStringList{"export.txt", "grid.csv"}));
    // The seed is shown all the same, to repeat the run where there is room.
    QCOMPARE(summary_value(run.out, "seed"), QByteArray("2"));
}

void TestBatchRun::unwritable_summary_fails_the_run()
{
    const QString exported = path("summary-lost.txt");
    const caught_run run = run_in_process(
        {picture_, "--seed", "4", "--cycles", "2", "--export", exported}, /*out_fails=*/true);
    // The files are written, but the lost summary alone makes the status 1.
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("The summary could not be written to the standard output: No space "
                              "left on device."),
             run.err.constData());
    // The files come first and are whole.
    QCOMPARE(read_file(exported),
             QByteArray::fromStdString(cross_section_text(*library_run(picture_, 4, 2)).value()));

    // --help also writes to standard output, and a failed write there also gives status 1.
    const caught_run help = run_in_process({"--help"}, /*out_fails=*/true);
    QCOMPARE(help.status, 1);
    QVERIFY2(help.err.contains("The help could not be written"), help.err.constData());
}

void TestBatchRun::runs_on_threads_write_what_one_run_writes()
{
    // The same seed, sweep count and --number for the serial run and for every threaded run.
    const QStringList run_arguments{picture_, "--seed", "11", "--cycles", "60", "--number", "5"};
    QTemporaryDir serial;
    QVERIFY(serial.isValid());
    // One serial run gives the reference files and summary.
    const caught_run one = run_in_process(run_arguments + all_outputs(serial.path()));
    QCOMPARE(one.status, 0);

    constexpr int threads = 3;
    // Each folder is held by unique_ptr because QTemporaryDir cannot be copied or moved into the
    // vector.
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    // runs is sized before any thread starts, so each thread writes only its own slot and the
    // vector never reallocates under them.
    std::vector<caught_run> runs(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        folders.push_back(std::make_unique<QTemporaryDir>());
        QVERIFY(folders.back()->isValid());
        const QStringList arguments = run_arguments + all_outputs(folders.back()->path());
        // t and arguments are captured by value; runs is captured by reference, and each thread
        // fills runs[t].
        running.emplace_back([&runs, t, arguments] { runs[t] = run_in_process(arguments); });
    }
    // Every thread is joined before runs is read and before the folders are destroyed.
    for (std::thread& t : running)
        t.join();
    for (int t = 0; t < threads; ++t) {
        QVERIFY2(runs[t].status == 0, runs[t].err.constData());
        // Each threaded run must report the serial run's last change and write the same bytes into
        // every output.
        QCOMPARE(summary_value(runs[t].out, "last change"), summary_value(one.out, "last change"));
        for (const QString& name : output_names)
            QVERIFY2(read_file(QDir(folders[t]->path()).filePath(name)) ==
                         read_file(serial.filePath(name)),
                     qPrintable(name));
    }
}

// Builds main with a QCoreApplication instead of a GUI application and runs the private slots in
// the order they are declared.
QTEST_GUILESS_MAIN(TestBatchRun)
#include "test_batch_run.moc"
