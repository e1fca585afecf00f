// SPDX-License-Identifier: MIT
// marovin-batch's physical results in-process: the field's components and SI units in the
// grid CSV, the conductors, the capacitance matrix, the JSON summary, the field-lines
// picture and the enlarged maps, each checked against the physics and display libraries
// for the same picture, seed and sweeps.
#include "batch/options.hpp"
#include "batch_fixtures.hpp"
#include "field/random.hpp"
#include "display/field_line_picture.hpp"
#include "display/maps.hpp"
#include "file_helpers.hpp"
#include "physics/capacitance.hpp"
#include "physics/charges.hpp"
#include "physics/conductor_report.hpp"
#include "physics/conductors.hpp"
#include "physics/field_components.hpp"
#include "physics/field_lines.hpp"
#include "physics/units.hpp"
#include "solve/weighted_sweep.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace marovin;
using namespace marovin::testing;

namespace {

// The same seed and sweep count are used for the library run in g_ and for every batch run, which
// lets their results be compared bit for bit.
constexpr std::uint64_t seed = 77;
constexpr int sweeps = 40;

// The library's view of the grids.
physics::cell_view view_of(const grids& g)
{
    // The grids are indexed [x][y], so the view walks them x-major. A null permittivity makes
    // every cell plain, with no dielectric.
    return {grid_size, grid_size, &g.voltage_grid[0][0], &g.fixed_grid[0][0], nullptr};
}

// split leaves an empty last element when the text ends in a newline; dropping it makes the count
// equal the records, e.g. "a\nb\n" gives ["a","b"].
QList<QByteArray> lines_of(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

// A missing column or a field that is not an exact number gives NaN rather than 0, so it cannot
// pass as a zero value.
double number_at(const QList<QByteArray>& fields, int column)
{
    const auto v = exact_number(fields.value(column));
    return v ? *v : std::nan("");
}

// Images loaded from files are converted to RGB32, so they compare against painted images whatever
// format the PNG was loaded in.
QImage map_file(const QString& path) { return QImage(path).convertToFormat(QImage::Format_RGB32); }

// Each expected map is painted onto a fresh output display surface, so no map carries over pixels
// from another.
QImage painted_map(const std::function<void(surface&)>& paint)
{
    surface s = make_output_display();
    paint(s);
    return s.image;
}

} // namespace

class TestBatchPhysics : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString picture_;
    std::unique_ptr<grids> g_; // the library's run of picture_, seed, sweeps

    // Files made by initTestCase live in dir_, which is kept for the whole test case.
    QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    QStringList run_arguments() const
    {
        // --cycles is set to the sweep count, so the batch tool repeats the same run as g_: same
        // picture, seed and sweeps.
        return {picture_, "--seed", QString::number(seed), "--cycles", QString::number(sweeps)};
    }

  private slots:
    void initTestCase();
    void grid_columns_and_units_data();
    void grid_columns_and_units();
    void conductors_and_capacitance_equal_the_physics();
    void summary_is_one_json_line_with_the_results();
    void field_lines_and_every_map_follow_the_map_scale_data();
    void field_lines_and_every_map_follow_the_map_scale();
    void dielectric_runs_sweep_and_solve_with_permittivities();
    void pictures_without_potentials_pass_their_checks_once_converged_data();
    void pictures_without_potentials_pass_their_checks_once_converged();
    void capacitance_of_many_conductors_is_left_out_data();
    void capacitance_of_many_conductors_is_left_out();
    void capacitance_stops_between_solves();
    void bad_physics_values_are_usage_errors_data();
    void bad_physics_values_are_usage_errors();
};

// Saves the electrodes picture once and runs the library on it. Every test compares against g_, so
// this must succeed before any of them.
void TestBatchPhysics::initTestCase()
{
    QVERIFY(dir_.isValid());
    picture_ = path("problem.png");
    QVERIFY(electrodes_picture().save(picture_));
    g_ = library_run(picture_, seed, sweeps);
    QVERIFY(g_);
}

