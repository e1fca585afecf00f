// SPDX-License-Identifier: MIT
// Runs that end at or honestly near the converged solution: --until's error against the
// converged solution on a capacitor, random shapes and a smaller free region, and --solve
// against the exact discrete solution (Eigen).
#include "batch/converge.hpp"
#include "batch_fixtures.hpp"
#include "eigen_oracle.hpp"
#include "solve/multigrid.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace marovin;
using namespace marovin::testing;

namespace {

QImage capacitor()
{
    QImage p(grid_size, grid_size, QImage::Format_RGB32);
    p.fill(Qt::white);
    for (int x = 60; x <= 140; ++x)
        for (int t = 0; t < 3; ++t) {
            p.setPixel(x, 80 + t, qRgb(200, 0, 0));
            p.setPixel(x, 120 + t, qRgb(0, 0, 200));
        }
    return p;
}

// Discs of random sizes at random potentials (red, blue, grey for 0).
QImage random_shapes(unsigned seed)
{
    QImage p(grid_size, grid_size, QImage::Format_RGB32);
    p.fill(Qt::white);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> at(0, grid_size - 1), radius(2, 14), level(1, 255),
        kind(0, 2);
    for (int n = 0; n < 25; ++n) {
        const int cx = at(random), cy = at(random), r = radius(random), v = level(random);
        const QRgb colour = std::array<QRgb, 3>{qRgb(v, 0, 0), qRgb(0, 0, v),
                                                qRgb(90, 90, 90)}[std::size_t(kind(random))];
        for (int x = std::max(0, cx - r); x <= std::min(grid_size - 1, cx + r); ++x)
            for (int y = std::max(0, cy - r); y <= std::min(grid_size - 1, cy + r); ++y)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) p.setPixel(x, y, colour);
    }
    return p;
}

// A 100 x 100 free square inside a grounded frame, with a positive bar in it.
QImage small_region()
{
    QImage p(grid_size, grid_size, QImage::Format_RGB32);
    p.fill(qRgb(90, 90, 90));
    for (int x = 50; x < 150; ++x)
        for (int y = 50; y < 150; ++y)
            p.setPixel(x, y, x >= 70 && x < 75 && y >= 60 && y < 130 ? qRgb(255, 0, 0) : 0xFFFFFFu);
    return p;
}

double largest_difference(const grids& a, const grids& b)
{
    double d = 0;
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            d = std::max(d, std::abs(a.voltage_grid[x][y] - b.voltage_grid[x][y]));
    return d;
}

// The potentials of a --grid CSV file.
std::vector<double> csv_potentials(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    std::vector<double> v;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QList<QByteArray> fields = lines[n].split(',');
        if (fields.size() < 4) continue; // x, y, potential, field strength, then any others
        const auto value = exact_number(fields[2]);
        if (!value) return {};
        v.push_back(*value);
    }
    return v;
}

} // namespace

class TestBatchConverge : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void until_stops_within_its_bound_and_not_far_below_data();
    void until_stops_within_its_bound_and_not_far_below();
    void solve_gives_the_exact_discrete_solution();
    void tolerance_below_the_floor_names_the_one_used();
    void native_size_follows_the_picture_data();
    void native_size_follows_the_picture();
    void native_size_of_a_200_picture_changes_nothing();
    void stop_during_a_solve_writes_nothing();
};

void TestBatchConverge::until_stops_within_its_bound_and_not_far_below_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<double>("eps");
    for (const double eps : {1e-2, 1e-5}) {
        const QByteArray e = QByteArray::number(eps);
        QTest::newRow("capacitor, " + e) << capacitor() << eps;
        QTest::newRow("random shapes, " + e) << random_shapes(7) << eps;
        QTest::newRow("100 x 100 free, " + e) << small_region() << eps;
    }
}

// Against the converged solution of the same grids: the error at the stop is within the
// reported bound, the bound within EPS, and the error not wastefully below EPS / 100.
void TestBatchConverge::until_stops_within_its_bound_and_not_far_below()
{
    QFETCH(QImage, picture);
    QFETCH(double, eps);
    const QString file = QDir(dir_.path()).filePath("until.png");
    QVERIFY(picture.save(file));
    const auto swept = library_run(file, 11, 0);
    const auto converged = library_run(file, 11, 0);
    QVERIFY(swept && converged);

    progress_bar quiet(nullptr);
    const sweep_result r = run_until_bound(*swept, eps, 1000000, quiet);
    solve::options exact;
    exact.tolerance = 1e-15; // down to the attainable floor
    const solve::report s = solve::multigrid_solver(grid_geometry(*converged))
                                .solve(&converged->voltage_grid[0][0], exact);
    QVERIFY(s.converged);

    const double error = largest_difference(*swept, *converged);
    QVERIFY(r.bound_met);
    QVERIFY(r.error_bound && r.residual && r.estimated_error && r.last_change);
    QVERIFY2(error <= *r.error_bound + s.estimated_error,
             qPrintable(QStringLiteral("error %1, bound %2").arg(error).arg(*r.error_bound)));
    QVERIFY(*r.error_bound <= eps);
    QVERIFY2(error >= eps / 100,
             qPrintable(QStringLiteral("error %1 after %2 sweeps").arg(error).arg(r.sweeps)));
}

