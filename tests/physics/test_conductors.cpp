// SPDX-License-Identifier: MIT
#include "physics/conductors.hpp"
#include "problems.hpp"

#include <QTest>

using namespace marovin;
using namespace marovin::physics;

namespace {

// Expected conductors besides the ground: id k at index k - 1.
struct expected_conductor {
    // Each entry's potential, its cell count, and its inclusive bounding box in cell coordinates;
    // for example {10, 2, 1, 1, 1, 2} is one column at x 1 over rows 1 to 2, so two cells.
    double potential;
    int cells;
    int left, top, right, bottom;
};

using rows = std::vector<std::string>;

} // namespace

// Registered so that QTest data columns can carry these types.
Q_DECLARE_METATYPE(rows)
Q_DECLARE_METATYPE(std::vector<expected_conductor>)

class TestConductors : public QObject {
    Q_OBJECT
  private slots:
    void groups_cells_data();
    void groups_cells();
    void layout_is_x_outer_on_a_wide_grid();
};

void TestConductors::groups_cells_data()
{
    // A picture (legend in problems.hpp), the labels expected for every cell ('.' free,
    // '0' ground, '1'.. a conductor's id), and the conductors.
    QTest::addColumn<rows>("picture");
    QTest::addColumn<rows>("labels");
    QTest::addColumn<std::vector<expected_conductor>>("conductors");

    // The two columns touch side by side but hold different potentials, so they get different ids
    // rather than merging.
    QTest::newRow("touching electrodes of different potentials are two conductors")
        << rows{"......", ".ab...", ".ab...", "......"}
        << rows{"000000", "012..0", "012..0", "000000"}
        << std::vector<expected_conductor>{{10, 2, 1, 1, 1, 2}, {20, 2, 2, 1, 2, 2}};
    QTest::newRow("cells touching at a corner only are not connected")
        << rows{"......", ".a....", "..a...", "......"}
        << rows{"000000", "01...0", "0.2..0", "000000"}
        << std::vector<expected_conductor>{{10, 1, 1, 1, 1, 1}, {10, 1, 2, 2, 2, 2}};
    // The '#' cells take label 0 like the border ring. Only the 'a' cell becomes a conductor, so
    // the list holds one entry.
    QTest::newRow("electrodes at 0 join the ground, connected to the border or not")
        << rows{"#.....", "..#...", ".a#...", "......"}
        << rows{"000000", "0.0..0", "010..0", "000000"}
        << std::vector<expected_conductor>{{10, 1, 1, 2, 1, 2}};
    // With x as the outer loop, the 'c' at (2, 3) is reached before the 'a' at (4, 1). So 'c'
    // takes id 1 even though it lies lower.
    QTest::newRow("ids follow the first cell in scan order, x outer")
        << rows{".......", "....a..", ".......", "..c....", "......."}
        << rows{"0000000", "0...2.0", "0.....0", "0.1...0", "0000000"}
        << std::vector<expected_conductor>{{-10, 1, 2, 3, 2, 3}, {10, 1, 4, 1, 4, 1}};
    // The two arms are reached as separate runs and join only through row 3. All seven cells must
    // end up with id 1 and a box from (1, 1) to (3, 3).
    QTest::newRow("a U shape whose arms meet only below is one conductor")
        << rows{".......", ".a.a...", ".a.a.b.", ".aaa.b.", "......."}
        << rows{"0000000", "01.1..0", "01.1.20", "0111.20", "0000000"}
        << std::vector<expected_conductor>{{10, 7, 1, 1, 3, 3}, {20, 2, 5, 2, 5, 3}};
    // The 'b' cell on row 0 keeps ground label 0. Only its neighbour at (2, 1) forms conductor 1,
    // with a single cell.
    QTest::newRow("a non-zero electrode on the border ring is its own conductor")
        << rows{"..b...", "..b...", "......", "......"}
        << rows{"000000", "0.1..0", "0....0", "000000"}
        << std::vector<expected_conductor>{{20, 1, 2, 1, 2, 1}};
    QTest::newRow("same potential, apart: two conductors")
        << rows{"......", ".a.a..", "......"} << rows{"000000", "01.2.0", "000000"}
        << std::vector<expected_conductor>{{10, 1, 1, 1, 1, 1}, {10, 1, 3, 1, 3, 1}};
}

void TestConductors::groups_cells()
{
    QFETCH(rows, picture);
    QFETCH(rows, labels);
    QFETCH(std::vector<expected_conductor>, conductors);
    const problems::problem p = problems::from_text(picture);
    const conductor_map map = find_conductors(p.view());

    QCOMPARE(map.width, p.width);
    QCOMPARE(map.height, p.height);
    int ground_cells = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const char c = labels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            // '.' maps to free_label and digits to their value. The cells whose expected label
            // equals ground_id are counted to check the ground's cell total below.
            const int expected = c == '.' ? free_label : c - '0';
            QVERIFY2(map.label(x, y) == expected,
                     qPrintable(QString("cell %1,%2: %3").arg(x).arg(y).arg(map.label(x, y))));
            ground_cells += expected == ground_id;
        }
    }
    // Entry 0 of map.conductors is the ground, which count() leaves out. Expected entry k is
    // therefore compared with map.conductors[k + 1], whose id must be k + 1.
    QCOMPARE(map.count(), static_cast<int>(conductors.size()));
    const conductor& ground = map.conductors[0];
    QCOMPARE(ground.id, ground_id);
    QCOMPARE(ground.potential, 0.0);
    QCOMPARE(ground.cells, ground_cells);
    for (std::size_t k = 0; k < conductors.size(); ++k) {
        const conductor& c = map.conductors[k + 1];
        const expected_conductor& e = conductors[k];
        QCOMPARE(c.id, static_cast<int>(k + 1));
        QCOMPARE(c.potential, e.potential);
        QCOMPARE(c.cells, e.cells);
        QCOMPARE(c.left, e.left);
        QCOMPARE(c.top, e.top);
        QCOMPARE(c.right, e.right);
        QCOMPARE(c.bottom, e.bottom);
    }
}

void TestConductors::layout_is_x_outer_on_a_wide_grid()
{
    // 300 x 7: an electrode far to the right and near the bottom would land in another
    // cell (or outside) if the layout were read y outer.
    problems::problem p(300, 7);
    // Columns 250 to 297 and rows 4 to 5 give 48 * 2 = 96 cells. The -4 electrode at x 10 comes
    // first in x-outer order, so it gets id 1.
    p.rectangle(250, 4, 297, 5, 30);
    p.rectangle(10, 2, 12, 2, -4);
    const conductor_map map = find_conductors(p.view());
    QCOMPARE(map.count(), 2);
    QCOMPARE(map.conductors[1].potential, -4.0);
    QCOMPARE(map.conductors[2].cells, 48 * 2);
    QCOMPARE(map.conductors[2].right, 297);
    QCOMPARE(map.conductors[2].bottom, 5);
    QCOMPARE(map.label(297, 5), 2);
    // Column 298 is free space inside the ring, while column 299 is the border and so ground.
    QCOMPARE(map.label(298, 5), free_label);
    QCOMPARE(map.label(299, 5), ground_id);
    QCOMPARE(map.label(249, 4), free_label);
}

// Builds a main with a QCoreApplication that runs every private slot in order.
QTEST_GUILESS_MAIN(TestConductors)
#include "test_conductors.moc"