void TestBatchPhysics::grid_columns_and_units_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<double>("volt_scale");
    QTest::addColumn<double>("cell_size"); // 0: none
    // These six columns always appear; unit columns are appended only when a volt scale or a cell
    // size is given.
    const QByteArray plain = "x,y,potential,field_strength,ex,ey";
    QTest::newRow("no units") << QStringList{} << plain << 1.0 << 0.0;
    // A volt scale alone adds only potential_V, because the V/m columns need a cell size.
    QTest::newRow("volt scale") << QStringList{"--volt-scale", "2.5V"} << plain + ",potential_V"
                                << 2.5 << 0.0;
    // "0.1mm" is 1e-4 m. Without --volt-scale the expected scale is 1, so the V/m columns come
    // from the cell size alone.
    QTest::newRow("cell size")
        << QStringList{"--cell-size", "0.1mm"}
        << plain + ",potential_V,field_strength_V_per_m,ex_V_per_m,ey_V_per_m" << 1.0 << 1e-4;
    // "2um" is 2e-6 m. With a volt scale of 0.01, a field of s cells becomes s·0.01/2e-6 = 5000·s
    // V/m.
    QTest::newRow("both") << QStringList{"--cell-size", "2um", "--volt-scale", "0.01"}
                          << plain + ",potential_V,field_strength_V_per_m,ex_V_per_m,ey_V_per_m"
                          << 0.01 << 2e-6;
}

void TestBatchPhysics::grid_columns_and_units()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, header);
    QFETCH(double, volt_scale);
    QFETCH(double, cell_size);
    QTemporaryDir out;
    const QString csv = QDir(out.path()).filePath("grid.csv");
    const caught_run run = run_in_process(run_arguments() + arguments + QStringList{"--grid", csv});
    QCOMPARE(run.status, 0);

    const QList<QByteArray> lines = lines_of(read_file(csv));
    // There is one row per cell plus the header.
    QCOMPARE(lines.size(), grid_size * grid_size + 1);
    QCOMPARE(lines.front(), header);
    // The number of columns follows from the header's commas, e.g. the plain header has 5 commas,
    // so 6 columns.
    const int columns = int(header.count(',')) + 1;
    const physics::field_components e = physics::electric_field(view_of(*g_));
    int nonzero_fields = 0;
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            const QByteArray& line = lines[1 + x * grid_size + y];
            const QList<QByteArray> f = line.split(',');
            QVERIFY2(f.size() == columns, line.constData());
            const double v = g_->voltage_grid[x][y], s = g_->field_grid[x][y];
            // The CSV must reproduce the library's doubles exactly, so numbers are written with
            // full precision and read back bit for bit.
            QVERIFY2(same_bits(number_at(f, 2), v), line.constData());
            QVERIFY2(same_bits(number_at(f, 3), s), line.constData());
            QVERIFY2(same_bits(number_at(f, 4), e.x_at(x, y)), line.constData());
            QVERIFY2(same_bits(number_at(f, 5), e.y_at(x, y)), line.constData());
            // More than six columns means some unit was given; potential_V is the raw potential
            // times the volt scale, which is 1.0 when only a cell size was given.
            if (columns > 6)
                QVERIFY2(same_bits(number_at(f, 6), v * volt_scale), line.constData());
            if (cell_size > 0) {
                // Each V/m value is the cell value times the volt scale, divided by the cell size
                // in metres.
                QVERIFY2(same_bits(number_at(f, 7), s * volt_scale / cell_size), line.constData());
                QVERIFY2(same_bits(number_at(f, 8), e.x_at(x, y) * volt_scale / cell_size),
                         line.constData());
                QVERIFY2(same_bits(number_at(f, 9), e.y_at(x, y) * volt_scale / cell_size),
                         line.constData());
            }
            // Counts cells where both components are nonzero. Requiring more than half of all
            // cells keeps the bit checks from passing on zero fields.
            nonzero_fields += e.x_at(x, y) != 0 && e.y_at(x, y) != 0;
        }
    }
    QVERIFY(nonzero_fields > grid_size * grid_size / 2); // the components are not all zero
}

