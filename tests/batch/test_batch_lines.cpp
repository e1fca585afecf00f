// SPDX-License-Identifier: MIT
// marovin-batch --line-parameters in-process: the file and the summary against closed forms,
// the vacuum solve on the run's grid, its edges and the refined grids, the losses, and the
// refusals that write nothing.
#include "batch_fixtures.hpp"
#include "file_helpers.hpp"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <map>
#include <numbers>

using namespace marovin;
using namespace marovin::testing;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double eta0 = 376.730313668; // ohm
constexpr double c_light = 299792458.0;
const QRgb substrate = qRgb(0, 192, 0);

// A coax: a red disc of radius a inside a green dielectric out to radius b, black beyond,
// centred on a picture n x n (radii of pixel centres, as the disc is painted).
QImage coax(int n, double a, double b)
{
    QImage p(n, n, QImage::Format_RGB32);
    const double c = n / 2.0;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            const double r = std::hypot(x + 0.5 - c, y + 0.5 - c);
            p.setPixel(x, y, r <= a ? qRgb(100, 0, 0) : r < b ? substrate : qRgb(0, 0, 0));
        }
    return p;
}

// Two strips (red) side by side in a box, on a green substrate that fills the lower half.
QImage pair_in_a_box()
{
    QImage p(40, 24, QImage::Format_RGB32);
    p.fill(Qt::white);
    for (int x = 1; x < 39; ++x)
        for (int y = 12; y < 23; ++y)
            p.setPixel(x, y, substrate);
    for (int x = 10; x < 18; ++x)
        p.setPixel(x, 11, qRgb(100, 0, 0));
    for (int x = 22; x < 30; ++x)
        p.setPixel(x, 11, qRgb(100, 0, 0));
    return p;
}

// The rows of a CSV table that starts with `header`'s first field, by their first field.
std::map<QByteArray, std::map<QByteArray, double>> table(const QByteArray& text, const QByteArray& first)
{
    std::map<QByteArray, std::map<QByteArray, double>> rows;
    QList<QByteArray> names;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith('#') || line.isEmpty()) {
            if (!names.isEmpty()) break;
            continue;
        }
        const QList<QByteArray> f = line.split(',');
        if (names.isEmpty()) {
            if (f.front() == first) names = f;
            continue;
        }
        if (f.size() != names.size()) break;
        for (qsizetype i = 1; i < f.size(); ++i)
            rows[f.front()][names[i]] = exact_number(f[i]).value_or(std::nan(""));
    }
    return rows;
}

// The matrix block of a line-parameters file titled `title` ("C in pF/m"), row-major.
std::vector<double> matrix_block(const QByteArray& text, const QByteArray& title)
{
    std::vector<double> values;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        if (lines[n] != "# " + title) continue;
        for (qsizetype m = n + 2; m < lines.size() && !lines[m].isEmpty() && !lines[m].startsWith('#'); ++m) {
            const QList<QByteArray> f = lines[m].split(',');
            for (qsizetype i = 1; i < f.size(); ++i)
                values.push_back(exact_number(f[i]).value_or(std::nan("")));
        }
        break;
    }
    return values;
}

// Hammerstad and Jensen (1980): Z0 and eps_eff of a microstrip of width u = w / h and
// thickness t / h on a substrate of eps over a ground plane, with their thickness
// correction; Z0 better than 0.03 % in air, eps_eff better than 0.2 %.
std::pair<double, double> hammerstad_jensen(double u, double t, double eps)
{
    const auto z01 = [](double v) {
        const double f = 6 + (2 * pi - 6) * std::exp(-std::pow(30.666 / v, 0.7528));
        return eta0 / (2 * pi) * std::log(f / v + std::sqrt(1 + 4 / (v * v)));
    };
    const auto e = [eps](double v) {
        const double a = 1 + std::log((std::pow(v, 4) + std::pow(v / 52, 2)) / (std::pow(v, 4) + 0.432)) / 49 +
                         std::log(1 + std::pow(v / 18.1, 3)) / 18.7;
        const double b = 0.564 * std::pow((eps - 0.9) / (eps + 3), 0.053);
        return (eps + 1) / 2 + (eps - 1) / 2 * std::pow(1 + 10 / v, -a * b);
    };
    const double coth = 1 / std::tanh(std::sqrt(6.517 * u));
    const double du1 = t / pi * std::log(1 + 4 * std::exp(1.0) / (t * coth * coth));
    const double dur = (1 + 1 / std::cosh(std::sqrt(eps - 1))) / 2 * du1;
    const double u1 = u + du1, ur = u + dur;
    return {z01(ur) / std::sqrt(e(ur)), e(ur) * std::pow(z01(u1) / z01(ur), 2)};
}

