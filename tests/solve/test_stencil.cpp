// SPDX-License-Identifier: MIT
// The face rule and the residual that the solver, the charges and the sweeps share.
#include "solve/stencil.hpp"

#include <QTest>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace marovin::solve;

// Each slot with a matching _data slot runs once per row that its table adds; the other slots run
// once, and QTEST_APPLESS_MAIN runs them all without creating a QApplication.
class TestStencil : public QObject {
    Q_OBJECT
  private slots:
    void face_rule_data();
    void face_rule();
    void faces_without_permittivity_are_exactly_one();
    void residual_by_hand_data();
    void residual_by_hand();
    void faulty_geometries_are_named_data();
    void faulty_geometries_are_named();
    void faces_by_column_read_as_their_tables();
    void faulty_column_faces_are_named_data();
    void faulty_column_faces_are_named();
};

void TestStencil::face_rule_data()
{
    QTest::addColumn<bool>("a_fixed");
    QTest::addColumn<double>("a_eps");
    QTest::addColumn<bool>("b_fixed");
    QTest::addColumn<double>("b_eps");
    QTest::addColumn<double>("expected");
    // Harmonic mean 2 * a * b / (a + b): 2 * 2 * 6 / (2 + 6) = 24 / 8 = 3, which is exact in
    // floating point.
    QTest::newRow("two free cells: harmonic mean") << false << 2.0 << false << 6.0 << 3.0;
    // 2 * 1 * 100 / (1 + 100) = 200 / 101; the mean leans toward the smaller permittivity.
    QTest::newRow("two free cells, 1 against 100") << false << 1.0 << false << 100.0 << 200.0 / 101;
    QTest::newRow("two equal free cells: their value exactly")
        << false << 0.1 << false << 0.1 << 0.1;
    // A fixed cell's permittivity of 1000 plays no part: the face takes the free cell's 7 as it
    // is.
    QTest::newRow("free against fixed: the free cell's") << false << 7.0 << true << 1000.0 << 7.0;
    QTest::newRow("fixed against free: the free cell's") << true << 1000.0 << false << 7.0 << 7.0;
    // With both cells fixed, neither side is preferred, so the harmonic mean applies again.
    QTest::newRow("two fixed cells: harmonic mean") << true << 2.0 << true << 6.0 << 3.0;
}

void TestStencil::face_rule()
{
    QFETCH(bool, a_fixed);
    QFETCH(double, a_eps);
    QFETCH(bool, b_fixed);
    QFETCH(double, b_eps);
    QFETCH(double, expected);
    // Bit for bit, both ways round: the charges and the solver must see the same numbers.
    QVERIFY(face_coefficient(a_fixed, a_eps, b_fixed, b_eps) == expected);
    // The check uses == rather than QCOMPARE, because QCOMPARE on doubles allows a small relative
    // tolerance.
    QVERIFY(face_coefficient(b_fixed, b_eps, a_fixed, a_eps) == expected);
}

void TestStencil::faces_without_permittivity_are_exactly_one()
{
    // 5 x 4 grid, electrode at (2, 1); no permittivities: every face, whatever its cells,
    // is 1.0 and the table ends with zeros past the last column and row.
    std::unique_ptr<bool[]> fixed(new bool[20]());
    // Cells are stored column by column at x * height + y, so (2, 1) is 2 * 4 + 1 = 9.
    fixed[2 * 4 + 1] = true;
    const face_coefficients f = faces({5, 4, fixed.get(), nullptr});
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 4; ++y) {
            // Faces along x join column x to x + 1, so the last column, x = 4, has none and holds
            // 0; faces along y stop at y = 3 in the same way.
            QCOMPARE(f.along_x[x * 4 + y], x < 4 ? 1.0 : 0.0);
            QCOMPARE(f.along_y[x * 4 + y], y < 3 ? 1.0 : 0.0);
        }
}

// A 4 x 3 grid: free cells (1, 1) and (2, 1), the rest border. Potentials (x * 3 + y):
// column x = 0: 10 20 30, x = 1: 40 0 60, x = 2: 70 5 90, x = 3: 100 110 120.
void TestStencil::residual_by_hand_data()
{
    QTest::addColumn<std::vector<double>>("permittivity");
    QTest::addColumn<double>("expected");
    // Without permittivities: cell (1, 1): 20 + 5 + 40 + 60 - 4 * 0 = 125, / 4 = 31.25;
    // cell (2, 1): 0 + 110 + 70 + 90 - 4 * 5 = 250, / 4 = 62.5.
    QTest::newRow("plain stencil") << std::vector<double>{} << 62.5;
    // eps(1, 1) = 1, eps(2, 1) = 3: the face between them 1.5, their faces to the border
    // 1 and 3. Cell (1, 1): (1 * (20 + 40 + 60) + 1.5 * 5) / 4.5 = 127.5 / 4.5 = 28.33;
    // cell (2, 1): (1.5 * (0 - 5) + 3 * (110 + 70 + 90 - 15)) / 10.5 = 757.5 / 10.5 = 72.14.
    std::vector<double> eps(12, 50.0); // the border's values must not matter
    eps[1 * 3 + 1] = 1;
    eps[2 * 3 + 1] = 3;
    // 72.14 is larger than 28.33, so cell (2, 1) sets the expected value here as well.
    QTest::newRow("harmonic mean between, free cell's own at the border") << eps << 757.5 / 10.5;
}

