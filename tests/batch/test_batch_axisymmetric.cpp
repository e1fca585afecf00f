// SPDX-License-Identifier: MIT
// marovin-batch --axisymmetric: the usage errors (exit 2, nothing written), an isolated sphere
// drawn on the axis whose files give its capacitance in eps0 m and pF, its charge in coulombs
// and the field as E_r, E_z, sweeps to --until in open space (the far ring held at 0), and
// the capacitance matrix of --refine and --extrapolate.
#include "batch_fixtures.hpp"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <numbers>

using namespace marovin;
using namespace marovin::testing;

namespace {

QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of a CSV file split at commas, `#` lines left out.
QList<QList<QByteArray>> csv_rows(const QString& path)
{
    QList<QList<QByteArray>> rows;
    for (const QByteArray& line : file_bytes(path).split('\n'))
        if (!line.isEmpty() && !line.startsWith('#')) rows.append(line.split(','));
    return rows;
}

double number_at(const QList<QByteArray>& row, const QList<QByteArray>& header, const char* column)
{
    return exact_number(row.value(header.indexOf(QByteArray(column)))).value_or(std::nan(""));
}

// A sphere of radius `a` cells at +255 on the axis (the picture's left edge), centred at
// half the height.
QImage sphere_picture(int width, int height, int a)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            if (std::hypot(x + 0.5, y + 0.5 - height / 2.0) <= a)
                picture.setPixel(x, y, qRgb(255, 0, 0));
    return picture;
}

} // namespace

class TestBatchAxisymmetric : public QObject {
    Q_OBJECT

    scratch_folder folder_;
    QString path(const QString& name) const { return folder_.path(name); }