bool within(double value, double expected, double relative)
{
    return std::fabs(value / expected - 1) <= relative;
}

} // namespace

class TestBatchLines : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString coax_, pair_;
    QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

  private slots:
    void initTestCase();
    void filled_coax_against_its_closed_forms();
    void pair_modes_on_the_run_grid_and_refined();
    void open_edges_take_the_vacuum_of_the_same_extension();
    void microstrip_against_hammerstad_jensen_data();
    void microstrip_against_hammerstad_jensen();
    void microstrip_margin_doubled_data();
    void microstrip_margin_doubled();
    void refined_floating_conductor_is_the_schur_complement();
    void refusals_write_nothing_data();
    void refusals_write_nothing();
    void refusals_of_the_picture_write_nothing();
};

void TestBatchLines::initTestCase()
{
    QVERIFY(dir_.isValid());
    coax_ = path("coax.png");
    pair_ = path("pair.png");
    QVERIFY(coax(81, 10.5, 36.5).save(coax_));
    QVERIFY(pair_in_a_box().save(pair_));
}

void TestBatchLines::filled_coax_against_its_closed_forms()
{
    // Filled with one dielectric: eps_eff is eps itself and the attenuation
    // pi f sqrt(eps) tan_delta / c (in dB/m), to the solver's precision. Refined and
    // extrapolated, Z0 is within 2 % of 60 ln(b/a) / sqrt(eps) for the circles of the
    // painted discs' areas (a staircase of radius 10.5 pixels; the rest is the staircase).
    const QString csv = path("coax.csv"), summary = path("coax.json");
    const caught_run run = run_in_process({coax_, "--size", "native", "--solve", "--dielectric",
                                           "#00C000=2.2", "--loss-tangent", "#00C000=0.001",
                                           "--frequency", "3 GHz", "--extrapolate", "--line-parameters", csv,
                                           "--summary", summary});
    QCOMPARE(run.status, 0);
    const QByteArray text = read_file(csv);
    QVERIFY2(text.contains("Conductor losses are not included"), text.constData());
    const auto lines = table(text, "id");
    QCOMPARE(lines.size(), std::size_t(1));
    const auto& l = lines.at("1");
    QVERIFY2(std::fabs(l.at("eps_eff") - 2.2) < 1e-8, text.constData());
    const double alpha = 8.685889638 * pi * 3e9 * std::sqrt(2.2) * 0.001 / c_light;
    QVERIFY(within(l.at("attenuation_dB_per_m"), alpha, 1e-6));
    const QImage picture(coax_);
    double inner = 0, free = 0;
    for (int x = 0; x < picture.width(); ++x)
        for (int y = 0; y < picture.height(); ++y) {
            inner += picture.pixel(x, y) == qRgb(100, 0, 0);
            free += picture.pixel(x, y) == substrate;
        }
    const double closed = eta0 / (2 * pi) * std::log(std::sqrt((inner + free) / inner)) / std::sqrt(2.2);
    qInfo("coax Z0 %.4f ohm, closed form %.4f ohm", l.at("Z0_ohm"), closed);
    QVERIFY(within(l.at("Z0_ohm"), closed, 0.02));
    QVERIFY(l.at("Z0_error_ohm") > 0 && l.at("Z0_error_ohm") < 0.01 * closed);
    QVERIFY(within(l.at("delay_ps_per_m"), std::sqrt(2.2) / c_light * 1e12, 1e-8));
    QVERIFY(within(l.at("L_nH_per_m") * 1e-9 / (l.at("C_pF_per_m") * 1e-12),
                   l.at("Z0_ohm") * l.at("Z0_ohm"), 1e-10));

    // The summary carries the same numbers.
    const QJsonObject json = QJsonDocument::fromJson(read_file(summary)).object();
    const QJsonObject line = json["lines"]["lines"][0].toObject();
    QCOMPARE(line["Z0_ohm"].toDouble(), l.at("Z0_ohm"));
    QCOMPARE(json["lines"]["vacuum_solved"].toBool(), true);
    QCOMPARE(json["lines"]["frequency_Hz"].toDouble(), 3e9);
}