// The converged solution through the whole run (its CSV), from two seeds: each within the
// reported estimated error of the exact discrete solution, electrodes and border untouched.
void TestBatchConverge::solve_gives_the_exact_discrete_solution()
{
    const QString picture = QDir(dir_.path()).filePath("shapes.png");
    QVERIFY(random_shapes(3).save(picture));
    const auto start = library_run(picture, 1, 0);
    const solve::geometry g = grid_geometry(*start);
    const std::vector<double> exact = oracle::solution(g, &start->voltage_grid[0][0]);

    for (const char* seed : {"1", "2"}) {
        const QString csv = QDir(dir_.path()).filePath(QStringLiteral("solved-%1.csv").arg(seed));
        const caught_run run = run_in_process({picture, "--seed", seed, "--solve", "--grid", csv});
        QCOMPARE(run.status, 0);
        QCOMPARE(summary_value(run.out, "tolerance"), QByteArray("1e-12 (met)"));
        QVERIFY(summary_value(run.out, "iterations").toInt() > 0);
        QVERIFY(summary_value(run.out, "sweeps").isEmpty());
        const auto estimated = exact_number(summary_value(run.out, "estimated error"));
        QVERIFY2(estimated && *estimated < 255e-9, run.out.constData());

        const std::vector<double> v = csv_potentials(csv);
        QCOMPARE(v.size(), exact.size());
        double error = 0;
        for (std::size_t i = 0; i < v.size(); ++i)
            error = std::max(error, std::abs(v[i] - exact[i]));
        QVERIFY2(error <= *estimated, qPrintable(QStringLiteral("error %1").arg(error)));
    }
}

