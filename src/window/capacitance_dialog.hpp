// SPDX-License-Identifier: MIT
// "Conductors and capacitance…" (Ctrl+K): the conductors of the grids with their
// potentials, cells and charges, their self-capacitance, and the capacitance matrix, as a
// conductor_report holds them, and each conductor's characteristic impedance as a
// transmission line (physics/lines.hpp; the window's problem is in vacuum, so C0 = C and
// Z0 = 1 / (c C)), with the even and odd impedances of a pair. Not modal: the window stays in use beside it, so that a
// run or a solve can go on while it is open (it follows them) and a conductor chosen in
// its table can be seen on the output display.
#pragma once

#include "physics/conductor_report.hpp"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

namespace marovin {

class capacitance_dialog : public QDialog {
    Q_OBJECT
  public:
    explicit capacitance_dialog(QWidget* parent);

    void show_report(const conductor_report& report);
    const conductor_report& report() const { return report_; }

  signals:
    // The conductor with this id was chosen in the table (by mouse or keyboard).
    void conductor_chosen(int id);
    // "Solve to convergence" was pressed.
    void solve_requested();

  private:
    void fill_conductors();
    void fill_matrix(QTableWidget* table, bool picofarads);
    // Z0 of every conductor, and of a pair its modes; empty without a matrix.
    QString impedance_text() const;

    conductor_report report_;
    QLabel* note_;
    QPushButton* solve_;
    QTableWidget* conductors_;
    QLabel* matrix_note_;
    QTableWidget* matrix_eps0_;
    QTableWidget* matrix_pf_;
    QLabel* failures_;
    QLabel* impedance_;
};

} // namespace marovin