void TestBatchLines::pair_modes_on_the_run_grid_and_refined()
{
    // The pair's four modes; refined K = 2 differs from the run's grid (the strips are
    // their painted rectangles there), and --extrapolate gives orders and error estimates.
    const QString grid_csv = path("pair.csv"), refined_csv = path("pair2.csv"),
                  extrapolated_csv = path("pair3.csv");
    QCOMPARE(run_in_process({pair_, "--size", "native", "--dielectric", "#00C000=4.4",
                             "--line-parameters", grid_csv})
                 .status,
             0);
    QCOMPARE(run_in_process({pair_, "--size", "native", "--dielectric", "#00C000=4.4",
                             "--refine", "2", "--line-parameters", refined_csv})
                 .status,
             0);
    const caught_run extrapolated =
        run_in_process({pair_, "--size", "native", "--dielectric", "#00C000=4.4",
                        "--extrapolate", "--line-parameters", extrapolated_csv});
    QCOMPARE(extrapolated.status, 0);
    for (const QString& file : {grid_csv, refined_csv, extrapolated_csv}) {
        const QByteArray text = read_file(file);
        const auto modes = table(text, "mode");
        QCOMPARE(modes.size(), std::size_t(4));
        const auto lines = table(text, "id");
        QCOMPARE(lines.size(), std::size_t(2));
        // Symmetric: both lines alike; even above Z0 above odd; eps_eff between 1 and 4.4.
        QVERIFY(within(lines.at("1").at("Z0_ohm"), lines.at("2").at("Z0_ohm"), 1e-6));
        QVERIFY(modes.at("even").at("Z_ohm") > lines.at("1").at("Z0_ohm"));
        QVERIFY(lines.at("1").at("Z0_ohm") > modes.at("odd").at("Z_ohm"));
        QVERIFY(within(modes.at("differential").at("Z_ohm"), 2 * modes.at("odd").at("Z_ohm"), 1e-14));
        QVERIFY(within(modes.at("common").at("Z_ohm"), modes.at("even").at("Z_ohm") / 2, 1e-14));
        for (const char* m : {"even", "odd"})
            QVERIFY(modes.at(m).at("eps_eff") > 1 && modes.at(m).at("eps_eff") < 4.4);
    }
    const double grid_z = table(read_file(grid_csv), "id").at("1").at("Z0_ohm");
    const double refined_z = table(read_file(refined_csv), "id").at("1").at("Z0_ohm");
    // A strip a pixel thick is that thick refined, and of no thickness on the run's grid;
    // each of its ends lies half a pixel further out: a lower impedance.
    QVERIFY2(refined_z < grid_z * 0.97, qPrintable(QString("%1 %2").arg(refined_z).arg(grid_z)));
    const auto e = table(read_file(extrapolated_csv), "id").at("1");
    qInfo("pair Z0: run grid %.3f, K=2 %.3f, extrapolated %.3f +- %.3f (orders %.2f, %.2f)",
          grid_z, refined_z, e.at("Z0_ohm"), e.at("Z0_error_ohm"), e.at("C_order"), e.at("C0_order"));
    QVERIFY(e.at("C_order") > 0.5 && e.at("C_order") < 2.5);
    QVERIFY(e.at("Z0_error_ohm") > 0 && e.at("Z0_error_ohm") < 0.05 * e.at("Z0_ohm"));
    QVERIFY(read_file(extrapolated_csv).contains("# extrapolated:"));
}