// A tolerance no double can meet is not reported as met: the text and the JSON give the
// floor the solve stopped at, and the error against the oracle is within it.
void TestBatchConverge::tolerance_below_the_floor_names_the_one_used()
{
    const QString picture = QDir(dir_.path()).filePath("floor.png");
    QVERIFY(random_shapes(5).save(picture));
    const auto start = library_run(picture, 4, 0);
    const std::vector<double> exact =
        oracle::solution(grid_geometry(*start), &start->voltage_grid[0][0]);
    const QString csv = QDir(dir_.path()).filePath("floor.csv");
    const QStringList run{picture, "--seed", "4", "--solve", "--tolerance", "5e-324"};

    const caught_run text = run_in_process(run + QStringList{"--grid", csv});
    QCOMPARE(text.status, 0);
    const QByteArray line = summary_value(text.out, "tolerance");
    QVERIFY2(line.endsWith(" (met), the attainable floor; 5e-324 was asked, which rounding "
                           "leaves out of reach"),
             line.constData());
    const auto used = exact_number(line.left(line.indexOf(' ')));
    QVERIFY2(used && *used > 1e-17 && *used < 1e-10, line.constData());
    const std::vector<double> v = csv_potentials(csv);
    QCOMPARE(v.size(), exact.size());
    double error = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
        error = std::max(error, std::abs(v[i] - exact[i]));
    QVERIFY2(error <= *used * 255, qPrintable(QStringLiteral("error %1").arg(error)));

    const caught_run json = run_in_process(run + QStringList{"--summary", "-"});
    QCOMPARE(json.status, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(o.value("tolerance").toDouble(), *used);
    QCOMPARE(o.value("tolerance_requested").toDouble(), 5e-324);
    QCOMPARE(o.value("tolerance_below_floor").toBool(), true);
    QCOMPARE(o.value("converged").toBool(), true);
}

void TestBatchConverge::native_size_follows_the_picture_data()
{
    QTest::addColumn<QStringList>("run");
    QTest::addColumn<bool>("bounded"); // the summary's error bound covers the error
    QTest::newRow("solve") << QStringList{"--solve"} << false;
    QTest::newRow("until") << QStringList{"--until", "1e-3"} << true;
    // The green slab between the plates is a dielectric of permittivity 4.
    QTest::newRow("solve, dielectric")
        << QStringList{"--solve", "--dielectric", "#00FF00=4"} << false;
    QTest::newRow("until, dielectric")
        << QStringList{"--until", "1e-3", "--dielectric", "#00FF00=4"} << true;
}

// A 150 x 70 picture: the CSV has its 150 x 70 cells, the border ring at 0, and the
// potentials of the exact solution of the problem read here from the picture's pixels
// (with the permittivities its dielectric gives, if any).
void TestBatchConverge::native_size_follows_the_picture()
{
    QFETCH(QStringList, run);
    QFETCH(bool, bounded);
    constexpr int w = 150, h = 70;
    QImage p(w, h, QImage::Format_RGB32);
    p.fill(Qt::white);
    for (int x = 30; x < 120; ++x) {
        p.setPixel(x, 25, qRgb(255, 0, 0));
        p.setPixel(x, 45, qRgb(0, 0, 40));
    }
    for (int y = 0; y < h; ++y)
        p.setPixel(140, y, qRgb(10, 20, 30)); // a grounded wall
    p.setPixel(0, 10, qRgb(255, 0, 0));       // on the border: 0
    const bool dielectric = run.contains("--dielectric");
    std::vector<double> permittivity;
    if (dielectric) {
        permittivity.assign(std::size_t(w) * h, 1.0);
        for (int x = 50; x < 100; ++x)
            for (int y = 30; y < 41; ++y) {
                p.setPixel(x, y, qRgb(0, 255, 0));
                permittivity[std::size_t(x) * h + y] = 4;
            }
    }
    const QString picture = QDir(dir_.path()).filePath("wide.png");
    QVERIFY(p.save(picture));

    std::unique_ptr<bool[]> fixed(new bool[std::size_t(w) * h]());
    std::vector<double> start(std::size_t(w) * h, 0.0);
    for (int x = 1; x + 1 < w; ++x)
        for (int y = 1; y + 1 < h; ++y) {
            const QRgb c = p.pixel(x, y);
            if (c == qRgb(255, 255, 255) || (dielectric && c == qRgb(0, 255, 0))) continue;
            fixed[std::size_t(x) * h + y] = true;
            if (qGreen(c) == 0 && qBlue(c) == 0) start[std::size_t(x) * h + y] = qRed(c);
            if (qGreen(c) == 0 && qRed(c) == 0) start[std::size_t(x) * h + y] = -qBlue(c);
        }
    const std::vector<double> exact =
        oracle::solution(solve::geometry{w, h, fixed.get(),
                                         dielectric ? permittivity.data() : nullptr},
                         start.data());

    const QString csv = QDir(dir_.path()).filePath("wide.csv");
    const caught_run ran = run_in_process(
        QStringList{picture, "--size", "native", "--seed", "4", "--grid", csv} + run);
    QCOMPARE(ran.status, 0);
    const std::vector<double> v = csv_potentials(csv);
    QCOMPARE(v.size(), exact.size());
    double error = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
        error = std::max(error, std::abs(v[i] - exact[i]));
    const auto limit =
        exact_number(summary_value(ran.out, bounded ? "error bound" : "estimated error"));
    QVERIFY2(limit && error <= *limit, qPrintable(QStringLiteral("error %1").arg(error)));
    for (int x = 0; x < w; ++x) {
        QCOMPARE(v[std::size_t(x) * h], 0.0);
        QCOMPARE(v[std::size_t(x) * h + h - 1], 0.0);
    }
    QCOMPARE(v[10], 0.0); // the red border pixel
}

void TestBatchConverge::native_size_of_a_200_picture_changes_nothing()
{
    const QString picture = QDir(dir_.path()).filePath("capacitor.png");
    QVERIFY(capacitor().save(picture));
    QByteArray csv[2];
    for (int n = 0; n < 2; ++n) {
        const QString file = QDir(dir_.path()).filePath(QStringLiteral("c%1.csv").arg(n));
        QStringList arguments{picture, "--seed", "9", "--cycles", "30", "--grid", file};
        if (n == 1)
            arguments << "--size"
                      << "native";
        QCOMPARE(run_in_process(arguments).status, 0);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        csv[n] = f.readAll();
    }
    QVERIFY(!csv[0].isEmpty());
    QCOMPARE(csv[1], csv[0]);
}

// Ctrl+C during --solve: the run asks once before it starts and then after every
// iteration, so a stop asked for on the third question comes in the middle of the solve.
// The run ends there with status 130, and the grid file keeps its old contents.
void TestBatchConverge::stop_during_a_solve_writes_nothing()
{
    const QString picture = QDir(dir_.path()).filePath("stopped.png");
    QVERIFY(capacitor().save(picture));
    const QString csv = QDir(dir_.path()).filePath("stopped.csv");
    QFile old(csv);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old\n") == 4);
    old.close();

    int asked = 0;
    batch_streams streams;
    QByteArray out, err;
    streams.out = [&](std::string_view text, QString*) {
        out.append(text.data(), qsizetype(text.size()));
        return true;
    };
    streams.err = [&](std::string_view text) { err.append(text.data(), qsizetype(text.size())); };
    streams.stop_requested = [&asked] { return ++asked == 3; };
    const int status = run_command_line(
        {"marovin-batch", picture, "--seed", "2", "--solve", "--grid", csv}, streams);
    QCOMPARE(status, exit_interrupted);
    QCOMPARE(asked, 3);
    QVERIFY2(err.contains("Stopped; no file was written."), err.constData());
    QCOMPARE(out, QByteArray());
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old\n"));
    QCOMPARE(QDir(dir_.path()).entryList({"stopped.csv*"}, QDir::Files | QDir::Hidden),
             QStringList{"stopped.csv"});
}

QTEST_APPLESS_MAIN(TestBatchConverge)
#include "test_batch_converge.moc"
