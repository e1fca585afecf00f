// SPDX-License-Identifier: MIT
#include "display/cross_section.hpp"
#include "files/locations.hpp"
#include "file_helpers.hpp"
#include "gradient/gradients.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <map>
#include <memory>
#include <span>
#include <string>

using namespace marovin;
using namespace marovin::testing;

namespace {

// Colours pack red in the low byte, green in the next and blue in the third; grey sets all three
// channels to 100.
constexpr colour_value grey = 100 + 256 * 100 + 65536 * 100;
constexpr colour_value red = 255, blue = 255 * 65536;

// First pixel of a two-pixel dot centred at pixel position d (the surface's dot rule).
int dot_first(double d) { return int(std::floor(d - 0.5)); }

// The grid is indexed by column first, so this is the plotted column, indexed by row, with one
// potential per row.
std::span<double> column_of(grids& g) { return g.voltage_grid[cross_section_column]; }

// The export of a column that is 0 except for the given offsets, whose texts are given.
std::string expected_export(const std::map<int, std::string>& texts)
{
    // Each of the 41 lines is the offset, a tab, the text (or "0" when the map has no entry) and
    // CR LF, the last line included.
    std::string out;
    for (int i = 0; i <= 40; ++i) {
        const auto it = texts.find(i);
        out += std::to_string(i) + '\t' + (it == texts.end() ? "0" : it->second) + "\r\n";
    }
    return out;
}

// A grid with a few chosen potentials in the exported stretch and beside it.
std::unique_ptr<grids> known_grid()
{
    // Offset i in the export is row 120 - i: row 120 is offset 0, row 110 offset 10, row 100
    // offset 20 and row 80 offset 40.
    auto g = std::make_unique<grids>();
    const std::span<double> column = column_of(*g);
    column[120] = -0.5;
    // Tiny and huge values come out in exponent form with an upper-case E and a signed exponent:
    // 1E-17 here, 1E+20 for row 110.
    column[119] = 1e-17;
    column[118] = 0.1 + 0.2; // 0.30000000000000004: 15 digits give 0.3
    // Rounded to 15 significant digits, this gives -0.333333333333333.
    column[117] = -1.0 / 3;
    column[110] = 1e20;
    column[100] = 255;
    column[81] = 12.25;
    column[80] = -255;
    // Just outside the stretch and beside it: not exported.
    column[121] = 99;
    // Row 79 lies one past the stretch's lower end, as row 121 lies past its upper end.
    column[79] = 99;
    // The neighbouring columns hold 99 in row 100, which would show up at offset 20 if they were
    // read instead of the plotted column.
    g->voltage_grid[cross_section_column - 1][100] = 99;
    g->voltage_grid[cross_section_column + 1][100] = 99;
    return g;
}

// Its export, byte for byte.
const std::string known_export = expected_export({{0, "-0.5"},
                                                  {1, "1E-17"},
                                                  {2, "0.3"},
                                                  {3, "-0.333333333333333"},
                                                  {10, "1E+20"},
                                                  {20, "255"},
                                                  {39, "12.25"},
                                                  {40, "-255"}});

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name without that suffix,
// and QTest runs that slot once per row.
class TestCrossSection : public QObject {
    Q_OBJECT
  private slots:
    void dots_sit_at_their_potential_data();
    void dots_sit_at_their_potential();
    void markers_run_the_full_height_data();
    void markers_run_the_full_height();
    void redrawing_erases_the_old_plot();

    void untouched_grid_exports_zeros();
    void exports_rows_120_to_80_exactly();
    void export_replaces_the_file();
    void export_ignores_a_decimal_comma_locale();
    void failed_export_reports_and_keeps_old_file_data();
    void failed_export_reports_and_keeps_old_file();
    void full_disk_keeps_the_previous_file();
    void export_path_is_in_the_home_folder();
    void other_sizes_have_no_cross_section_data();
    void other_sizes_have_no_cross_section();
};

// The colours follow the potential: 255 red, 127.5 yellow, 0 green, -127.5 cyan and -255 blue.
// Other values go through spectrum_gradient at (v + 255) / 510, for example (-200.25 + 255) / 510
// = 54.75 / 510.
void TestCrossSection::dots_sit_at_their_potential_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<double>("potential");
    QTest::addColumn<colour_value>("colour");
    // The dot's top-left pixel; parts off the picture are clipped.
    QTest::addColumn<int>("first_x");
    QTest::addColumn<int>("first_y");
    QTest::newRow("electrode 255 at row 100: red at the top edge")
        << 100 << 255.0 << red << 107 << -1;
    QTest::newRow("-255 at row 0: blue at the bottom-left corner")
        << 0 << -255.0 << blue << -1 << 110;
    QTest::newRow("0 at the last row: green at the right edge")
        << 199 << 0.0 << colour_value(255 * 256) << 213 << 55;
    QTest::newRow("127.5: yellow") << 50 << 127.5 << colour_value(255 + 255 * 256) << 53 << 27;
    QTest::newRow("-127.5: cyan") << 150 << -127.5 << colour_value(255 * 256 + 255 * 65536) << 160
                                  << 82;
    QTest::newRow("fraction: spectrum colour")
        << 30 << -200.25 << spectrum_gradient((-200.25 + 255) / 510) << 31 << 98;
}