void TestBatchLines::open_edges_take_the_vacuum_of_the_same_extension()
{
    // A microstrip with open sides and top over the grounded bottom: with eps 1 given to the
    // substrate the vacuum solve (its own extension) runs and must give C0 as the run's
    // extension gives C of the picture without a substrate (the vacuum skipped), and
    // eps_eff 1.
    QImage p(30, 16, QImage::Format_RGB32);
    p.fill(Qt::white);
    for (int x = 11; x < 19; ++x)
        p.setPixel(x, 8, qRgb(100, 0, 0));
    const QString air = path("air.png"); // the same without the substrate's colour
    QVERIFY(p.save(air));
    for (int x = 0; x < 30; ++x)
        for (int y = 9; y < 15; ++y)
            p.setPixel(x, y, substrate);
    const QString picture = path("microstrip.png");
    QVERIFY(p.save(picture));
    const QString edge = QStringLiteral("left=open,top=open,right=open");
    const QString with = path("with.csv"), without = path("without.csv"), real = path("real.csv");
    const QStringList common{picture, "--size", "native", "--solve", "--edge", edge};
    QCOMPARE(run_in_process(common + QStringList{"--dielectric", "#00C000=1", "--line-parameters", with}).status, 0);
    QCOMPARE(run_in_process(QStringList{air} + common.mid(1) + QStringList{"--line-parameters", without}).status, 0);
    QCOMPARE(run_in_process(common + QStringList{"--dielectric", "#00C000=10", "--line-parameters", real}).status, 0);
    const auto a = table(read_file(with), "id").at("1"), b = table(read_file(without), "id").at("1");
    QVERIFY(read_file(without).contains("no dielectric: C0 = C"));
    QVERIFY(!read_file(with).contains("no dielectric"));
    QVERIFY(within(a.at("C0_pF_per_m"), b.at("C0_pF_per_m"), 1e-9));
    QVERIFY(within(a.at("eps_eff"), 1, 1e-9));
    const auto r = table(read_file(real), "id").at("1");
    QVERIFY(within(r.at("C0_pF_per_m"), b.at("C0_pF_per_m"), 1e-9));
    QVERIFY(r.at("eps_eff") > 5.5 && r.at("eps_eff") < 10); // (eps + 1) / 2 and up
}

void TestBatchLines::microstrip_against_hammerstad_jensen_data()
{
    QTest::addColumn<int>("width"); // of the strip, on a substrate 6 pixels thick
    QTest::addColumn<double>("eps");
    for (const int w : {3, 6, 12})
        for (const double eps : {2.2, 4.4, 10.0})
            QTest::addRow("w/h %g, eps %g", w / 6.0, eps) << w << eps;
}

void TestBatchLines::microstrip_against_hammerstad_jensen()
{
    // A strip a pixel thick on a substrate 6 thick, open sides and top, the bottom side the
    // ground plane, refined and extrapolated: within 1 % of the closed form (0.1 % at
    // this size when measured), and the error estimate says so.
    QFETCH(int, width);
    QFETCH(double, eps);
    const int h = 6, W = 14 * h, H = 3 * h;
    QImage p(W, H, QImage::Format_RGB32);
    p.fill(Qt::white);
    for (int x = 0; x < W; ++x)
        for (int y = H - 1 - h; y < H - 1; ++y)
            p.setPixel(x, y, substrate);
    for (int x = W / 2 - width / 2; x < W / 2 - width / 2 + width; ++x)
        p.setPixel(x, H - 2 - h, qRgb(100, 0, 0));
    const QString picture = path(QStringLiteral("strip%1.png").arg(width));
    QVERIFY(p.save(picture));
    const QString csv = path("strip.csv");
    const caught_run run = run_in_process(
        {picture, "--size", "native", "--solve", "--edge", "left=open,top=open,right=open",
         "--dielectric", QStringLiteral("#00C000=%1").arg(eps), "--extrapolate",
         "--line-parameters", csv});
    QCOMPARE(run.status, 0);
    const auto l = table(read_file(csv), "id").at("1");
    const auto [z0, eps_eff] = hammerstad_jensen(double(width) / h, 1.0 / h, eps);
    qInfo("Z0 %.3f ohm (closed form %.3f), eps_eff %.4f (%.4f)", l.at("Z0_ohm"), z0,
          l.at("eps_eff"), eps_eff);
    QVERIFY(within(l.at("Z0_ohm"), z0, 0.01));
    QVERIFY(within(l.at("eps_eff"), eps_eff, 0.01));
    QVERIFY(l.at("Z0_error_ohm") < 0.02 * z0);
}

void TestBatchLines::microstrip_margin_doubled_data()
{
    QTest::addColumn<int>("width"); // of the strip, on a substrate 6 pixels thick
    QTest::addColumn<double>("eps");
    QTest::newRow("w/h 0.5, eps 2.2") << 3 << 2.2;
    QTest::newRow("w/h 1, eps 4.4") << 6 << 4.4;
    QTest::newRow("w/h 2, eps 10") << 12 << 10.0;
}