  private slots:
    void usage_errors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("export") << QStringList{"--export", path("e.txt")} << "--export is made for";
        QTest::newRow("line parameters")
            << QStringList{"--line-parameters", path("l.csv")} << "per metre of its length";
        QTest::newRow("cross-section plot")
            << QStringList{"--cross-section-plot", path("p.png")} << "--cross-section-plot is made";
        QTest::newRow("mirror on the axis") << QStringList{"--edge", "left=mirror"}
                                            << "names the left side (left=mirror)";
        QTest::newRow("open axis among others")
            << QStringList{"--edge", "top=open,left=open", "--solve"} << "makes the axis";
        QTest::newRow("grounded axis") << QStringList{"--edge", "left=grounded"}
                                       << "makes the axis";
        QTest::newRow("refine 0") << QStringList{"--refine", "0", "--solve"}
                                  << "Bad value \"0\" for --refine: a whole number from 1 to 16.";
        QTest::newRow("refine beyond 16") << QStringList{"--refine", "17"} << "from 1 to 16";
        QTest::newRow("loss tangent")
            << QStringList{"--dielectric", "#00FF00=2", "--loss-tangent", "#00FF00=0.01",
                           "--frequency", "1e9"}
            << "--loss-tangent needs --line-parameters.";
    }
    void usage_errors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        const QString p = folder_.save(sphere_picture(20, 40, 8), "bad.png");
        const QString out = path("never.csv");
        const caught_run run =
            run_in_process(arguments + QStringList{"--axisymmetric", "--grid", out, p});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
        QVERIFY(!QFile::exists(out));
        QVERIFY(!QFile::exists(path("e.txt")) && !QFile::exists(path("p.png")));
    }

    // A sphere of 45 cells of 1 cm in open space: C = 4 pi eps0 0.45 m (50.07 pF, within 1 %),
    // its charge C x 255 V in coulombs, the field pointing away from it (E_r > 0 beside it,
    // E_z < 0 above it, z running downwards), the geometry in the summary.
    void isolated_sphere_files()
    {
        const int a = 45, w = 60, h = 121;
        const QString p = folder_.save(sphere_picture(w, h, a), "sphere.png");
        const caught_run run = run_in_process(
            {"--axisymmetric", "--solve", "--size", "native", "--edge", "open", "--cell-size",
             "1cm", "--capacitance", path("m.csv"), "--conductors", path("c.csv"), "--grid",
             path("g.csv"), "--field-lines", path("lines.png"), "--summary", "-", "--seed", "2",
             p});
        QCOMPARE(run.status, 0);
        QVERIFY2(!run.err.contains("warning"), run.err.constData());
        const double exact_m = 4 * std::numbers::pi * 0.45; // C / eps0 in m
        const double exact_pf = exact_m * 8.8541878128;

        const QList<QList<QByteArray>> m = csv_rows(path("m.csv"));
        // Two blocks, each a header row and row 1: eps0 m, then pF.
        QCOMPARE(m.size(), 4);
        const double c_m = exact_number(m[1].value(1)).value_or(0);
        const double c_pf = exact_number(m[3].value(1)).value_or(0);
        QVERIFY2(std::abs(c_m / exact_m - 1) < 0.01, qPrintable(QString::number(c_m)));
        QVERIFY(std::abs(c_pf / (c_m * 8.8541878128) - 1) < 1e-12);
        QVERIFY(std::abs(c_pf / exact_pf - 1) < 0.01);
        QVERIFY(file_bytes(path("m.csv")).contains("# capacitance in pF\n"));

        const QList<QList<QByteArray>> c = csv_rows(path("c.csv"));
        QVERIFY(c.front().contains("charge_C") && c.front().contains("charge_eps0_V_m"));
        QCOMPARE(c.size(), 3); // the header, the ground, the sphere
        const double q = number_at(c[2], c.front(), "charge_C");
        QVERIFY2(std::abs(q / (c_pf * 1e-12 * 255) - 1) < 1e-6, qPrintable(QString::number(q)));
        QVERIFY(std::abs(number_at(c[2], c.front(), "charge_eps0_V_m") / (c_m * 255) - 1) < 1e-6);

        const QList<QList<QByteArray>> g = csv_rows(path("g.csv"));
        QCOMPARE(g.front().mid(0, 6), (QList<QByteArray>{"x", "y", "potential", "field_strength",
                                                          "er", "ez"}));
        QVERIFY(g.front().contains("er_V_per_m") && g.front().contains("ez_V_per_m"));
        const auto cell = [&](int x, int y) { return g.value(1 + x * h + y); };
        const QList<QByteArray> beside = cell(a + 5, h / 2), above = cell(1, h / 2 - a - 5);
        QVERIFY(number_at(beside, g.front(), "er") > 0);
        QVERIFY(std::abs(number_at(beside, g.front(), "ez")) <
                0.05 * number_at(beside, g.front(), "er"));
        QVERIFY(number_at(above, g.front(), "ez") < 0);

        const QJsonObject summary = QJsonDocument::fromJson(run.out).object();
        const QJsonObject geometry = summary["geometry"].toObject();
        QCOMPARE(geometry["kind"].toString(), QString("axisymmetric"));
        QCOMPARE(geometry["axis"].toString(), QString("the left face of column 0"));
        QCOMPARE(geometry["length_unit_m"].toDouble(), 0.01);
        QCOMPARE(summary["edges"].toObject()["left"].toString(), QString("axis"));
        QCOMPARE(summary["far_potential"].toDouble(), 0.0);
        const QJsonObject sphere = summary["conductors"].toArray()[1].toObject();
        QCOMPARE(sphere["self_capacitance_pF"].toDouble(), c_pf);
        QVERIFY(sphere.contains("charge_C") && !sphere.contains("charge_C_per_m"));
        QVERIFY(summary["charge_checks"].toObject()["failures"].toArray().isEmpty());
        QVERIFY(!QImage(path("lines.png")).isNull());
    }

    // --refine K and --extrapolate with --axisymmetric: the capacitance matrix from the
    // picture refined (physics/refine.hpp), the file's # lines and the summary saying so.
    // Concentric spheres of 10 and 20 cells painted at the radii (C / eps0 = 4 pi ab / (b - a)
    // = 80 pi m with cells of 1 m, the outer one a grounded shell) come closer to the closed
    // form than on the run's grid, whose surfaces lie 0.3 to 0.45 cells inside the painted
    // ones (-8 % at this size, +1.9 % refined twice); a second conductor, a ring outside the
    // shell, keeps its place in the matrix (row and column 2).
    void refined_capacitance_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("note");
        QTest::newRow("refine 2") << QStringList{"--refine", "2"}
                                  << QByteArray("K = 2 (67 x 101 cells)");
        QTest::newRow("extrapolate")
            << QStringList{"--extrapolate"} << QByteArray("# extrapolated: each entry from K, 2K, 4K");
    }
    void refined_capacitance()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, note);
        const int a = 10, b = 20, w = 34, h = 52;
        QImage picture(w, h, QImage::Format_RGB32);
        picture.fill(Qt::white);
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) {
                const double r = std::hypot(x + 0.5, y + 0.5 - h / 2.0);
                if (r <= a) picture.setPixel(x, y, qRgb(255, 0, 0));
                if (r >= b && r < b + 3) picture.setPixel(x, y, qRgb(0, 0, 0));
            }
        for (int x = 28; x < 31; ++x)
            for (int y = 24; y < 28; ++y)
                picture.setPixel(x, y, qRgb(0, 0, 255)); // a ring outside the shell, at -255
        const QString p = folder_.save(picture, "spheres.png");
        const QStringList common{"--axisymmetric", "--solve", "--size", "native", "--seed", "3", p};
        const caught_run plain = run_in_process(common + QStringList{"--capacitance", path("plain.csv")});
        const caught_run refined = run_in_process(
            common + arguments + QStringList{"--capacitance", path("refined.csv"), "--summary", "-"});
        QCOMPARE(plain.status, 0);
        QCOMPARE(refined.status, 0);
        QVERIFY2(!refined.err.contains("warning"), refined.err.constData());
        const QList<QList<QByteArray>> m0 = csv_rows(path("plain.csv")), m = csv_rows(path("refined.csv"));
        QCOMPARE(m.size(), 6); // two blocks of a header and two rows
        const auto entry = [](const QList<QList<QByteArray>>& rows, int i, int j) {
            return exact_number(rows[i].value(j)).value_or(std::nan(""));
        };
        const double exact = 4 * std::numbers::pi * a * b / (b - a);
        const double before = entry(m0, 1, 1) / exact - 1, after = entry(m, 1, 1) / exact - 1;
        QVERIFY2(std::abs(after) < std::abs(before) && std::abs(after) < 0.03,
                 qPrintable(QString("%1 before, %2 refined").arg(before).arg(after)));
        // The ring, close to the grounded sides, has over three times the inner sphere's
        // capacitance on either grid (826 and 1179 against 231 and 265): it stays in row 2.
        QVERIFY2(entry(m, 2, 2) > 2 * entry(m, 1, 1) && entry(m0, 2, 2) > 2 * entry(m0, 1, 1),
                 qPrintable(QString("%1 against %2").arg(entry(m, 2, 2)).arg(entry(m0, 2, 2))));
        QCOMPARE(entry(m, 1, 2), entry(m, 2, 1));
        const QByteArray text = file_bytes(path("refined.csv"));
        QVERIFY2(text.contains("# grid: every pixel a full square of K x K cells") &&
                     text.contains(note) && text.contains("# checks: all hold"),
                 text.constData());
        const QJsonObject summary = QJsonDocument::fromJson(refined.out).object();
        QVERIFY(!summary["capacitance_grid"].toArray().isEmpty());
        QCOMPARE(summary["conductors"].toArray()[1].toObject()["self_capacitance_eps0_m"].toDouble(),
                 entry(m, 1, 1));
    }

    // Sweeps need no --solve in open space here (the far ring is held at 0, so the bound of
    // --until holds), and stop within the bound of the solved potentials; so they do with
    // grounded sides, whose faces the grid holds by column.
    void sweeps_until_the_bound_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::newRow("open space") << "open";
        QTest::newRow("grounded sides") << "grounded";
    }
    void sweeps_until_the_bound()
    {
        QFETCH(QString, edge);
        const int w = 16, h = 33;
        const QString p = folder_.save(sphere_picture(w, h, 8), "small.png");
        const QStringList common{"--axisymmetric", "--size", "native", "--edge", edge, "--seed",
                                 "4"};
        const caught_run swept = run_in_process(
            common + QStringList{"--until", "1e-7", "--max-cycles", "400000", "--grid",
                                 path("swept.csv"), p});
        QCOMPARE(swept.status, 0);
        QVERIFY(swept.out.contains("geometry: axisymmetric, the axis at the left face of column 0"));
        QVERIFY(swept.out.contains(
            QString("edges: left axis, top %1, right %1, bottom %1").arg(edge).toUtf8()));
        if (edge == "open")
            QCOMPARE(summary_value(swept.out, "potential far away"),
                     QByteArray("0 (the potential at infinity)"));
        const caught_run solved = run_in_process(
            common + QStringList{"--solve", "--grid", path("solved.csv"), p});
        QCOMPARE(solved.status, 0);
        const QList<QList<QByteArray>> a = csv_rows(path("swept.csv")), b = csv_rows(path("solved.csv"));
        QCOMPARE(a.size(), b.size());
        double worst = 0;
        for (int r = 1; r < a.size(); ++r)
            worst = std::max(worst, std::abs(exact_number(a[r].value(2)).value_or(1e9) -
                                             exact_number(b[r].value(2)).value_or(0)));
        QVERIFY2(worst <= 1.1e-7, qPrintable(QString::number(worst)));
    }
};

QTEST_GUILESS_MAIN(TestBatchAxisymmetric)
#include "test_batch_axisymmetric.moc"