void TestCrossSection::dots_sit_at_their_potential()
{
    QFETCH(int, y);
    QFETCH(double, potential);
    QFETCH(colour_value, colour);
    QFETCH(int, first_x);
    QFETCH(int, first_y);
    // The grid is heap-allocated, here and in the other tests.
    auto g = std::make_unique<grids>();
    column_of(*g)[y] = potential;
    // Cells off the plotted column must not show.
    g->voltage_grid[cross_section_column - 1][y] = 255;
    g->voltage_grid[cross_section_column + 1][y] = -255;
    surface plot = make_plot();
    draw_cross_section(*g, plot);

    // The plot's scale puts the cell there, as the surface's dot rule covers it.
    const int x0 = first_x, y0 = first_y;
    // device_x maps a row index to a horizontal position and device_y maps a potential to a
    // vertical one. dot_first turns each into the first pixel of the dot.
    QCOMPARE(dot_first(device_x(plot, y)), x0);
    QCOMPARE(dot_first(device_y(plot, potential)), y0);
    int painted = 0;
    for (int px = x0; px <= x0 + 1; ++px) {
        for (int py = y0; py <= y0 + 1; ++py) {
            // Clipped parts of the dot are skipped, and painted counts the visible ones. Each row
            // has at least one, so the final check fails only if nothing was drawn.
            if (px < 0 || py < 0 || px >= plot_width || py >= plot_height) continue;
            QCOMPARE(get_pixel(plot, px, py), colour);
            ++painted;
        }
        // A two-pixel dot: the rows just above and below stay unpainted.
        if (y0 - 1 >= 0) QVERIFY(get_pixel(plot, px, y0 - 1) != colour);
        if (y0 + 2 < plot_height) QVERIFY(get_pixel(plot, px, y0 + 2) != colour);
    }
    QVERIFY(painted > 0);
}

void TestCrossSection::markers_run_the_full_height_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("first_column");
    // 80 lies at device x 86: the two-pixel line covers columns 85..86.
    QTest::newRow("80") << 80 << 85;
    QTest::newRow("110") << 110 << 117;
    QTest::newRow("120") << 120 << 128;
}

void TestCrossSection::markers_run_the_full_height()
{
    QFETCH(int, position);
    QFETCH(int, first_column);
    auto g = std::make_unique<grids>();
    // Every dot on the bottom row, out of the markers' way above it.
    std::ranges::fill(column_of(*g), -255);
    surface plot = make_plot();
    draw_cross_section(*g, plot);

    QCOMPARE(dot_first(device_x(plot, position)), first_column);
    // Black on both sides and grey in the two columns between prove the marker is two pixels wide,
    // grey and unbroken up to the last row.
    for (int row = 0; row < plot_height - 1; ++row) {
        QCOMPARE(get_pixel(plot, first_column - 1, row), black);
        QCOMPARE(get_pixel(plot, first_column, row), grey);
        QCOMPARE(get_pixel(plot, first_column + 1, row), grey);
        QCOMPARE(get_pixel(plot, first_column + 2, row), black);
    }
    // On the bottom row the blue dot for that same row index shows in the marker's column.
    QCOMPARE(get_pixel(plot, first_column, plot_height - 1), blue);
}

void TestCrossSection::redrawing_erases_the_old_plot()
{
    auto g = std::make_unique<grids>();
    column_of(*g)[100] = 255;
    surface plot = make_plot();
    // The white pixel lies away from any dot. Seeing it black afterwards shows that drawing clears
    // the whole surface first.
    set_pixel(plot, 3, 3, white); // drawing left from elsewhere
    draw_cross_section(*g, plot);
    QCOMPARE(get_pixel(plot, 107, 0), red);
    QCOMPARE(get_pixel(plot, 3, 3), black);

    // At 0 the dot moves down to first_y 55. Both pixels of the old red dot in row 0 must then be
    // black again.
    column_of(*g)[100] = 0;
    draw_cross_section(*g, plot);
    QCOMPARE(get_pixel(plot, 107, 0), black);
    QCOMPARE(get_pixel(plot, 108, 0), black);
    QCOMPARE(get_pixel(plot, 107, 55), colour_value(255 * 256));
}

