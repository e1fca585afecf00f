// SPDX-License-Identifier: MIT
// The "Conductors and capacitance…" dialog's line impedances, on reports made by hand.
#include "window/capacitance_dialog.hpp"
#include "window/convergence_window.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <numbers>

using namespace marovin;

namespace {

constexpr double eta0 = 376.730313668; // ohm

// A report whose matrix is `c` (C / eps0, n x n), with its conductors.
conductor_report report_with(int n, std::vector<double> c)
{
    conductor_report r;
    r.converged = true;
    r.map.conductors.resize(std::size_t(n) + 1);
    for (int k = 0; k <= n; ++k)
        r.map.conductors[std::size_t(k)].id = k;
    r.charges.charges.assign(std::size_t(n) + 1, 0.0);
    physics::capacitance_matrix m;
    m.size = n;
    m.values = std::move(c);
    r.capacitance = m;
    return r;
}

} // namespace

class TestCapacitanceDialog : public QObject {
    Q_OBJECT
  private slots:
    void impedances_beside_the_matrix();
};

void TestCapacitanceDialog::impedances_beside_the_matrix()
{
    capacitance_dialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("line_impedance"));
    QVERIFY(label);
    const auto button_places = [&] {
        QList<QRect> places;
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->isVisible()) places << QRect(b->mapTo(&dialog, QPoint(0, 0)), b->size());
        return places;
    };

    // No conductor: no impedance, and the place of every button is the one it keeps.
    dialog.show_report(report_with(0, {}));
    QVERIFY(!label->isVisible());
    QApplication::processEvents();
    const QList<QRect> places = button_places();
    QVERIFY(!places.isEmpty());

    // A coax with b/a = 2 in vacuum: C = 2 pi eps0 / ln 2, Z0 = eta0 ln 2 / (2 pi).
    const double coax = 2 * std::numbers::pi / std::log(2.0);
    dialog.show_report(report_with(1, {coax}));
    QVERIFY(label->isVisible());
    QVERIFY2(label->text().contains(QStringLiteral("1: %1 Ω").arg(figure_text(eta0 * std::log(2.0) / (2 * std::numbers::pi)))),
             qPrintable(label->text()));
    QVERIFY(!label->text().contains(QStringLiteral("even")));
    QApplication::processEvents();
    QCOMPARE(button_places(), places);

    // A symmetric pair: the even and odd impedances from C11 +- C12, the differential twice
    // the odd one, the common half the even one.
    dialog.show_report(report_with(2, {5.0, -1.0, -1.0, 5.0}));
    const auto z = [](double c) { return figure_text(eta0 / c); };
    for (const QString& part :
         {QStringLiteral("Z even %1 Ω").arg(z(4.0)), QStringLiteral("Z odd %1 Ω").arg(z(6.0)),
          QStringLiteral("differential %1 Ω").arg(figure_text(2 * eta0 / 6.0)),
          QStringLiteral("common %1 Ω").arg(figure_text(eta0 / 4.0 / 2)),
          QStringLiteral("2: %1 Ω").arg(z(5.0))})
        QVERIFY2(label->text().contains(part), qPrintable(label->text() + " lacks " + part));
    QApplication::processEvents();
    QCOMPARE(button_places(), places);
}

QTEST_MAIN(TestCapacitanceDialog)
#include "test_capacitance_dialog.moc"