void TestBatchLines::microstrip_margin_doubled()
{
    // The open sides' far field: a microstrip with 2h of free space beside the strip and h
    // above it, and the same with the margins doubled (the substrate running out of the
    // picture on both), refined and extrapolated, agree to 0.2 % in Z0 and eps_eff. (With
    // the ground plane continued one pixel below its surface beyond the picture and the far
    // field's origin there, Z0 moved 0.23 % at w/h 0.5, eps 2.2.)
    QFETCH(int, width);
    QFETCH(double, eps);
    const int h = 6;
    std::map<int, std::map<QByteArray, double>> by_margin;
    for (const int m : {1, 2}) {
        const int side = 2 * h * m, top = h * m, W = width + 2 * side, H = top + 1 + h + 1;
        QImage p(W, H, QImage::Format_RGB32);
        p.fill(Qt::white);
        for (int x = 0; x < W; ++x)
            for (int y = H - 1 - h; y < H - 1; ++y)
                p.setPixel(x, y, substrate);
        for (int x = side; x < side + width; ++x)
            p.setPixel(x, top, qRgb(100, 0, 0));
        const QString picture = path(QStringLiteral("margin%1.png").arg(m));
        QVERIFY(p.save(picture));
        const QString csv = path("margin.csv");
        const caught_run run = run_in_process(
            {picture, "--size", "native", "--solve", "--edge", "left=open,top=open,right=open",
             "--dielectric", QStringLiteral("#00C000=%1").arg(eps), "--extrapolate",
             "--line-parameters", csv});
        QCOMPARE(run.status, 0);
        by_margin[m] = table(read_file(csv), "id").at("1");
    }
    const auto& a = by_margin[1];
    const auto& b = by_margin[2];
    qInfo("Z0 %.4f -> %.4f ohm (%+.3f %%), eps_eff %.5f -> %.5f (%+.3f %%)", a.at("Z0_ohm"),
          b.at("Z0_ohm"), (b.at("Z0_ohm") / a.at("Z0_ohm") - 1) * 100, a.at("eps_eff"),
          b.at("eps_eff"), (b.at("eps_eff") / a.at("eps_eff") - 1) * 100);
    QVERIFY(within(b.at("Z0_ohm"), a.at("Z0_ohm"), 0.002));
    QVERIFY(within(b.at("eps_eff"), a.at("eps_eff"), 0.002));
    const auto [z0, eps_eff] = hammerstad_jensen(double(width) / h, 1.0 / h, eps);
    QVERIFY(within(b.at("Z0_ohm"), z0, 0.01));
    QVERIFY(within(b.at("eps_eff"), eps_eff, 0.01));
}

void TestBatchLines::refined_floating_conductor_is_the_schur_complement()
{
    // A floating strip (grey) beside the pair, refined: the pair's matrices C and C0 are
    // those of the same picture with the grey strip a third signal, reduced by its Schur
    // complement C_aa - C_af C_ff^-1 C_fa (each of the floating strip's refined cells found
    // from its pixels: a cell left out would ground part of it).
    QImage p = pair_in_a_box();
    for (int x = 31; x < 37; ++x)
        p.setPixel(x, 11, qRgb(128, 128, 128));
    const QString floating = path("floating.png");
    QVERIFY(p.save(floating));
    for (int x = 31; x < 37; ++x)
        p.setPixel(x, 11, qRgb(120, 0, 0));
    const QString third = path("third.png");
    QVERIFY(p.save(third));
    const QString reduced_csv = path("reduced.csv"), full_csv = path("full.csv");
    const QStringList common{"--size", "native", "--solve", "--tolerance", "1e-12", "--dielectric",
                             "#00C000=4.4", "--refine", "2"};
    QCOMPARE(run_in_process(QStringList{floating} + common +
                            QStringList{"--floating", "#808080", "--line-parameters", reduced_csv})
                 .status,
             0);
    QCOMPARE(run_in_process(QStringList{third} + common + QStringList{"--line-parameters", full_csv}).status, 0);
    for (const QByteArray& title : {QByteArray("C in pF/m"), QByteArray("C0 in pF/m")}) {
        const std::vector<double> r = matrix_block(read_file(reduced_csv), title);
        const std::vector<double> f = matrix_block(read_file(full_csv), title);
        QCOMPARE(r.size(), std::size_t(4));
        QCOMPARE(f.size(), std::size_t(9));
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const double schur = f[std::size_t(3 * i + j)] - f[std::size_t(3 * i + 2)] * f[std::size_t(6 + j)] / f[8];
                QVERIFY2(std::fabs(r[std::size_t(2 * i + j)] - schur) <= 1e-7 * f[0],
                         qPrintable(QString("%1 %2 %3: %4 %5").arg(QString(title)).arg(i).arg(j)
                                        .arg(r[std::size_t(2 * i + j)]).arg(schur)));
            }
        // The floating strip, 2 pixels beside the second strip, matters: floating, it takes
        // less of that strip's charge than held at 0 V (C22 20 % lower).
        qInfo("%s: C22 %.5f floating, %.5f grounded", title.constData(), r[3], f[4]);
        QVERIFY(r[3] < f[4] * (1 - 1e-3));
    }
}