void TestCrossSection::untouched_grid_exports_zeros()
{
    auto g = std::make_unique<grids>();
    // cross_section_text returns an optional value, and value() expects one here because the
    // default grid has a cross-section.
    const QStringList lines = QString::fromStdString(cross_section_text(*g).value()).split("\r\n");
    // Splitting at every CR LF leaves an empty piece after the final one, so 41 lines give 42
    // pieces.
    QCOMPARE(lines.size(), 42); // 41 lines, each ended by CR LF
    QVERIFY(lines.last().isEmpty());
    for (int i = 0; i <= 40; ++i)
        QCOMPARE(lines[i], QString::number(i) + "\t0");
}

void TestCrossSection::exports_rows_120_to_80_exactly()
{
    const std::string text = cross_section_text(*known_grid()).value();
    // Row 116 (offset 4) was never set and exports as a plain 0.
    QVERIFY(text.starts_with("0\t-0.5\r\n1\t1E-17\r\n2\t0.3\r\n3\t-0.333333333333333\r\n4\t0\r\n"));
    QVERIFY(text.ends_with("\r\n39\t12.25\r\n40\t-255\r\n"));
    QCOMPARE(text, known_export);
}

void TestCrossSection::export_replaces_the_file()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("output.txt");
    // A longer previous file shows that an export truncates: any leftover x after the export's end
    // would spoil the comparison.
    QVERIFY(write_file(path, QByteArray(5000, 'x'))); // longer than any export

    auto g = known_grid();
    QString error;
    QVERIFY(export_cross_section(*g, path, &error));
    // A second export over an existing export gives the same bytes.
    QVERIFY(export_cross_section(*g, path, &error));
    QCOMPARE(read_file(path), QByteArray::fromStdString(known_export));

    column_of(*g)[120] = 7;
    QVERIFY(export_cross_section(*g, path, &error));
    const QByteArray latest = read_file(path);
    QVERIFY(latest.startsWith("0\t7\r\n1\t1E-17\r\n"));
    QCOMPARE(latest.count("\r\n"), 41);
    // Only the file itself is left in the folder: no temporary copies.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"output.txt"});
}

void TestCrossSection::export_ignores_a_decimal_comma_locale()
{
    const QLocale saved_locale;
    // The string returned by setlocale can be overwritten by the next call, so it is copied before
    // the locale changes.
    const std::string saved_c_locale = std::setlocale(LC_ALL, nullptr);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The C library's locale as well, where the system has one with a comma.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany"})
        if (std::setlocale(LC_ALL, name)) break;
    QCOMPARE(QLocale().decimalPoint(), QString(","));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("output.txt");
    const bool written = export_cross_section(*known_grid(), path);
    // Both locales are restored before any check, because a failing QVERIFY returns from the test
    // and would otherwise leave them changed for later tests.
    std::setlocale(LC_ALL, saved_c_locale.c_str());
    QLocale::setDefault(saved_locale);
    QVERIFY(written);
    QCOMPARE(read_file(path), QByteArray::fromStdString(known_export));
}

void TestCrossSection::failed_export_reports_and_keeps_old_file_data()
{
    QTest::addColumn<QString>("target");
    // untouched names a file whose contents must survive; an empty string means there is none to
    // check.
    QTest::addColumn<QString>("untouched");
    // Tests may run as root, for whom permissions stop nothing: each target is
    // impossible for a reason that holds for everyone.
    QTest::newRow("missing folder") << "missing/output.txt" << QString();
    QTest::newRow("folder is a regular file") << "plain.txt/output.txt"
                                              << "plain.txt";
    QTest::newRow("target is a folder") << "folder"
                                        << "folder/inner.txt";
}