void TestBatchPhysics::conductors_and_capacitance_equal_the_physics()
{
    QTemporaryDir out;
    const QDir d(out.path());
    // A volt scale of 3 makes potential_V and charge_C_per_m identifiable multiples of the plain
    // columns.
    const caught_run run = run_in_process(
        run_arguments() + QStringList{"--volt-scale", "3", "--conductors", d.filePath("c.csv"),
                                      "--capacitance", d.filePath("m.csv")});
    QCOMPARE(run.status, 0);

    const physics::cell_view cells = view_of(*g_);
    const physics::conductor_map map = physics::find_conductors(cells);
    const physics::charge_report charges = physics::check_charges(cells, map);
    // Ground, the red plate, the red border pixel's neighbour is ground, the blue plate;
    // the grey and green electrodes are ground.
    QVERIFY(map.count() >= 2);

    const QList<QByteArray> rows = lines_of(read_file(d.filePath("c.csv")));
    QCOMPARE(rows.front(), QByteArray("id,potential,potential_V,cells,left,top,right,bottom,"
                                      "charge_eps0_V,charge_C_per_m"));
    // Header, ground and one row per conductor. map.count() leaves out the ground, which has id 0,
    // so there are count+2 rows.
    QCOMPARE(rows.size(), map.count() + 2);
    for (const physics::conductor& c : map.conductors) {
        const QList<QByteArray> f = rows[1 + c.id].split(',');
        QCOMPARE(f.size(), 10);
        QCOMPARE(f[0].toInt(), c.id);
        QVERIFY(same_bits(number_at(f, 1), c.potential));
        QVERIFY(same_bits(number_at(f, 2), 3 * c.potential));
        QCOMPARE(f[3].toInt(), c.cells);
        QCOMPARE((QList<int>{f[4].toInt(), f[5].toInt(), f[6].toInt(), f[7].toInt()}),
                 (QList<int>{c.left, c.top, c.right, c.bottom}));
        const double q = charges.charges[std::size_t(c.id)];
        QVERIFY(same_bits(number_at(f, 8), q));
        // Charge per metre is the charge in eps0·V units times epsilon0, times the volt scale 3.
        QVERIFY(same_bits(number_at(f, 9), q * physics::epsilon0 * 3));
    }

    // Two blocks, each a header row of ids and one row per conductor.
    const physics::capacitance_matrix m = physics::capacitance(cells, map);
    const QList<QByteArray> lines = lines_of(read_file(d.filePath("m.csv")));
    QList<QByteArray> data;
    QList<QByteArray> comments;
    // Comment lines (starting with '#') are set apart from the data, so the blocks can be indexed
    // without counting comments.
    for (const QByteArray& line : lines)
        (line.startsWith('#') ? comments : data).append(line);
    // Each block is one id header plus m.size rows, so two blocks give 2·(m.size+1) data lines.
    QCOMPARE(data.size(), 2 * (m.size + 1));
    QVERIFY(comments.size() >= 3);
    QVERIFY(comments[0].contains("eps0"));
    QVERIFY(comments[1].contains("pF/m"));
    QCOMPARE(comments.back(), QByteArray("# checks: all hold"));
    for (int block = 0; block < 2; ++block) {
        const QList<QByteArray> ids = data[block * (m.size + 1)].split(',');
        QCOMPARE(ids.size(), m.size + 1);
        QCOMPARE(ids[0], QByteArray("id"));
        for (int i = 1; i <= m.size; ++i) {
            QCOMPARE(ids[i].toInt(), i);
            const QList<QByteArray> f = data[block * (m.size + 1) + i].split(',');
            QCOMPARE(f[0].toInt(), i);
            for (int j = 1; j <= m.size; ++j) {
                // The first block is in eps0 units and the second is the same matrix converted to
                // pF/m.
                const double expected =
                    block == 0 ? m.at(i, j) : physics::capacitance_picofarads_per_metre(m.at(i, j));
                QVERIFY2(same_bits(number_at(f, j), expected), f.join(',').constData());
            }
        }
    }

    // Without a conductor besides the ground the matrix is empty and says so.
    QImage grounded(20, 20, QImage::Format_RGB32);
    grounded.fill(Qt::white);
    grounded.setPixel(10, 10, qRgb(0, 0, 0));
    const QString grounded_picture = d.filePath("grounded.png");
    QVERIFY(grounded.save(grounded_picture));
    QCOMPARE(run_in_process({grounded_picture, "--cycles", "1", "--capacitance",
                             d.filePath("empty.csv")})
                 .status,
             0);
    QVERIFY(read_file(d.filePath("empty.csv")).startsWith("# no conductor besides the ground"));
}

