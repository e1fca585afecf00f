// SPDX-License-Identifier: MIT
#include "window/capacitance_dialog.hpp"

#include "physics/lines.hpp"
#include "window/convergence_window.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace marovin {
namespace {

// Builds every text label of the dialog. Plain-text format means a failure message or figure is
// never read as rich text. Wrapping keeps long notes inside the dialog's width. Selection by mouse
// and keyboard lets a figure be copied out. The object name lets the label be found by name.
QLabel* plain_label(QWidget* parent, const char* name, const QString& text = {})
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// Builds a read-only table that selects one whole row at a time, with no row numbers and columns
// sized to their contents. The two matrix tables turn the row header back on and switch to single
// cells after this.
QTableWidget* table(QWidget* parent, const char* name, const QString& accessible)
{
    auto* t = new QTableWidget(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setAccessibleName(accessible);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return t;
}

// Aligns figures to the right, so those in one column line up by their last digit.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// Formats a number through figure_text, with four significant figures, as in the convergence
// window: 0.000123456 shows as 0.0001235.
QTableWidgetItem* number_cell(double value) { return cell(figure_text(value)); }

} // namespace

capacitance_dialog::capacitance_dialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("capacitance_dialog"));
    setWindowTitle(QStringLiteral("Conductors and capacitance"));
    setModal(false);

    note_ = plain_label(this, "convergence_note");
    solve_ = new QPushButton(QStringLiteral("&Solve to convergence"), this);
    solve_->setObjectName(QStringLiteral("solve"));
    // With auto-default off, taking the focus does not make this the button that Return presses in
    // the dialog.
    solve_->setAutoDefault(false);
    connect(solve_, &QPushButton::clicked, this, &capacitance_dialog::solve_requested);
    auto* note_row = new QHBoxLayout;
    note_row->addWidget(note_, 1);
    note_row->addWidget(solve_, 0, Qt::AlignTop);

    auto* conductors_caption =
        plain_label(this, "conductors_caption",
                    QStringLiteral("C&onductors (choose one to mark it on the output display; "
                                   "charges and capacitances per unit length, in units of ε0):"));
    conductors_ = table(this, "conductors", QStringLiteral("Conductors"));
    conductors_->setColumnCount(6);
    conductors_->setHorizontalHeaderLabels(
        {QStringLiteral("Conductor"), QStringLiteral("Potential"), QStringLiteral("Cells"),
         QStringLiteral("Charge (ε0)"), QStringLiteral("C self (ε0)"),
         QStringLiteral("C self (pF/m)")});
    conductors_caption->setBuddy(conductors_);
    // Chosen by moving to a row (mouse or arrow keys), or by clicking it again after a
    // refresh took the mark away.
    const auto choose = [this](int row) {
        // The row is checked against report_'s list because currentCellChanged reports -1 when no
        // cell is current. Rows are filled in the list's order, so row k is conductor k.
        if (row >= 0 && row < int(report_.map.conductors.size()))
            emit conductor_chosen(report_.map.conductors[std::size_t(row)].id);
    };
    connect(conductors_, &QTableWidget::currentCellChanged, this, choose);
    connect(conductors_, &QTableWidget::cellClicked, this, choose);

    matrix_note_ = plain_label(this, "matrix_note");
    auto* eps0_caption =
        plain_label(this, "matrix_eps0_caption", QStringLiteral("Capacitance &matrix (ε0):"));
    matrix_eps0_ = table(this, "matrix_eps0", QStringLiteral("Capacitance matrix in units of ε0"));
    eps0_caption->setBuddy(matrix_eps0_);
    auto* pf_caption =
        plain_label(this, "matrix_pf_caption", QStringLiteral("Capacitance matrix (&pF/m):"));
    matrix_pf_ = table(this, "matrix_pf", QStringLiteral("Capacitance matrix in pF/m"));
    pf_caption->setBuddy(matrix_pf_);
    // In the matrix tables the row header shows conductor ids, and each cell is selectable on its
    // own, since a cell belongs to a pair of conductors and not to a row.
    for (QTableWidget* t : {matrix_eps0_, matrix_pf_}) {
        t->verticalHeader()->setVisible(true);
        t->setSelectionBehavior(QAbstractItemView::SelectItems);
    }
    failures_ = plain_label(this, "failures");
    impedance_ = plain_label(this, "line_impedance");

    auto* buttons = new QDialogButtonBox(this);
    auto* copy = buttons->addButton(QStringLiteral("Copy as CS&V"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copy_csv"));
    // Builds the CSV from report_ at the time of the click, so it matches the report last shown.
    connect(copy, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(QString::fromStdString(conductor_csv(report_)));
    });
    auto* close = buttons->addButton(QDialogButtonBox::Close);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // Auto-default goes off on every button of the box, for the same reason as on Solve.
    for (QAbstractButton* b : buttons->buttons())
        if (auto* push = qobject_cast<QPushButton*>(b)) push->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(note_row);
    layout->addWidget(conductors_caption);
    layout->addWidget(conductors_, 2);
    layout->addWidget(matrix_note_);
    layout->addWidget(eps0_caption);
    layout->addWidget(matrix_eps0_, 1);
    layout->addWidget(pf_caption);
    layout->addWidget(matrix_pf_, 1);
    layout->addWidget(impedance_);
    layout->addWidget(failures_);
    layout->addWidget(buttons);
    resize(560, 560);
}

