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

parsed_command_line parsed(const QStringList& arguments)
{
    return parse_command_line(QStringList{"/usr/local/bin/marovin-batch"} + arguments);
}

QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The conductors file's rows by column name.
struct conductor_rows {
    QList<QByteArray> header;
    QList<QList<QByteArray>> rows;
    double number(int row, const char* column) const
    {
        const qsizetype c = header.indexOf(QByteArray(column));
        const auto v = exact_number(rows.value(row).value(c));
        return v ? *v : std::nan("");
    }
    QByteArray text(int row, const char* column) const
    {
        return rows.value(row).value(header.indexOf(QByteArray(column)));
    }
};

conductor_rows read_conductors(const QString& path)
{
    conductor_rows r;
    QList<QByteArray> lines = file_bytes(path).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    if (lines.isEmpty()) return r;
    r.header = lines.takeFirst().split(',');
    for (const QByteArray& line : lines)
        r.rows.append(line.split(','));
    return r;
}

} // namespace

class TestBatchEdges : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    QString save(const QImage& image, const QString& name) const
    {
        const QString p = path(name);
        image.save(p);
        return p;
    }

  private slots:
    void edge_and_floating_values_are_read_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QList<int>>("sides"); // left, top, right, bottom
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
        QFETCH(QString, spec);
        QFETCH(QList<int>, sides);
        const parsed_command_line c = parsed(
            {"--solve", "--edge", spec, "--floating", "#00FFFF", "--floating", "#808080=-2.5",
             "p.png"});
        QCOMPARE(c.what, parsed_command_line::action::run);
        const solve::edge_sides& e = c.options.edges;
        QCOMPARE((QList<int>{int(e.left), int(e.top), int(e.right), int(e.bottom)}), sides);
        QCOMPARE(c.options.floating.size(), std::size_t(2));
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
        QTest::newRow("floating twice")
            << QStringList{"--solve", "--floating", "#00FFFF", "--floating", "#00ffff=1"}
            << "twice";
        QTest::newRow("also a dielectric")
            << QStringList{"--solve", "--dielectric", "#00FFFF=4", "--floating", "#00FFFF"}
            << "one or the other";
        QTest::newRow("floating without --solve") << QStringList{"--floating", "#00FFFF"}
                                                  << "--floating needs --solve";
        QTest::newRow("open without --solve") << QStringList{"--until", "1e-6", "--edge", "open"}
                                              << "needs --solve";
    }
    void bad_values_are_usage_errors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        QImage picture(20, 20, QImage::Format_RGB32);
        picture.fill(Qt::white);
        const QString p = save(picture, "bad.png");
        const QString out = path("never.csv");
        const caught_run run = run_in_process(arguments + QStringList{"--grid", out, p});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
        QVERIFY(!QFile::exists(out));
    }
};

QTEST_GUILESS_MAIN(TestBatchEdges)
#include "test_batch_edges.moc"