void TestBatchPhysics::summary_is_one_json_line_with_the_results()
{
    QTemporaryDir out;
    const QDir d(out.path());
    const caught_run to_file = run_in_process(
        run_arguments() + QStringList{"--cell-size", "1mm", "--summary", d.filePath("s.json")});
    QCOMPARE(to_file.status, 0);
    // The JSON goes to a file here, so the plain text summary still appears on stdout.
    QVERIFY(to_file.out.startsWith("sweeps: ")); // the text summary still on stdout
    // "-" sends the JSON to stdout. The single-newline check below shows that the text summary is
    // then not printed.
    const caught_run to_stdout = run_in_process(run_arguments() + QStringList{"--summary", "-"});
    QCOMPARE(to_stdout.status, 0);

    const physics::cell_view cells = view_of(*g_);
    const physics::conductor_map map = physics::find_conductors(cells);
    const physics::charge_report charges = physics::check_charges(cells, map);
    const physics::capacitance_matrix m = physics::capacitance(cells, map);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The expected sha256 is over the picture file's bytes, compared as lowercase hex, which is
    // what toHex produces.
    hash.addData(read_file(picture_));

    // Both are one compact line; concatenated, they read back line by line.
    const QByteArray file_text = read_file(d.filePath("s.json"));
    for (const QByteArray& text : {file_text, to_stdout.out}) {
        QVERIFY(text.endsWith('\n'));
        QCOMPARE(text.count('\n'), 1);
    }
    // Concatenating the two outputs splits into exactly two lines, because each ends in one
    // newline.
    for (const QByteArray& line : lines_of(file_text + to_stdout.out)) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(o["sha256"].toString(), QString::fromLatin1(hash.result().toHex()));
        QCOMPARE(o["input"].toString(), picture_);
        // The seed is a string in the JSON, so a 64-bit seed above 2^53 is not rounded by a JSON
        // double.
        QCOMPARE(o["seed"].toString(), QString::number(seed));
        QCOMPARE(o["width"].toInt(), grid_size);
        QCOMPARE(o["height"].toInt(), grid_size);
        QCOMPARE(o["method"].toString(), QString("sweeps"));
        QCOMPARE(o["sweeps"].toInt(), sweeps);
        QVERIFY(o["residual"].toDouble() > 0); // 40 sweeps are far from converged
        QVERIFY(o["time_s"].toDouble() >= 0);
        const QJsonObject checks = o["charge_checks"].toObject();
        QCOMPARE(checks["total_charge_eps0_V"].toDouble(), charges.total);
        QCOMPARE(checks["energy_mismatch"].toDouble(), charges.energy_mismatch);
        QCOMPARE(checks["failures"].toArray().size(), qsizetype(charges.failures.size()));
        QVERIFY(!charges.failures.empty()); // unconverged: the checks say so
        const QJsonArray conductors = o["conductors"].toArray();
        // The array includes the ground at index 0, so it has count+1 entries.
        QCOMPARE(conductors.size(), map.count() + 1);
        for (const physics::conductor& c : map.conductors) {
            const QJsonObject k = conductors[c.id].toObject();
            QCOMPARE(k["id"].toInt(), c.id);
            QCOMPARE(k["potential"].toDouble(), c.potential);
            QCOMPARE(k["charge_eps0_V"].toDouble(), charges.charges[std::size_t(c.id)]);
            // Only conductors other than the ground carry a self capacitance, taken from the
            // matrix diagonal.
            QCOMPARE(k.contains("self_capacitance_eps0"), c.id > 0);
            if (c.id > 0) {
                QCOMPARE(k["self_capacitance_eps0"].toDouble(), m.at(c.id, c.id));
                QCOMPARE(k["self_capacitance_pF_per_m"].toDouble(),
                         physics::capacitance_picofarads_per_metre(m.at(c.id, c.id)));
            }
        }
    }
    // "1mm" appears in the JSON as 1e-3 metres.
    QCOMPARE(QJsonDocument::fromJson(file_text).object()["cell_size_m"].toDouble(), 1e-3);
    // The stdout run gave no cell size, so the key is absent or null.
    QVERIFY(QJsonDocument::fromJson(to_stdout.out).object()["cell_size_m"].isNull());
}