void capacitance_dialog::show_report(const conductor_report& report)
{
    // Copies the report before anything else: the table's choose handler, the Copy button and
    // impedance_text all read report_ later, not the argument.
    report_ = report;
    if (report_.converged) {
        note_->setText(
            QStringLiteral("The potentials are converged: estimated error %1, largest "
                           "residual %2.")
                .arg(figure_text(report_.estimated_error), figure_text(report_.residual)));
    } else {
        note_->setText(
            QStringLiteral("The potentials are not converged (estimated error %1, "
                           "largest residual %2): the charges below are those of the "
                           "current potentials, not the answer. The capacitances do "
                           "not depend on them.")
                .arg(figure_text(report_.estimated_error), figure_text(report_.residual)));
    }
    // Offers Solve only while the potentials are not converged.
    solve_->setVisible(!report_.converged);
    fill_conductors();

    // Three cases. With no matrix in the report (more than max_capacitance_conductors conductors),
    // or a matrix of size 0 (ground only), a note explains why the tables are empty. Otherwise the
    // tables are filled.
    const bool matrix = report_.capacitance && report_.capacitance->size > 0;
    if (!report_.capacitance)
        matrix_note_->setText(QStringLiteral("The capacitance matrix is left out: there are %1 "
                                             "conductors, more than %2.")
                                  .arg(report_.map.count())
                                  .arg(max_capacitance_conductors));
    else if (report_.capacitance->size == 0)
        matrix_note_->setText(QStringLiteral("There is no conductor besides the ground, so no "
                                             "capacitance matrix."));
    // Hides the note whenever a matrix is shown, so text left from an earlier report is not seen.
    matrix_note_->setVisible(!matrix);
    // Each fill_matrix call empties and hides its table when there is no matrix.
    fill_matrix(matrix_eps0_, false);
    fill_matrix(matrix_pf_, true);

    // Collects the charge failures first, then the capacitance failures, one per line.
    QStringList failures;
    for (const std::string& f : report_.charges.failures)
        failures << QString::fromStdString(f);
    if (report_.capacitance)
        for (const std::string& f : report_.capacitance->failures)
            failures << QString::fromStdString(f);
    failures_->setText(failures.join(QLatin1Char('\n')));
    impedance_->setText(impedance_text());
    // Hides each label when empty, so it takes no room in the layout.
    impedance_->setVisible(!impedance_->text().isEmpty());
    failures_->setVisible(!failures.isEmpty());
}