void TestCrossSection::failed_export_reports_and_keeps_old_file()
{
    QFETCH(QString, target);
    QFETCH(QString, untouched);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray previous = "previous contents\r\n";
    QVERIFY(write_file(dir.filePath("plain.txt"), previous));
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    QVERIFY(write_file(dir.filePath("folder/inner.txt"), previous));
    // This listing is taken before the export so that any entry added or removed by a failed
    // export shows up in the comparison.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden);

    const QString path = dir.filePath(target);
    QString error;
    QVERIFY(!export_cross_section(*known_grid(), path, &error));
    // The message names the path in the platform's native separators.
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
    // The part after the first ": ", less its last character, must still hold text, so the message
    // gives a reason beyond the path.
    QVERIFY2(!error.section(": ", 1).chopped(1).trimmed().isEmpty(), qPrintable(error));

    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden), before);
    if (!untouched.isEmpty()) QCOMPARE(read_file(dir.filePath(untouched)), previous);
    // For the "target is a folder" row, this shows the folder is not replaced by a file.
    QVERIFY(QFileInfo(dir.filePath("folder")).isDir());
}

void TestCrossSection::full_disk_keeps_the_previous_file()
{
#ifdef Q_OS_LINUX
    // A file-size limit makes writes fail part-way, as on a full disk, even for root.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("output.txt");
    auto g = known_grid();
    // A first, successful export leaves a previous file that the failed export must not disturb.
    QVERIFY(export_cross_section(*g, path));
    const QByteArray previous = read_file(path);
    // New values make any partly written export differ from the previous file.
    std::ranges::fill(column_of(*g), 1.5);

    QString error;
    bool written = true;
    {
        // The limit lasts only for this block, so the reads below run without it. holds() confirms
        // it took effect before the export is tried.
        const full_disk full(64);
        QVERIFY(full.holds());
        written = export_cross_section(*g, path, &error);
    }

    QVERIFY(!written);
    QVERIFY2(error.contains(path), qPrintable(error));
    QCOMPARE(read_file(path), previous);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"output.txt"});
#else
    QSKIP("needs a POSIX file-size limit");
#endif
}

void TestCrossSection::export_path_is_in_the_home_folder()
{
#ifdef Q_OS_WIN
    // On Windows the path is fixed at the drive root rather than read from the environment.
    QCOMPARE(export_path(), QString("c:\\output.txt"));
#else
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray saved = qgetenv("HOME");
    // HOME is pointed at a temporary folder and restored before the comparisons, so a failure
    // cannot leave it changed.
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString path = export_path();
    qputenv("HOME", saved);
    QCOMPARE(path, QDir(home.path()).filePath("output.txt"));
    auto g = std::make_unique<grids>();
    QVERIFY(export_cross_section(*g, path));
    // Exporting to the returned path must work and give the full 41 lines.
    QCOMPARE(read_file(home.filePath("output.txt")).count("\r\n"), 41);
#endif
}

void TestCrossSection::other_sizes_have_no_cross_section_data()
{
    QTest::addColumn<QSize>("size");
    // Sizes one cell off in either direction are rejected as well as sizes too small for the row
    // or column used.
    QTest::newRow("one column more") << QSize(201, 200);
    QTest::newRow("one row less") << QSize(200, 199);
    QTest::newRow("too narrow for column 100") << QSize(100, 200);
    QTest::newRow("too low for row 120") << QSize(200, 120);
    QTest::newRow("one cell") << QSize(1, 1);
}

void TestCrossSection::other_sizes_have_no_cross_section()
{
    // Potentials everywhere, so that a plot or an export of any of them would show: the
    // plot keeps what it showed, there is no text, and the previous export file stays.
    QFETCH(QSize, size);
    grids g(size.width(), size.height());
    // Every cell holds 255, so any dot drawn would be red at the top of the plot, and any text
    // would be non-zero.
    g.voltage_grid.fill(255);
    QVERIFY(!has_cross_section(g));

    surface plot = make_plot();
    set_pixel(plot, 3, 3, white);
    // The QImage copy keeps the old pixels, because the surface's image detaches on its next
    // write.
    const QImage shown = plot.image;
    // Returning false, the draw leaves even the white pixel in place, so the surface is not
    // cleared either.
    QVERIFY(!draw_cross_section(g, plot));
    QCOMPARE(plot.image, shown);
    QVERIFY(!cross_section_text(g).has_value());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("output.txt");
    QVERIFY(write_file(path, "previous"));
    QString error;
    QVERIFY(!export_cross_section(g, path, &error));
    // The message names both the path and the grid's size as width x height.
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)) &&
                 error.contains(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())),
             qPrintable(error));
    QCOMPARE(read_file(path), QByteArray("previous"));

    // A default-constructed grid does have a cross-section, unlike any size in the data rows.
    grids window_grids;
    QVERIFY(has_cross_section(window_grids));
}

// QTEST_MAIN supplies main, which creates the Qt application object and runs every private slot in
// turn.
QTEST_MAIN(TestCrossSection)
#include "test_cross_section.moc"