void TestBatchPhysics::field_lines_and_every_map_follow_the_map_scale_data()
{
    QTest::addColumn<int>("scale");
    // 0 stands for no --map-scale; the expected enlargement then falls back to 1.
    QTest::newRow("default") << 0;
    QTest::newRow("3 times") << 3;
}

void TestBatchPhysics::field_lines_and_every_map_follow_the_map_scale()
{
    QFETCH(int, scale);
    QTemporaryDir out;
    const QDir d(out.path());
    QStringList arguments = run_arguments() + QStringList{
                                                  "--field-lines", d.filePath("lines.png"),
                                                  "--voltage-map", d.filePath("v.png"),
                                                  "--field-map", d.filePath("f.png"),
                                                  "--equipotentials", d.filePath("e.png")};
    if (scale > 0) arguments += QStringList{"--map-scale", QString::number(scale)};
    QCOMPARE(run_in_process(arguments).status, 0);
    const int k = scale > 0 ? scale : 1;

    const QImage voltage = painted_map([&](surface& s) { draw_voltage_field(*g_, s); });
    // Each map file must equal the library's painting enlarged k times.
    QCOMPARE(map_file(d.filePath("v.png")), scaled(voltage, k));
    QCOMPARE(map_file(d.filePath("f.png")),
             scaled(painted_map([&](surface& s) { draw_field_strength(*g_, s); }), k));
    QCOMPARE(map_file(d.filePath("e.png")),
             scaled(painted_map([&](surface& s) { draw_equipotentials(*g_, s, 10, 10); }), k));

    const physics::cell_view cells = view_of(*g_);
    const physics::conductor_map map = physics::find_conductors(cells);
    // Field lines are traced from the conductors, using their charges and the electric field of
    // the same cells.
    const physics::field_line_set lines = physics::trace_field_lines(
        cells, map, physics::conductor_charges(cells, map), physics::electric_field(cells));
    QVERIFY(!lines.lines.empty());
    const QImage expected = field_line_picture(voltage, k, lines.lines);
    // The picture is the grid enlarged k times in each direction.
    QCOMPARE(expected.size(), QSize(grid_size * k, grid_size * k));
    QCOMPARE(map_file(d.filePath("lines.png")), expected.convertToFormat(QImage::Format_RGB32));
    // The lines must change the picture, so the equality above is not just the bare voltage map.
    QVERIFY(expected != scaled(voltage, k).convertToFormat(expected.format())); // lines drawn
}