void TestBatchLines::refusals_write_nothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    const auto row = [](const char* name, const QStringList& arguments, const char* reason) {
        QTest::newRow(name) << arguments << QString(reason);
    };
    const QStringList d{"--dielectric", "#00C000=2"};
    row("tangent of no dielectric", d + QStringList{"--loss-tangent", "#123456=0.01", "--frequency", "1GHz"},
        "is not a dielectric");
    row("negative tangent", d + QStringList{"--loss-tangent", "#00C000=-0.01", "--frequency", "1GHz"},
        "at least 0");
    row("infinite tangent", d + QStringList{"--loss-tangent", "#00C000=inf", "--frequency", "1GHz"},
        "finite");
    row("tangent without frequency", d + QStringList{"--loss-tangent", "#00C000=0.01"}, "needs --frequency");
    row("frequency without tangent", d + QStringList{"--frequency", "1GHz"}, "needs --loss-tangent");
    row("bad frequency", d + QStringList{"--loss-tangent", "#00C000=0.01", "--frequency", "1 GHZ"},
        "unknown unit");
    row("refine 0", {"--refine", "0"}, "from 1 to 16");
    row("refine 17", {"--refine", "17"}, "from 1 to 16");
    row("tangent with a floating far ring",
        d + QStringList{"--solve", "--edge", "open", "--loss-tangent", "#00C000=0.01", "--frequency", "1GHz"},
        "floating");
}

void TestBatchLines::refusals_write_nothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QTemporaryDir out;
    const QString csv = QDir(out.path()).filePath("lines.csv");
    const caught_run run = run_in_process(QStringList{coax_, "--size", "native", "--line-parameters", csv} + arguments);
    QCOMPARE(run.status, int(exit_usage));
    QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
    QVERIFY(!QFile::exists(csv));

}

void TestBatchLines::refusals_of_the_picture_write_nothing()
{
    // The options of lines need the file of lines; a picture without a signal conductor has
    // no line; a refinement beyond the memory says how much it needs, before any solve.
    QTemporaryDir out;
    const QString csv = QDir(out.path()).filePath("lines.csv");
    const caught_run bare = run_in_process({coax_, "--refine", "2"});
    QCOMPARE(bare.status, int(exit_usage));
    QVERIFY(bare.err.contains("needs --line-parameters"));
    QImage ground(20, 20, QImage::Format_RGB32);
    ground.fill(Qt::white);
    ground.setPixel(10, 10, qRgb(0, 0, 0));
    const QString none = QDir(out.path()).filePath("none.png");
    QVERIFY(ground.save(none));
    const caught_run empty = run_in_process({none, "--size", "native", "--line-parameters", csv});
    QCOMPARE(empty.status, int(exit_usage));
    QVERIFY2(empty.err.contains("no signal conductor"), empty.err.constData());
    QImage wide(3000, 3000, QImage::Format_RGB32);
    wide.fill(Qt::white);
    const QString big = QDir(out.path()).filePath("big.png");
    QVERIFY(wide.save(big));
    const caught_run huge =
        run_in_process({big, "--size", "native", "--refine", "16", "--line-parameters", csv});
    QCOMPARE(huge.status, int(exit_usage));
    QVERIFY2(huge.err.contains("GB") && huge.err.contains("47969 x 47969"), huge.err.constData());
    QVERIFY(!QFile::exists(csv));
}

QTEST_GUILESS_MAIN(TestBatchLines)
#include "test_batch_lines.moc"