QString capacitance_dialog::impedance_text() const
{
    // Returns empty text in the same two cases in which show_report hides the matrices.
    if (!report_.capacitance || report_.capacitance->size == 0) return {};
    const physics::square_matrix c = physics::matrix_of(*report_.capacitance);
    // Passes the same matrix as both capacitances, as in vacuum, where C0 equals C.
    const physics::line_parameters p = physics::line_parameters_of(c, c);
    // A failure from the line computation replaces the whole text.
    if (!p.failure.empty()) return QString::fromStdString(p.failure);
    QStringList lines;
    for (const physics::line& l : p.lines)
        lines << QStringLiteral("%1: %2 Ω").arg(l.id).arg(figure_text(l.z0));
    QString text = QStringLiteral("As lines in vacuum, Z0 of each conductor (the others at 0 V): ") +
                   lines.join(QStringLiteral(", ")) + QLatin1Char('.');
    // Adds the pair's impedances only when there are four modes. They are read from mode 0 for
    // even, 1 for odd, 3 for differential and 2 for common.
    if (p.modes.size() == 4)
        text += QStringLiteral(" The pair: Z even %1 Ω, Z odd %2 Ω (differential %3 Ω, "
                               "common %4 Ω).")
                    .arg(figure_text(p.modes[0].z), figure_text(p.modes[1].z),
                         figure_text(p.modes[3].z), figure_text(p.modes[2].z));
    return text;
}

void capacitance_dialog::fill_conductors()
{
    // Blocks the table's signals while it is refilled. Otherwise currentCellChanged would fire as
    // rows are replaced and emit conductor_chosen for a conductor nobody chose.
    const QSignalBlocker quiet(conductors_);
    const auto& list = report_.map.conductors;
    conductors_->clearContents();
    conductors_->setRowCount(int(list.size()));
    for (std::size_t k = 0; k < list.size(); ++k) {
        const physics::conductor& c = list[k];
        const int row = int(k);
        conductors_->setItem(row, 0,
                             cell(c.id == physics::ground_id ? QStringLiteral("0 (ground)")
                                                             : QString::number(c.id)));
        conductors_->setItem(row, 1, number_cell(c.potential));
        conductors_->setItem(row, 2, cell(QString::number(c.cells)));
        conductors_->setItem(
            row, 3,
            number_cell(k < report_.charges.charges.size() ? report_.charges.charges[k] : 0));
        // Leaves the self-capacitance cells empty on the ground row and when the report has no
        // matrix. The matrix is indexed by conductor id.
        const bool self = c.id != physics::ground_id && report_.capacitance;
        conductors_->setItem(row, 4,
                             self ? number_cell(report_.capacitance->at(c.id, c.id)) : cell({}));
        conductors_->setItem(
            row, 5,
            self ? number_cell(report_.capacitance->picofarads_per_metre(c.id, c.id)) : cell({}));
    }
}

void capacitance_dialog::fill_matrix(QTableWidget* table, bool picofarads)
{
    // Without a matrix n is 0, so the loops below never dereference report_.capacitance.
    const int n = report_.capacitance ? report_.capacitance->size : 0;
    // clear() also removes the header labels, so they are set again below.
    table->clear();
    table->setRowCount(n);
    table->setColumnCount(n);
    QStringList ids;
    // Matrix indices run from 1 to n. For n = 2 the headers read 1 and 2, and table cell (0, 0)
    // holds entry (1, 1).
    for (int i = 1; i <= n; ++i)
        ids << QString::number(i);
    table->setHorizontalHeaderLabels(ids);
    table->setVerticalHeaderLabels(ids);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            const physics::capacitance_matrix& c = *report_.capacitance;
            table->setItem(i - 1, j - 1,
                           number_cell(picofarads ? c.picofarads_per_metre(i, j) : c.at(i, j)));
        }
    // Hides the table when there is no matrix.
    table->setVisible(n > 0);
}

} // namespace marovin