void TestBatchPhysics::dielectric_runs_sweep_and_solve_with_permittivities()
{
    // A substrate of green (#00C000, eps 4) under the plate of the electrodes picture.
    QImage picture = electrodes_picture();
    // The substrate covers x 30..149 and y 71..99, that is 120 by 29 cells.
    for (int x = 30; x < 150; ++x)
        for (int y = 71; y < 100; ++y)
            picture.setPixel(x, y, qRgb(0, 0xC0, 0));
    QTemporaryDir out;
    const QDir d(out.path());
    const QString file = d.filePath("substrate.png");
    QVERIFY(picture.save(file));
    const caught_run run = run_in_process(
        {file, "--seed", "3", "--cycles", "25", "--dielectric", "#00c000=4", "--dielectric",
         "#123456=2", "--grid", d.filePath("g.csv"), "--capacitance", d.filePath("m.csv")});
    QCOMPARE(run.status, 0);
    // A colour that does not occur is a warning, not an error.
    QVERIFY2(run.err.contains("warning") && run.err.contains("#123456"), run.err.constData());

    // The same run by the library: substrate cells start as white ones, then weighted sweeps.
    surface source = make_source_picture();
    QVERIFY(load_picture(source, file));
    grids g;
    std::vector<double> eps(std::size_t(grid_size) * grid_size, 1.0);
    // Seed 3 matches the batch run's --seed, so the random starting potentials are the same.
    uniform_random random(3);
    // The library's version of the run: each #00C000 pixel (0xC000 as a number) is read as white,
    // free to vary, and its cell gets eps 4; every other pixel keeps its colour and eps 1.
    initialise_arrays(
        g,
        [&](int x, int y) {
            const colour_value c = get_pixel(source, x, y);
            if (c != 0xC000) return c;
            eps[std::size_t(x) * grid_size + y] = 4;
            return white;
        },
        random);
    const solve::geometry geometry{grid_size, grid_size, &g.fixed_grid[0][0], eps.data()};
    // Face coefficients depend only on the geometry, so they are computed once and reused for all
    // 25 sweeps, matching --cycles 25.
    const solve::face_coefficients faces = solve::faces(geometry);
    for (int i = 0; i < 25; ++i)
        solve::weighted_sweep(geometry, faces, &g.voltage_grid[0][0]);

    const QList<QByteArray> lines = lines_of(read_file(d.filePath("g.csv")));
    // The epsilon column appears because a dielectric was given.
    QCOMPARE(lines.front(), QByteArray("x,y,potential,field_strength,ex,ey,epsilon"));
    int dielectric_cells = 0;
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y) {
            const QList<QByteArray> f = lines[1 + x * grid_size + y].split(',');
            QVERIFY(same_bits(number_at(f, 2), g.voltage_grid[x][y]));
            const double e = eps[std::size_t(x) * grid_size + y];
            QVERIFY(same_bits(number_at(f, 6), e));
            dielectric_cells += e == 4;
        }
    // 120 × 29 = 3480 cells must carry eps 4, i.e. exactly the painted substrate.
    QCOMPARE(dielectric_cells, 120 * 29);

    // The matrix sees the substrate: the physics' matrix with the same permittivities, and
    // another than without them.
    const physics::cell_view cells{grid_size, grid_size, &g.voltage_grid[0][0],
                                   &g.fixed_grid[0][0], eps.data()};
    const physics::conductor_map map = physics::find_conductors(cells);
    const physics::capacitance_matrix m = physics::capacitance(cells, map);
    // Same cells and map with the permittivity removed, giving the matrix the picture would have
    // without the substrate.
    physics::cell_view plain = cells;
    plain.permittivity = nullptr;
    const physics::capacitance_matrix m_plain = physics::capacitance(plain, map);
    const QList<QByteArray> matrix = lines_of(read_file(d.filePath("m.csv")));
    // The test expects the first conductor's row of the first block on the file's third line, and
    // checks its id there.
    const QList<QByteArray> first_row = matrix[2].split(',');
    QCOMPARE(first_row[0], QByteArray("1"));
    QVERIFY(same_bits(number_at(first_row, 1), m.at(1, 1)));
    // The substrate must raise the first conductor's self capacitance by more than 20%.
    QVERIFY(m.at(1, 1) > 1.2 * m_plain.at(1, 1));
}

void TestBatchPhysics::pictures_without_potentials_pass_their_checks_once_converged_data()
{
    // A converged solution of such a picture is zero but for rounding, which relative to
    // itself failed both charge checks with "relative difference 1".
    QTest::addColumn<bool>("grounded_square");
    QTest::addColumn<QStringList>("run");
    QTest::addColumn<bool>("checks_hold");
    // A picture with no electrode at all, solved: it must pass both charge checks.
    QTest::newRow("all free, solved") << false << QStringList{"--solve"} << true;
    QTest::newRow("only ground, solved") << true << QStringList{"--solve"} << true;
    // Three sweeps from a random start are not converged, so the checks must report failures.
    QTest::newRow("only ground, 3 sweeps") << true << QStringList{"--cycles", "3"} << false;
}