void TestStencil::residual_by_hand()
{
    QFETCH(std::vector<double>, permittivity);
    QFETCH(double, expected);
    // The potentials use the same x * 3 + y layout as the comment above: index 4 is cell (1, 1) at
    // 0 and index 7 is cell (2, 1) at 5.
    const std::vector<double> v{10, 20, 30, 40, 0, 60, 70, 5, 90, 100, 110, 120};
    // An empty vector's data() need not be null, so the empty case is mapped to nullptr explicitly
    // to choose the plain stencil.
    const geometry g{4, 3, nullptr, permittivity.empty() ? nullptr : permittivity.data()};
    QCOMPARE(largest_residual(g, v.data()), expected);
}

void TestStencil::faulty_geometries_are_named_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("bad_permittivity");
    QTest::addColumn<QString>("named");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The height is always 3, so a width of -3 must be reported as its full size, "-3 x 3".
    QTest::newRow("negative width") << -3 << 1.0 << "-3 x 3";
    QTest::newRow("zero permittivity") << 3 << 0.0 << "cell (1, 2)";
    QTest::newRow("negative permittivity") << 3 << -2.0 << "cell (1, 2)";
    QTest::newRow("permittivity not a number") << 3 << nan << "cell (1, 2)";
    QTest::newRow("infinite permittivity") << 3 << inf << "cell (1, 2)";
}

void TestStencil::faulty_geometries_are_named()
{
    QFETCH(int, width);
    QFETCH(double, bad_permittivity);
    QFETCH(QString, named);
    std::vector<double> eps(9, 1.0);
    // Index 1 * 3 + 2 is cell (1, 2) of the 3 x 3 grid; every other cell keeps the valid 1.0, so
    // only this cell can be named.
    eps[1 * 3 + 2] = bad_permittivity;
    try {
        check_geometry({width, 3, nullptr, eps.data()});
        // This line is reached only if check_geometry returns without throwing.
        QFAIL("accepted");
    } catch (const std::invalid_argument& e) {
        // QVERIFY2 prints the whole message if the expected name is not part of it.
        QVERIFY2(QString::fromUtf8(e.what()).contains(named), e.what());
    }
}

// Faces given once per column are every face of their column: the rule, the table of faces
// and the residual are those of the same faces given cell by cell.
void TestStencil::faces_by_column_read_as_their_tables()
{
    const int w = 5, h = 4;
    const std::vector<double> along_x{3, 0.5, 2, 7, 0}, along_y{0, 1.25, 4, 0.75, 9};
    std::vector<double> table_x(w * h), table_y(w * h);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            // Each column's single value fills every cell of that column, with 0 where the face
            // would leave the grid: the last column along x and the last row along y.
            table_x[x * h + y] = x + 1 < w ? along_x[x] : 0;
            table_y[x * h + y] = y + 1 < h ? along_y[x] : 0;
        }
    bool fixed[w * h] = {};
    fixed[2 * h + 1] = true;
    geometry by_column{w, h, fixed};
    by_column.column_face_x = along_x.data();
    by_column.column_face_y = along_y.data();
    // The arguments are positional: no permittivity, then the per-cell tables for faces along x
    // and along y.
    const geometry tabled{w, h, fixed, nullptr, table_x.data(), table_y.data()};
    QVERIFY(given_faces(by_column) && given_faces(tabled));
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            for (const bool along : {true, false})
                if (along ? x + 1 < w : y + 1 < h)
                    QCOMPARE(face_coefficient(by_column, x, y, along),
                             face_coefficient(tabled, x, y, along));
    const face_coefficients a = faces(by_column), b = faces(tabled);
    QVERIFY(a.along_x == table_x && a.along_y == table_y);
    QVERIFY(b.along_x == table_x && b.along_y == table_y);
    std::vector<double> v(w * h);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::sin(1.7 * double(i));
    const double r = largest_residual(by_column, v.data());
    // A zero residual would match trivially, so the check first requires a positive one.
    QVERIFY(r > 0);
    QCOMPARE(r, largest_residual(tabled, v.data()));
}

void TestStencil::faulty_column_faces_are_named_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("named");
    QTest::newRow("along one direction only") << 0 << "one direction only";
    QTest::newRow("by cell and by column") << 1 << "both by cell and by column";
    QTest::newRow("negative") << 2 << "column 2";
    QTest::newRow("not a number") << 3 << "column 1";
    QTest::newRow("a free cell's column without faces") << 4 << "free cell (2, 1)";
}

void TestStencil::faulty_column_faces_are_named()
{
    QFETCH(int, fault);
    QFETCH(QString, named);
    std::vector<double> along_x(4, 1.0), along_y(4, 1.0), table(16, 1.0);
    // There are no fixed cells and no permittivities, so the cells on the edge of the 4 x 4 grid
    // act as the border and (1..2, 1..2) are free.
    geometry g{4, 4};
    g.column_face_x = along_x.data();
    g.column_face_y = along_y.data();
    // Faults only where they count: the last column's face along x is never read.
    along_x[3] = std::numeric_limits<double>::quiet_NaN();
    // The NaN sits in the last column, and this call passes, which shows that the value is never
    // checked.
    check_geometry(g);
    switch (fault) {
    case 0: g.column_face_y = nullptr; break;
    case 1: g.face_x = g.face_y = table.data(); break;
    case 2: along_y[2] = -1; break;
    case 3: along_x[1] = std::numeric_limits<double>::quiet_NaN(); break;
    // Cell (2, 1) loses both of its x faces (columns 1 and 2) and the y faces of its column, so
    // all its faces are zero; cell (1, 1) keeps the y faces of column 1.
    case 4: along_x[1] = along_x[2] = along_y[2] = 0; break;
    }
    try {
        check_geometry(g);
        QFAIL("accepted");
    } catch (const std::invalid_argument& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(named), e.what());
    }
}

QTEST_APPLESS_MAIN(TestStencil)
#include "test_stencil.moc"
