// SPDX-License-Identifier: MIT
// marovin-batch with --edge and --floating: the values read, the usage errors (exit 2,
// nothing written), and runs whose files follow the edges: a mirrored half against the
// whole, two wires in open space, a floating sheet between plates, and grounded edges
// that change no byte.
#include "batch/options.hpp"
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

using namespace marovin;
using namespace marovin::testing;
using solve::edge_kind;

namespace {

// Puts a program path in front of the arguments, so that parse_command_line gets them the way a
// real command line gives them, with the test's own arguments starting at the second element.
parsed_command_line parsed(const QStringList& arguments)
{
    return parse_command_line(QStringList{"/usr/local/bin/marovin-batch"} + arguments);
}

QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array rather than failing here, so callers
    // that need bytes must check for emptiness themselves, as grounded_edges_change_no_byte does.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The conductors file's rows by column name.
struct conductor_rows {
    // Column names from the first line, split at every comma with no handling of quotes.
    QList<QByteArray> header;
    QList<QList<QByteArray>> rows;
    // Finds the column by name, then the row. An unknown column (index -1) or a row past the end
    // both give an empty QByteArray through QList::value. Whenever exact_number yields no value,
    // the result is NaN, so any later <= or > check on it fails instead of passing by accident.
    double number(int row, const char* column) const
    {
        const qsizetype c = header.indexOf(QByteArray(column));
        const auto v = exact_number(rows.value(row).value(c));
        return v ? *v : std::nan("");
    }
    // Uses the same lookup as number, so a missing column or row gives an empty array rather than
    // an error.
    QByteArray text(int row, const char* column) const
    {
        return rows.value(row).value(header.indexOf(QByteArray(column)));
    }
};

conductor_rows read_conductors(const QString& path)
{
    conductor_rows r;
    QList<QByteArray> lines = file_bytes(path).split('\n');
    // A file ending in a line feed splits into a last, empty element; dropping it keeps
    // rows.size() equal to the count of real rows, which the row-count checks depend on.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    // An empty or unreadable file returns no header and no rows.
    if (lines.isEmpty()) return r;
    r.header = lines.takeFirst().split(',');
    for (const QByteArray& line : lines)
        r.rows.append(line.split(','));
    return r;
}

} // namespace

class TestBatchEdges : public QObject {
    Q_OBJECT

    scratch_folder folder_;
    QString path(const QString& name) const { return folder_.path(name); }
    QString save(const QImage& image, const QString& name) const { return folder_.save(image, name); }

  private slots:
    // Each expected list is ordered left, top, right, bottom. The "per side" and "one side" rows
    // show that sides a per-side value does not name stay grounded.
    void edge_and_floating_values_are_read_data()
    {
        QTest::addColumn<QString>("edges");
        QTest::addColumn<QList<int>>("sides"); // left, top, right, bottom
        // The enumerators are cast to int because the data column is a QList<int>.
        const int G = int(edge_kind::grounded), O = int(edge_kind::open),
                  M = int(edge_kind::mirror);
        QTest::newRow("open") << "open" << QList<int>{O, O, O, O};
        QTest::newRow("mirror") << "mirror" << QList<int>{M, M, M, M};
        QTest::newRow("grounded") << "grounded" << QList<int>{G, G, G, G};
        QTest::newRow("per side") << "left=mirror,top=open,right=open"
                                  << QList<int>{M, O, O, G};
        QTest::newRow("one side") << "bottom=open" << QList<int>{G, G, G, O};
    }
    void edge_and_floating_values_are_read()
    {
        QFETCH(QString, edges);
        QFETCH(QList<int>, sides);
        // Two --floating values are given: one bare, whose charge is expected to be 0, and one
        // with "=-2.5".
        const parsed_command_line c = parsed(
            {"--solve", "--edge", edges, "--floating", "#00FFFF", "--floating", "#808080=-2.5",
             "p.png"});
        QCOMPARE(c.what, parsed_command_line::action::run);
        const solve::edge_sides& e = c.options.edges;
        QCOMPARE((QList<int>{int(e.left), int(e.top), int(e.right), int(e.bottom)}), sides);
        QCOMPARE(c.options.floating.size(), std::size_t(2));
        // For #00FFFF, R=0, G=255, B=255 gives 0 + 256·255 + 65536·255 = 16776960, which is
        // 0xFFFF00.
        QCOMPARE(c.options.floating[0].colour, 0xFFFF00); // R + 256 G + 65536 B
        QCOMPARE(c.options.floating[0].charge, 0.0);
        QCOMPARE(c.options.floating[1].charge, -2.5);
    }