void TestBatchPhysics::pictures_without_potentials_pass_their_checks_once_converged()
{
    QFETCH(bool, grounded_square);
    QFETCH(QStringList, run);
    QFETCH(bool, checks_hold);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QImage p(60, 50, QImage::Format_RGB32);
    p.fill(Qt::white);
    if (grounded_square)
        for (int x = 20; x < 30; ++x)
            for (int y = 20; y < 30; ++y)
                p.setPixel(x, y, qRgb(80, 80, 80));
    const QString picture = QDir(out.path()).filePath("p.png");
    QVERIFY(p.save(picture));
    // The native size keeps the 60×50 picture as it is; the JSON is read from stdout.
    const caught_run ran = run_in_process(QStringList{picture, "--seed", "3", "--size", "native",
                                                      "--summary", "-"} + run);
    QCOMPARE(ran.status, 0);
    const QJsonArray failures =
        QJsonDocument::fromJson(ran.out).object()["charge_checks"].toObject()["failures"].toArray();
    // Failures must be empty exactly when the row expects the checks to hold.
    QVERIFY2(failures.isEmpty() == checks_hold, ran.out.constData());
}

// Single red pixels two cells apart are as many conductors. At the window's bound the
// matrix is computed; beyond it, left out with a word, and everything else is written (a
// checkerboard of 19600 ran for minutes, took 6 GB and wrote 1.5 GB).
void TestBatchPhysics::capacitance_of_many_conductors_is_left_out_data()
{
    QTest::addColumn<int>("conductors");
    // max_capacitance_conductors must be the limit of 64 named in the messages below.
    QTest::newRow("at the bound") << max_capacitance_conductors;
    QTest::newRow("one beyond") << max_capacitance_conductors + 1;
}

void TestBatchPhysics::capacitance_of_many_conductors_is_left_out()
{
    QFETCH(int, conductors);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QDir d(out.path());
    // Dots sit on a grid 9 columns wide at 2, 4, …, 18. Dot n is at (2+2·(n%9), 2+2·(n/9)), e.g.
    // n=10 at (4,4), so 65 dots fill 8 rows within 21 pixels.
    QImage p(2 * 9 + 3, 2 * 9 + 3, QImage::Format_RGB32);
    p.fill(Qt::white);
    for (int n = 0; n < conductors; ++n)
        p.setPixel(2 + 2 * (n % 9), 2 + 2 * (n / 9), qRgb(255, 0, 0));
    QVERIFY(p.save(d.filePath("dots.png")));
    const caught_run run = run_in_process(
        {d.filePath("dots.png"), "--size", "native", "--solve", "--seed", "1", "--capacitance",
         d.filePath("c.csv"), "--conductors", d.filePath("k.csv"), "--summary", "-"});
    QCOMPARE(run.status, 0);
    const bool left_out = conductors > max_capacitance_conductors;
    const QByteArray matrix = read_file(d.filePath("c.csv"));
    // When the matrix is left out, the file starts with a single line giving the count and the
    // limit.
    QCOMPARE(matrix.startsWith("# " + QByteArray::number(conductors) +
                               " conductors besides the ground: the matrix is computed for at "
                               "most 64 (one solve each); it was left out\n"),
             left_out);
    // A row for the last conductor id appears only when the matrix was computed.
    QCOMPARE(matrix.contains("\n" + QByteArray::number(conductors) + ","), !left_out);
    // Leaving the matrix out is also reported on stderr, and the run still exits with 0.
    QCOMPARE(run.err.contains("the capacitance matrix is computed for at most 64"), left_out);
    // The conductors file is still written in full: a header, the ground and one line per dot.
    QCOMPARE(read_file(d.filePath("k.csv")).count('\n'), conductors + 2); // header, ground
    const QJsonObject summary = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(summary["capacitance_left_out"].toBool(), left_out);
    // conductors[1] is the first dot; its self capacitance exists only when the matrix was
    // computed.
    QCOMPARE(summary["conductors"].toArray()[1].toObject().contains("self_capacitance_eps0"),
             !left_out);
}

// The stop is asked before each conductor's solve: a matrix of many conductors ends at
// Ctrl+C, not after its last solve.
void TestBatchPhysics::capacitance_stops_between_solves()
{
    const physics::cell_view cells = view_of(*g_);
    const physics::conductor_map map = physics::find_conductors(cells);
    QVERIFY(map.count() >= 2);
    physics::capacitance_options options;
    std::vector<std::pair<int, int>> told;
    // Each report records (done, total).
    options.progress = [&](int done, int total) { told.emplace_back(done, total); };
    // The stop answers true once one report has been recorded.
    options.stop = [&] { return told.size() == 1; };
    const physics::capacitance_matrix m = physics::capacitance(cells, map, options);
    QVERIFY(m.stopped);
    QCOMPARE(m.solves.size(), std::size_t(1));
    // One solve and the single report (0, count) mean each conductor is checked for a stop, then
    // reported, then solved; the second conductor's stop check ends the matrix.
    QCOMPARE(told, (std::vector<std::pair<int, int>>{{0, map.count()}}));
}

void TestBatchPhysics::bad_physics_values_are_usage_errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    // Each row holds the arguments and a piece of text that stderr must contain.
    const auto row = [](const char* name, const QStringList& arguments, const char* reason) {
        QTest::newRow(name) << arguments << QString(reason);
    };
    row("map scale 0", {"--map-scale", "0"}, "--map-scale");
    // The map scale is accepted only from 1 to 20, so 21 is refused with that range.
    row("map scale too large", {"--map-scale", "21"}, "from 1 to 20");
    row("map scale not a number", {"--map-scale", "2x"}, "--map-scale");
    row("negative cell size", {"--cell-size", "-1mm"}, "--cell-size");
    row("unknown length unit", {"--cell-size", "3ft"}, "--cell-size");
    row("zero volt scale", {"--volt-scale", "0"}, "--volt-scale");
    // Colours with only red or only blue, and white, cannot be dielectrics; the error names the
    // reason.
    row("dielectric pure red", {"--dielectric", "#800000=2"}, "pure red");
    row("dielectric pure blue", {"--dielectric", "#0000ff=2"}, "pure blue");
    row("dielectric white", {"--dielectric", "#FFFFFF=2"}, "white");
    row("dielectric short colour", {"--dielectric", "#12345=2"}, "#RRGGBB");
    row("dielectric without hash", {"--dielectric", "00FF00=2"}, "#RRGGBB");
    row("dielectric without value", {"--dielectric", "#00FF00"}, "#RRGGBB");
    row("dielectric below 1", {"--dielectric", "#00FF00=0.5"}, "at least 1");
    row("dielectric infinite", {"--dielectric", "#00FF00=inf"}, "at least 1");
    row("dielectric not a number", {"--dielectric", "#00FF00=nan"}, "at least 1");
    // Colours are compared without case, so #00FF00 and #00ff00 count as one colour given twice.
    row("dielectric given twice", {"--dielectric", "#00FF00=2", "--dielectric", "#00ff00=3"},
        "twice");
}

void TestBatchPhysics::bad_physics_values_are_usage_errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QTemporaryDir out;
    const QString summary = QDir(out.path()).filePath("s.json");
    const caught_run run =
        run_in_process(QStringList{picture_, "--summary", summary} + arguments);
    // A bad value must end with the usage exit status, not a run failure.
    QCOMPARE(run.status, int(exit_usage));
    QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
    // The refusal comes before any output is written, so the summary file is never created.
    QVERIFY(!QFile::exists(summary));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication; the QImage work here needs no GUI application.
QTEST_GUILESS_MAIN(TestBatchPhysics)
#include "test_batch_physics.moc"