    // Each refused with exit 2 and its reason, and no file written.
    void bad_values_are_usage_errors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown side") << QStringList{"--solve", "--edge", "up=open"}
                                      << "is not a side";
        QTest::newRow("unknown kind") << QStringList{"--solve", "--edge", "left=periodic"}
                                      << "is not an edge kind";
        QTest::newRow("unknown word") << QStringList{"--solve", "--edge", "shielded"}
                                      << "is not grounded, open, mirror";
        QTest::newRow("side twice") << QStringList{"--solve", "--edge", "left=open,left=mirror"}
                                    << "named twice";
        QTest::newRow("empty part") << QStringList{"--solve", "--edge", "left=open,"}
                                    << "an empty part";
        // Each of "open" and "mirror" is valid alone; only giving --edge a second time is refused.
        QTest::newRow("edge twice") << QStringList{"--solve", "--edge", "open", "--edge", "mirror"}
                                    << "Give --edge once";
        QTest::newRow("white") << QStringList{"--solve", "--floating", "#FFFFFF"} << "white";
        QTest::newRow("pure red") << QStringList{"--solve", "--floating", "#800000"}
                                  << "pure red and pure blue";
        QTest::newRow("pure blue") << QStringList{"--solve", "--floating", "#0000FF=1"}
                                   << "pure red and pure blue";
        QTest::newRow("not a colour") << QStringList{"--solve", "--floating", "cyan"}
                                      << "a colour #RRGGBB";
        QTest::newRow("charge not a number")
            << QStringList{"--solve", "--floating", "#00FFFF=lots"} << "finite number";
        QTest::newRow("charge infinite") << QStringList{"--solve", "--floating", "#00FFFF=inf"}
                                         << "finite number";
        QTest::newRow("charge NaN") << QStringList{"--solve", "--floating", "#00FFFF=nan"}
                                    << "finite number";
        // The two colours differ only in letter case and are still refused as named twice, so hex
        // digits are matched regardless of case.
        QTest::newRow("floating twice")
            << QStringList{"--solve", "--floating", "#00FFFF", "--floating", "#00ffff=1"}
            << "twice";
        // One colour cannot be both a dielectric and a floating conductor.
        QTest::newRow("also a dielectric")
            << QStringList{"--solve", "--dielectric", "#00FFFF=4", "--floating", "#00FFFF"}
            << "one or the other";
        QTest::newRow("floating without --solve") << QStringList{"--floating", "#00FFFF"}
                                                  << "--floating needs --solve";
        // This row pairs --edge open with --until instead of --solve, and the expected reason is
        // only that --solve is missing.
        QTest::newRow("open without --solve") << QStringList{"--until", "1e-6", "--edge", "open"}
                                              << "needs --solve";
    }
    void bad_values_are_usage_errors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        // A plain white picture is enough here, because every row must be refused for its
        // arguments alone.
        QImage picture(20, 20, QImage::Format_RGB32);
        picture.fill(Qt::white);
        const QString p = save(picture, "bad.png");
        const QString out = path("never.csv");
        const caught_run run = run_in_process(arguments + QStringList{"--grid", out, p});
        QCOMPARE(run.status, 2);
        // The captured error text is used as the failure message, so a mismatch shows what the
        // program actually said.
        QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
        QVERIFY(!QFile::exists(out));
    }

    // Without --edge, and with --edge grounded, the files are the same bytes.
    void grounded_edges_change_no_byte()
    {
        const QString p = path("opposite.png");
        QFile::copy(QStringLiteral(MAROVIN_SOURCE_DIR "/data/examples/opposite_electrodes.png"), p);
        QByteArray files[2];
        // The first entry is an empty list, meaning a run with no --edge at all.
        const QStringList edge[2] = {{}, {"--edge", "grounded"}};
        for (int k = 0; k < 2; ++k) {
            const QString c = path(QString("plain%1.csv").arg(k));
            const QString m = path(QString("matrix%1.csv").arg(k));
            // Both runs use the same seed and the same arguments, so any difference in bytes can
            // only come from --edge grounded.
            const caught_run run = run_in_process(
                edge[k] + QStringList{"--solve", "--seed", "3", "--conductors", c,
                                      "--capacitance", m, "--grid", path("grid.csv"), p});
            QCOMPARE(run.status, 0);
            // grid.csv is shared by both runs but read right after each one, before the next run
            // overwrites it.
            files[k] = file_bytes(c) + file_bytes(m) + file_bytes(path("grid.csv"));
        }
        // Two empty results would also compare equal, so this check makes sure the runs actually
        // wrote files.
        QVERIFY(!files[0].isEmpty());
        QCOMPARE(files[0], files[1]);
    }

    // A symmetric picture and its left half with a mirror on the right: the same potentials
    // in the grid file, and the disc the plane cuts reported with half the whole's charge.
    void mirrored_half_matches_the_whole()
    {
        // At width 60 the red disc is centred at x=29.5, midway between columns 29 and 30, and the
        // blue discs at x=12 and x=47 mirror each other (47 = 59 − 12). At width 30 the right edge
        // cuts the red disc in half and only the blue disc at x=12 remains.
        auto draw = [](int w) {
            QImage picture(w, 40, QImage::Format_RGB32);
            picture.fill(Qt::white);
            for (int x = 0; x < w; ++x)
                for (int y = 0; y < 40; ++y) {
                    if (std::hypot(x - 29.5, y - 15) <= 6) picture.setPixel(x, y, qRgb(200, 0, 0));
                    if (std::hypot(x - 12, y - 28) <= 4 || std::hypot(x - 47, y - 28) <= 4)
                        picture.setPixel(x, y, qRgb(0, 0, 120));
                }
            return picture;
        };
        const QString whole = save(draw(60), "whole.png"), half = save(draw(30), "half.png");
        // The tight tolerance is needed so that the comparisons below can hold at 1e-8 and 1e-9.
        // The grid lookup further down assumes one cell per pixel, with 40 cells per column.
        const QStringList common{"--solve", "--size", "native", "--tolerance", "1e-13"};
        QCOMPARE(run_in_process(common + QStringList{"--conductors", path("cw.csv"), "--grid",
                                                     path("gw.csv"), whole})
                     .status,
                 0);
        const caught_run h = run_in_process(
            common + QStringList{"--edge", "right=mirror", "--conductors", path("ch.csv"),
                                 "--grid", path("gh.csv"), half});
        QCOMPARE(h.status, 0);
        // The run's standard output names the kind chosen for each side.
        QVERIFY(h.out.contains("edges: left grounded, top grounded, right mirror"));
        const conductor_rows cw = read_conductors(path("cw.csv")),
                             ch = read_conductors(path("ch.csv"));
        // Whole: ground, the red disc (cut by the plane), the two blue discs; half: ground,
        // red, one blue.
        QCOMPARE(cw.rows.size(), 4);
        QCOMPARE(ch.rows.size(), 3);
        // Row 1 is the blue disc, a conductor held at a fixed potential.
        QCOMPARE(ch.text(1, "kind"), QByteArray("fixed"));
        // In scan order: the left blue disc (1), the red one the plane cuts (2).
        const double red_whole = cw.number(2, "charge_eps0_V"), red_half = ch.number(2, "charge_eps0_V");
        QVERIFY(red_whole > 0);
        // The half holds half of the red disc, with the mirror standing in for the other half, so
        // twice its charge must match the whole's charge to within 1e-8 of it.
        QVERIFY2(std::abs(2 * red_half - red_whole) <= 1e-8 * red_whole,
                 qPrintable(QString("%1 %2").arg(red_half).arg(red_whole)));
        // The left blue disc is not cut by the plane, so its charge must be the same in both runs.
        QVERIFY(std::abs(ch.number(1, "charge_eps0_V") - cw.number(1, "charge_eps0_V")) <=
                1e-8 * red_whole);
        // The grid files' potentials (column 3) of the half's cells.
        const QList<QByteArray> gw = file_bytes(path("gw.csv")).split('\n'),
                                gh = file_bytes(path("gh.csv")).split('\n');
        double worst = 0;
        int compared = 0;
        for (const QByteArray& line : gh) {
            const QList<QByteArray> f = line.split(',');
            const auto x = exact_number(f.value(0)), y = exact_number(f.value(1)),
                       v = exact_number(f.value(2));
            // Skips the header and the empty text after the last line feed.
            if (!x || !y || !v) continue;
            const QList<QByteArray> w = gw.value(1 + int(*x) * 40 + int(*y)).split(',');
            QCOMPARE(w.value(0), f.value(0));
            QCOMPARE(w.value(1), f.value(1));
            worst = std::max(worst, std::abs(*exact_number(w.value(2)) - *v));
            ++compared;
        }
        // Every one of the half's 30 × 40 = 1200 cells was found and compared.
        QCOMPARE(compared, 30 * 40);
        // The tolerance is scaled by 200, the largest colour value in the picture.
        QVERIFY2(worst <= 1e-9 * 200, qPrintable(QString::number(worst)));
    }

    // Two wires in open space: the far ring in the conductors file, the charges summing to 0,
    // the potential far away in both summaries, and a capacitance matrix whose rows sum to 0.
    void two_wires_in_open_space()
    {
        const QString p = path("wires.png");
        QFile::copy(QStringLiteral(MAROVIN_SOURCE_DIR "/data/examples/opposite_electrodes.png"), p);
        const caught_run run = run_in_process({"--solve", "--edge", "open", "--conductors",
                                               path("c.csv"), "--capacitance", path("m.csv"),
                                               "--summary", "-", "--seed", "1", p});
        QCOMPARE(run.status, 0);
        const QJsonObject summary = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(summary["edges"].toObject()["left"].toString(), QString("open"));
        // The potential far away must lie within 5% of 255.
        QVERIFY(std::abs(summary["far_potential"].toDouble()) < 0.05 * 255);
        QVERIFY(summary["cells_added"].toDouble() > 0);
        QVERIFY(summary["charge_checks"].toObject()["failures"].toArray().isEmpty());
        const conductor_rows c = read_conductors(path("c.csv"));
        double total = 0;
        // The sum includes every row, the ground and far rows among them.
        for (int r = 0; r < c.rows.size(); ++r)
            total += c.number(r, "charge_eps0_V");
        // The tolerance is relative to row 1's charge.
        QVERIFY(std::abs(total) <= 1e-8 * c.number(1, "charge_eps0_V"));
        // The far ring is always listed last.
        QCOMPARE(c.text(c.rows.size() - 1, "kind"), QByteArray("far"));
        QVERIFY(std::abs(c.number(c.rows.size() - 1, "charge_eps0_V")) <=
                1e-8 * c.number(1, "charge_eps0_V"));
        // The first block's row 1: C11, C12.
        QList<QByteArray> row1;
        // Only the first line starting with "1," is taken, which is row 1 of the first block.
        for (const QByteArray& line : file_bytes(path("m.csv")).split('\n'))
            if (line.startsWith("1,") && row1.isEmpty()) row1 = line.split(',');
        const double c11 = exact_number(row1.value(1)).value_or(0),
                     c12 = exact_number(row1.value(2)).value_or(0);
        QVERIFY(c11 > 0);
        // With the row's entries summing to 0, C12 ≈ −C11.
        QVERIFY(std::abs(c11 + c12) <= 1e-8 * c11);
        QVERIFY(file_bytes(path("m.csv")).contains("present and uncharged"));
        QVERIFY(!run.err.contains("warning"));
    }

    // A floating sheet midway between plates at +V and -V takes 0; with a charge it moves,
    // and the conductors file lists it as floating with its potential; a floating colour that
    // does not occur is a warning.
    void floating_sheet_between_plates()
    {
        // The sheet at x=30 lies midway between the plates at x=10 and x=50, 20 columns from each.
        // Its colour qRgb(0, 200, 200) is #00C8C8, since 200 is 0xC8.
        QImage picture(61, 40, QImage::Format_RGB32);
        picture.fill(Qt::white);
        for (int y = 5; y < 35; ++y) {
            picture.setPixel(10, y, qRgb(200, 0, 0));
            picture.setPixel(50, y, qRgb(0, 0, 200));
            picture.setPixel(30, y, qRgb(0, 200, 200));
        }
        const QString p = save(picture, "sheet.png");
        // Two passes are made, with charge 0 and then 50; f.csv is overwritten in each.
        for (const QString& charge : {QString("0"), QString("50")}) {
            const caught_run run = run_in_process(
                {"--solve", "--size", "native", "--floating", "#00C8C8=" + charge, "--floating",
                 "#123456", "--conductors", path("f.csv"), p});
            QCOMPARE(run.status, 0);
            QVERIFY(run.err.contains("the floating colour #123456 does not occur"));
            const conductor_rows c = read_conductors(path("f.csv"));
            // The floating conductor is expected to be the last row.
            const int last = int(c.rows.size()) - 1;
            QCOMPARE(c.text(last, "kind"), QByteArray("floating"));
            const double v = c.number(last, "potential");
            QVERIFY(run.out.contains("floating conductor"));
            // The reported charge must equal the charge given on the command line, to within 1e-8
            // × 200.
            QVERIFY(std::abs(c.number(last, "charge_eps0_V") - charge.toDouble()) <= 1e-8 * 200);
            // With no charge, the symmetric plates leave the sheet at about 0; a charge of 50
            // raises its potential above 1.
            if (charge == "0")
                QVERIFY2(std::abs(v) <= 1e-9 * 200, qPrintable(QString::number(v)));
            else
                QVERIFY(v > 1);
        }
    }

    // Open space with every conductor at one potential: no field, said so, and every cell
    // at that potential.
    void one_potential_in_open_space_has_no_field()
    {
        QImage picture(30, 30, QImage::Format_RGB32);
        picture.fill(Qt::white);
        // Two bars of the same colour, at x 5–9 and x 20–24 and y 5–24; the comma operator sets
        // the pixel in both bars in one statement.
        for (int x = 5; x < 10; ++x)
            for (int y = 5; y < 25; ++y)
                picture.setPixel(x, y, qRgb(100, 0, 0)), picture.setPixel(x + 15, y, qRgb(100, 0, 0));
        const QString p = save(picture, "one.png");
        const caught_run run = run_in_process(
            {"--solve", "--size", "native", "--edge", "open", "--grid", path("one.csv"), p});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.contains("there is no field"), run.err.constData());
        double worst = 0;
        // mid(1) skips the header; lines whose third field is not a number are ignored.
        for (const QByteArray& line : file_bytes(path("one.csv")).split('\n').mid(1))
            if (const auto v = exact_number(line.split(',').value(2))) worst = std::max(worst, std::abs(*v - 100));
        // Every cell must be within 1e-9 × 100 of 100, the one potential all the conductors share.
        QVERIFY(worst <= 1e-9 * 100);
    }
};

// Runs the slots without a GUI application; each slot ending in _data supplies the rows for the
// slot of the same name without that suffix.
QTEST_GUILESS_MAIN(TestBatchEdges)
#include "test_batch_edges.moc"
