// SPDX-License-Identifier: MIT
// What the window offers beyond its controls: the context menu of the output display and
// the plot, solving to convergence (F5), the conductors and their capacitance (Ctrl+K),
// field lines over the output display (Ctrl+L), the convergence window (Ctrl+I) and the
// help (F1).
#include "display/cross_section.hpp"
#include "display/field_line_picture.hpp"
#include "display/maps.hpp"
#include "gradient/gradients.hpp"
#include "numbers/numbers.hpp"
#include "physics/capacitance.hpp"
#include "physics/charges.hpp"
#include "physics/conductors.hpp"
#include "physics/convergence.hpp"
#include "physics/field_components.hpp"
#include "physics/field_lines.hpp"
#include "physics/grid_arrays.hpp"
#include "physics/units.hpp"
#include "run_helpers.hpp"
#include "solve/multigrid.hpp"
#include "solve/stencil.hpp"
#include "solve/sweep_error.hpp"
#include "window/main_window.hpp"
#include "window/surface_view.hpp"
#include "window_fixtures.hpp"

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <bit>
#include <cmath>
#include <memory>

using namespace marovin;
using namespace marovin::testing;

namespace {

// A problem painted as a user paints one: a positive plate, a negative bar and a
// grounded block, on white.
bool save_electrodes(const QString& path)
{
    // The picture is 200 x 200, the size of the window's pictures, with three filled rectangles on
    // white: the plate covers cells 60..79 x 90..109, the bar 120..129 x 60..139 and the black
    // block 95..104 x 25..34. Later tests rely on these places, for instance the marked plate
    // outline and the bar's corner pixel at 120, 60.
    QImage picture(200, 200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(QRect(60, 90, 20, 20), QColor(120, 0, 0));
    painter.fillRect(QRect(120, 60, 10, 80), QColor(0, 0, 80));
    painter.fillRect(QRect(95, 25, 10, 10), Qt::black);
    // The painter is ended before the save, so the image is no longer a painting device when it is
    // written.
    painter.end();
    return picture.save(path, "PNG");
}

// Loads the electrodes and initialises: random potentials in the free cells.
void load_electrodes(Form1& form, fake_dialogs& dialogs, const QString& path)
{
    // The answer must be set before Command2 is clicked, so that the open dialog returns this path
    // at once instead of showing a real dialog. Initialising (Command4) comes after loading, so
    // the random start fills the free cells around the electrodes just loaded.
    dialogs.answer_open(path);
    click(form, "Command2");
    click(form, "Command4");
}

bool shown_active(Form1& form)
{
    // Right clicks through the window handle and key shortcuts need the active window.
    // qWaitForWindowActive returns false on timeout, so the callers' QVERIFY fails there rather
    // than later in a confusing place.
    form.show();
    return QTest::qWaitForWindowActive(&form);
}

std::unique_ptr<grids> copy_of(const grids& from)
{
    // A fresh grids object filled cell by cell over grid_size x grid_size, so later sweeps or
    // solves on the copy leave the form's grids untouched.
    auto g = std::make_unique<grids>();
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y) {
            g->voltage_grid[x][y] = from.voltage_grid[x][y];
            g->fixed_grid[x][y] = from.fixed_grid[x][y];
            g->field_grid[x][y] = from.field_grid[x][y];
        }
    return g;
}

// The converged solution of the grids, by the solver directly.
std::unique_ptr<grids> solved(const grids& from)
{
    // The form's grids are copied first, so the expected solution never changes the state the test
    // is about to act on.
    auto g = copy_of(from);
    const grid_arrays a = arrays_of(*g);
    // The result is read from g, so the solve must reach g's potentials through a.potential.
    solve::multigrid_solver(a.geometry()).solve(a.potential);
    return g;
}

// The first cell whose potential differs in any bit; empty when none does.
QString potential_mismatch(const grids& a, const grids& b)
{
    // Cells are compared by their bits, so 0 and -0 differ, and any change in the last bit shows.
    // The 17 significant digits in the message are enough to tell any two doubles apart.
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            if (std::bit_cast<std::uint64_t>(a.voltage_grid[x][y]) !=
                std::bit_cast<std::uint64_t>(b.voltage_grid[x][y]))
                return QStringLiteral("cell %1, %2: %3 and %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.voltage_grid[x][y], 0, 'g', 17)
                    .arg(b.voltage_grid[x][y], 0, 'g', 17);
    return {};
}

// Loaded PNGs and clipboard images can come back in another format, and QImage's comparison takes
// the format into account, so both sides are brought to RGB32 first.
QImage as_rgb32(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

surface_view* view(Form1& form, const char* name) { return control<surface_view>(form, name); }

QAction* action(Form1& form, const char* name) { return control<QAction>(form, name); }

// Presses the right button over pixel `at` of a picture, as the window system delivers it
// (through the window, which also asks for the context menu), and returns the menu.
QMenu* right_click(Form1& form, const char* picture, QPoint at)
{
    // The point is first moved out by the view's border, because pixel (0, 0) of the picture lies
    // inside that border. It is then mapped into the window's coordinates, since the click goes to
    // the window handle.
    surface_view* v = view(form, picture);
    const QPoint in_window =
        v->mapTo(&form, at + QPoint(surface_view::border, surface_view::border));
    QTest::mouseClick(form.windowHandle(), Qt::RightButton, {}, in_window);
    // The menu is whatever popup is open after the click. The result is null if none is open or
    // the popup is not a QMenu, and callers QVERIFY it.
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QAction* entry(QMenu* menu, const char* name)
{
    // Entries are matched by objectName, not by text, so a renamed caption does not break the
    // lookup. The result is null when no entry has the name.
    for (QAction* a : menu->actions())
        if (a->objectName() == QLatin1String(name)) return a;
    return nullptr;
}

// Chooses a menu entry with the keyboard, as a user would after opening it.
void choose(QMenu* menu, QAction* chosen)
{
    // Making the entry active and then pressing Return triggers it through the menu's own keyboard
    // handling, as a user's choice would.
    menu->setActiveAction(chosen);
    QTest::keyClick(menu, Qt::Key_Return);
}

// The expected text of a readout label: the value cut to three decimals and then written by
// number_text. It is compared with Label20 and Label19 after a solve.
QString readout(double v) { return QString::fromStdString(number_text(cut_three_decimals(v))); }

physics::field_line_set traced(grids& g)
{
    // Everything is traced from one view of g. First the conductors are found, then their charges
    // are checked against that map, and the field is computed from the same cells, so the lines
    // match the grids as they stand.
    const physics::cell_view cells = arrays_of(g).view();
    const physics::conductor_map map = physics::find_conductors(cells);
    return physics::trace_field_lines(cells, map, physics::check_charges(cells, map).charges,
                                      physics::electric_field(cells));
}

QString cell_text(QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

QString figure(double value) { return QString::number(value, 'g', 4); }

} // namespace

// Each test builds its own Form1 with fake_dialogs, so no test sees another's grids, warnings or
// dialog answers.
class TestAdditions : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();

    void context_menu_lists_every_addition_once_data();
    void context_menu_lists_every_addition_once();
    void context_menu_saves_and_copies_its_own_picture_data();
    void context_menu_saves_and_copies_its_own_picture();
    void keys_reach_the_additions_from_anywhere_data();
    void keys_reach_the_additions_from_anywhere();

    void solve_gives_the_solvers_grid_and_refreshes_as_a_run_ends_data();
    void solve_gives_the_solvers_grid_and_refreshes_as_a_run_ends();
    void solve_during_a_run_lets_the_run_go_on_from_it();
    void solve_before_initialise_keeps_the_zero_grid();

    void conductors_table_holds_the_physics_numbers();
    void conductors_dialog_offers_a_solve_until_converged();
    void too_many_conductors_leave_out_the_matrix();
    void choosing_a_conductor_marks_it_until_the_next_map();

    void field_lines_are_drawn_over_the_map_as_printed();
    void convergence_window_shows_the_library_figures();

    void help_describes_the_map_shown_data();
    void help_describes_the_map_shown();
    void texts_are_plain_and_every_control_is_named();

  private:
    // The temporary folder lasts as long as the test object, so the electrode picture written in
    // initTestCase stays there for every test.
    QTemporaryDir dir_;
    QString electrodes_;
};

void TestAdditions::initTestCase()
{
    // initTestCase runs once before all tests, so each test loads the same electrode picture from
    // here.
    electrodes_ = dir_.filePath(QStringLiteral("electrodes.png"));
    QVERIFY(save_electrodes(electrodes_));
}

void TestAdditions::context_menu_lists_every_addition_once_data()
{
    // Each row's tag is also the name of the picture it clicks, read back through currentDataTag.
    QTest::addColumn<bool>("picks_point");
    QTest::newRow("Picture1") << true;
    QTest::newRow("Picture3") << false;
}

void TestAdditions::context_menu_lists_every_addition_once()
{
    QFETCH(bool, picks_point);
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    // The right click lands at picture pixel (30, 40), which the point check below reads back.
    QMenu* menu = right_click(form, QTest::currentDataTag(), {30, 40});
    QVERIFY(menu);

    // Each entry becomes "text<TAB>shortcut" in portable form, and separators are skipped, so the
    // comparison checks both order and keys.
    QStringList listed;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            listed << a->text() + QLatin1Char('\t') +
                          a->shortcut().toString(QKeySequence::PortableText);
    const QStringList expected = {"Solve to convergence\tF5",
                                  "Conductors and capacitance…\tCtrl+K",
                                  "Field lines\tCtrl+L",
                                  "Convergence…\tCtrl+I",
                                  "Help\tF1",
                                  "Save picture…\tCtrl+S",
                                  "Copy\tCtrl+C"};
    QCOMPARE(listed, expected);
    QVERIFY(entry(menu, "field_lines")->isCheckable());

    // The right button is a press like any other on the output display: it picks the point.
    QCOMPARE(control<QLineEdit>(form, "Text3")->text(), picks_point ? "30" : "0");
    QCOMPARE(control<QLineEdit>(form, "Text4")->text(), picks_point ? "40" : "0");
    menu->close();

    // The keyboard opens the same menu on the picture that has the focus.
    view(form, QTest::currentDataTag())->setFocus();
    // Shift+F10 is the keyboard's context menu key. It is sent to the widget that actually has the
    // focus, so the test also checks that setFocus took effect.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), expected.size() + 1); // and one separator
    menu->close();
}

void TestAdditions::context_menu_saves_and_copies_its_own_picture_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("Picture1") << "Save output display"
                              << "output.png";
    QTest::newRow("Picture3") << "Save cross-section plot"
                              << "cross-section.png";
}

void TestAdditions::context_menu_saves_and_copies_its_own_picture()
{
    QFETCH(QString, title);
    QFETCH(QString, proposed);
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    // The known state gives both pictures content to save and copy. wanted is the picture under
    // the click, and other is the remaining one.
    fill_known_state(form.field_grids());
    click(form, "Command3");
    click(form, "Command10");
    const bool plot = QTest::currentDataTag() == QLatin1String("Picture3");
    const QImage wanted = plot ? form.picture3_surface().image : form.picture1_surface().image;
    const QImage other = plot ? form.picture1_surface().image : form.picture3_surface().image;

    const QString path = dir_.filePath(QStringLiteral("%1.png").arg(QTest::currentDataTag()));
    dialogs.answer_save(path);
    QMenu* menu = right_click(form, QTest::currentDataTag(), {5, 6});
    QVERIFY(menu);
    choose(menu, entry(menu, "save_picture"));
    QVERIFY(dialogs.warnings.empty());
    QCOMPARE(dialogs.save_titles, QStringList{title});
    // Only the file name of the proposal is checked, not its folder.
    QCOMPARE(QFileInfo(dialogs.proposals.value(0)).fileName(), proposed);
    QCOMPARE(as_rgb32(QImage(path)), wanted);

    // The clipboard starts out holding the other picture, so a Copy that took the wrong picture,
    // or copied nothing, fails the comparison.
    QGuiApplication::clipboard()->setImage(other);
    menu = right_click(form, QTest::currentDataTag(), {5, 6});
    QVERIFY(menu);
    choose(menu, entry(menu, "copy_picture"));
    QCOMPARE(as_rgb32(QGuiApplication::clipboard()->image()), wanted);
}

void TestAdditions::keys_reach_the_additions_from_anywhere_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("triggered");
    // Five keys from each of four focused controls make 20 rows, tagged for example "solve on
    // Command1".
    struct row {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* action;
    };
    const row rows[] = {{Qt::Key_F5, Qt::NoModifier, "solve"},
                        {Qt::Key_K, Qt::ControlModifier, "conductors"},
                        {Qt::Key_L, Qt::ControlModifier, "field_lines"},
                        {Qt::Key_I, Qt::ControlModifier, "convergence"},
                        {Qt::Key_F1, Qt::NoModifier, "help"}};
    for (const char* focus : {"Command1", "Picture1", "Text1", "Option1"})
        for (const row& r : rows)
            QTest::addRow("%s on %s", r.action, focus)
                << focus << r.key << int(r.modifiers) << QString::fromLatin1(r.action);
}

void TestAdditions::keys_reach_the_additions_from_anywhere()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, triggered);
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    // One spy per action, so the loop below can check that only the pressed key's action fired,
    // and fired exactly once.
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
    for (const char* name : {"solve", "conductors", "field_lines", "convergence", "help"}) {
        QAction* a = action(form, name);
        QVERIFY(a);
        spies.emplace_back(name, std::make_unique<QSignalSpy>(a, &QAction::triggered));
    }
    auto* target = form.findChild<QWidget*>(focus);
    target->setFocus();

    // The key goes to the focused control, not to the window, so the shortcuts must work wherever
    // the focus is.
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    for (const auto& [name, spy] : spies)
        QVERIFY2(spy->count() == (name == triggered ? 1 : 0), qPrintable(name));
    // Text1 still reads "1000": a key taken as a shortcut must not also type into the line edit
    // that had the focus.
    QCOMPARE(control<QLineEdit>(form, "Text1")->text(), "1000");
    QVERIFY(dialogs.warnings.empty());

    // The keys work from the small windows too, once one of them has the focus.
    QWidget* opened = QApplication::activeWindow();
    if (opened && opened != &form) {
        for (const auto& [name, spy] : spies)
            spy->clear();
        // F5 in the opened small window must trigger solve and nothing else.
        QTest::keyClick(opened, Qt::Key_F5);
        for (const auto& [name, spy] : spies)
            QVERIFY2(spy->count() == (name == QLatin1String("solve") ? 1 : 0), qPrintable(name));
    }
}

void TestAdditions::solve_gives_the_solvers_grid_and_refreshes_as_a_run_ends_data()
{
    // Each row checks a different map kind, so the refresh after a solve draws whichever map is
    // chosen.
    QTest::addColumn<QString>("option");
    QTest::newRow("voltage") << "Option1";
    QTest::newRow("field strength") << "Option2";
    QTest::newRow("equipotentials") << "Option3";
}

void TestAdditions::solve_gives_the_solvers_grid_and_refreshes_as_a_run_ends()
{
    QFETCH(QString, option);
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    load_electrodes(form, dialogs, electrodes_);
    control<QRadioButton>(form, qPrintable(option))->setChecked(true);
    // The point is set to (57, 100) for the readouts, and Text6 to 4 for the equipotential band
    // width that draw_equipotentials gets below.
    set_text(form, "Text3", "57");
    set_text(form, "Text4", "100");
    set_text(form, "Text6", "4");
    // The status label is set to "Running..." first, so finding "Ready/finished." afterwards
    // proves that the solve set it.
    control<QLabel>(form, "Label7")->setText(QStringLiteral("Running..."));
    // The expected solution is taken from the grids before F5, by the solver called directly.
    const auto expected = solved(form.field_grids());
    QSignalSpy refreshed(&form, &Form1::display_refreshed);

    QTest::keyClick(&form, Qt::Key_F5);

    QCOMPARE(potential_mismatch(form.field_grids(), *expected), QString());
    surface display = make_output_display();
    // The expected map is drawn from the expected grids with the library's drawing functions. The
    // field strength has to be calculated before it can be drawn, and its drawing must report
    // success.
    if (option == QLatin1String("Option1")) draw_voltage_field(*expected, display);
    if (option == QLatin1String("Option2")) {
        calculate_field_strength(*expected);
        QVERIFY(draw_field_strength(*expected, display));
    }
    if (option == QLatin1String("Option3")) draw_equipotentials(*expected, display, 10, 4);
    QCOMPARE(form.picture1_surface().image, display.image);
    QCOMPARE(label_text(form, "Label20"), readout(expected->voltage_grid[57][100]));
    QCOMPARE(label_text(form, "Label19"), readout(expected->field_grid[57][100]));
    surface plot = make_plot();
    draw_cross_section(*expected, plot);
    QCOMPARE(form.picture3_surface().image, plot.image);
    QCOMPARE(label_text(form, "Label7"), QStringLiteral("Ready/finished."));
    // A solve refreshes the display exactly once, as the end of a run does.
    QCOMPARE(refreshed.count(), 1);
    QVERIFY(dialogs.warnings.empty());
}

void TestAdditions::solve_during_a_run_lets_the_run_go_on_from_it()
{
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    fill_known_state(form.field_grids());
    // An electrode column at x = 100, y = 80..119, at 200, so the solution is not flat.
    for (int y = 80; y < 120; ++y) { // an electrode, so the solution is not flat
        form.field_grids().fixed_grid[100][y] = true;
        form.field_grids().voltage_grid[100][y] = 200;
    }
    auto expected = copy_of(form.field_grids());
    // Text1 asks for 5 sweeps. With Text2 at "0" the log expects a refresh after every sweep.
    set_text(form, "Text1", "5");
    set_text(form, "Text2", "0");
    run_log log(form);
    // F5 pressed while the second refresh is drawn arrives where the run lets events
    // through, after sweep 2.
    log.at_refresh[2] = [&] { when_events_run(form, [&] { QTest::keyClick(&form, Qt::Key_F5); }); };
    click(form, "Command5");

    // The expected path is 2 sweeps, then a solve, then the remaining 3 sweeps: 5 sweeps in all,
    // with the solve in between.
    for (int i = 0; i < 2; ++i)
        relax_cycle(*expected);
    expected = solved(*expected);
    for (int i = 0; i < 3; ++i)
        relax_cycle(*expected);
    QCOMPARE(potential_mismatch(form.field_grids(), *expected), QString());
    QCOMPARE(log.events, (sweep_list(1, 1, 5) << "end"));
    QCOMPARE(label_text(form, "Label7"), QStringLiteral("Ready/finished."));
    // The sweep count stays 5, so the solve adds no sweeps.
    QCOMPARE(form.convergence().sweeps(), std::uint64_t(5));
}

void TestAdditions::solve_before_initialise_keeps_the_zero_grid()
{
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    // F5 is pressed before any Initialise, so the grids still hold their zeros. The bit check also
    // rejects a -0 left by the solve.
    QTest::keyClick(&form, Qt::Key_F5);
    const grids& g = form.field_grids();
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            QVERIFY(std::bit_cast<std::uint64_t>(g.voltage_grid[x][y]) == 0);
    // A potential of 0 maps to (0 + 255) / 510 = 0.5 on the spectrum, so the whole picture is that
    // single colour.
    QImage green(200, 200, QImage::Format_RGB32);
    green.fill(to_rgb(spectrum_gradient(0.5)));
    QCOMPARE(form.picture1_surface().image, green);
    QCOMPARE(label_text(form, "Label20"), QStringLiteral(" 0"));
    QCOMPARE(label_text(form, "Label7"), QStringLiteral("Ready/finished."));
    QVERIFY(dialogs.warnings.empty());
}

void TestAdditions::conductors_table_holds_the_physics_numbers()
{
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    load_electrodes(form, dialogs, electrodes_);
    // The solve comes first, so the dialog shows the numbers of the converged potentials. Those
    // are the same numbers the test computes next.
    QTest::keyClick(&form, Qt::Key_F5);
    QTest::keyClick(&form, Qt::Key_K, Qt::ControlModifier);
    auto* dialog = form.findChild<QDialog*>(QStringLiteral("capacitance_dialog"));
    QVERIFY(dialog && dialog->isVisible() && !dialog->isModal());

    // The expected figures come from the form's grids after the solve, computed by the physics
    // functions directly.
    const physics::cell_view cells = arrays_of(form.field_grids()).view();
    const physics::conductor_map map = physics::find_conductors(cells);
    const physics::charge_report charges = physics::check_charges(cells, map);
    const physics::capacitance_matrix c = physics::capacitance(cells, map);
    // Two conductors, the plate and the bar. The black block is grounded and belongs to conductor
    // 0, which is not counted, so the table has count + 1 = 3 rows.
    QCOMPARE(map.count(), 2);

    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("conductors"));
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 3);
    // The loop runs from 0 to the count inclusive. Row 0 is ground, whose self-capacitance columns
    // stay empty.
    for (int k = 0; k <= map.count(); ++k) {
        const physics::conductor& conductor = map.conductors[std::size_t(k)];
        QCOMPARE(cell_text(table, k, 0), k == 0 ? "0 (ground)" : QString::number(k));
        QCOMPARE(cell_text(table, k, 1), figure(conductor.potential));
        QCOMPARE(cell_text(table, k, 2), QString::number(conductor.cells));
        QCOMPARE(cell_text(table, k, 3), figure(charges.charges[std::size_t(k)]));
        QCOMPARE(cell_text(table, k, 4), k == 0 ? QString() : figure(c.at(k, k)));
        QCOMPARE(cell_text(table, k, 5),
                 k == 0 ? QString()
                        : figure(physics::capacitance_picofarads_per_metre(c.at(k, k))));
    }
    for (const char* name : {"matrix_eps0", "matrix_pf"}) {
        auto* matrix = dialog->findChild<QTableWidget*>(QString::fromLatin1(name));
        QVERIFY(matrix);
        QCOMPARE(matrix->rowCount(), 2);
        QCOMPARE(matrix->columnCount(), 2);
        const bool pf = QLatin1String(name) == QLatin1String("matrix_pf");
        for (int i = 1; i <= 2; ++i)
            for (int j = 1; j <= 2; ++j)
                QCOMPARE(cell_text(matrix, i - 1, j - 1),
                         figure(pf ? c.picofarads_per_metre(i, j) : c.at(i, j)));
    }

    // The CSV carries every number in full.
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("copy_csv")), Qt::LeftButton);
    const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), "conductor,potential,cells,charge (eps0),self-capacitance (eps0),"
                             "self-capacitance (pF/m)");
    for (int k = 0; k <= 2; ++k) {
        const QStringList fields = lines.value(1 + k).split(QLatin1Char(','));
        QCOMPARE(fields.size(), 6);
        QCOMPARE(fields[0].toInt(), k);
        QCOMPARE(fields[1].toDouble(), map.conductors[std::size_t(k)].potential);
        QCOMPARE(fields[2].toInt(), map.conductors[std::size_t(k)].cells);
        // The CSV values are parsed and compared with the computed doubles, not with the table's
        // four-digit text, so the CSV has to carry more digits than the table shows.
        QCOMPARE(fields[3].toDouble(), charges.charges[std::size_t(k)]);
        if (k > 0) {
            QCOMPARE(fields[4].toDouble(), c.at(k, k));
            QCOMPARE(fields[5].toDouble(), c.picofarads_per_metre(k, k));
        }
    }
    QCOMPARE(lines.value(4), QString());
    QCOMPARE(lines.value(5), "capacitance matrix (eps0),1,2");
    for (int i = 1; i <= 2; ++i) {
        const QStringList eps0 = lines.value(5 + i).split(QLatin1Char(','));
        const QStringList pf = lines.value(9 + i).split(QLatin1Char(','));
        for (int j = 1; j <= 2; ++j) {
            QCOMPARE(eps0.value(j).toDouble(), c.at(i, j));
            QCOMPARE(pf.value(j).toDouble(), c.picofarads_per_metre(i, j));
        }
    }
    QCOMPARE(lines.value(9), "capacitance matrix (pF/m),1,2");
}

void TestAdditions::conductors_dialog_offers_a_solve_until_converged()
{
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    load_electrodes(form, dialogs, electrodes_);
    QTest::keyClick(&form, Qt::Key_K, Qt::ControlModifier);
    auto* dialog = form.findChild<QDialog*>(QStringLiteral("capacitance_dialog"));
    QVERIFY(dialog);
    auto* note = dialog->findChild<QLabel*>(QStringLiteral("convergence_note"));
    auto* solve = dialog->findChild<QPushButton*>(QStringLiteral("solve"));
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("conductors"));
    QVERIFY(note && solve && table);
    // Right after Initialise the free cells hold random values, so the note reports not converged
    // and offers the solve button.
    QVERIFY(note->text().contains(QLatin1String("not converged")));
    QVERIFY(solve->isVisible());
    // The charge from the random start is kept, so the test can see that the table is recomputed
    // after the solve.
    const QString random_charge = cell_text(table, 1, 3);

    const auto expected = solved(form.field_grids());
    QTest::mouseClick(solve, Qt::LeftButton);
    QCOMPARE(potential_mismatch(form.field_grids(), *expected), QString());
    QVERIFY(note->text().startsWith(QLatin1String("The potentials are converged")));
    QVERIFY(!solve->isVisible());
    const physics::cell_view cells = arrays_of(*expected).view();
    const physics::conductor_map map = physics::find_conductors(cells);
    // The charge after the solve is checked with conductor_charges on the solver's own result.
    QCOMPARE(cell_text(table, 1, 3), figure(physics::conductor_charges(cells, map)[1]));
    QVERIFY(cell_text(table, 1, 3) != random_charge);

    // A new start takes it back to not converged.
    click(form, "Command4");
    QVERIFY(note->text().contains(QLatin1String("not converged")));
    QVERIFY(solve->isVisible());
}

void TestAdditions::too_many_conductors_leave_out_the_matrix()
{
    // 70 single electrodes, each a conductor of its own: one solve each would be 70.
    const QString path = dir_.filePath(QStringLiteral("dots.png"));
    QImage picture(200, 200, QImage::Format_RGB32);
    picture.fill(Qt::white);
    // The dots sit at x = 20..164 in steps of 16 and y = 20..140 in steps of 20, each with its own
    // red value from 50 to 119. For k = 69 the dot is at (164, 140) with red 119, which the test
    // expects as row 70's potential, figure(119).
    for (int k = 0; k < 70; ++k)
        picture.setPixel(20 + (k % 10) * 16, 20 + (k / 10) * 20, qRgb(50 + k, 0, 0));
    QVERIFY(picture.save(path, "PNG"));
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    load_electrodes(form, dialogs, path);
    QTest::keyClick(&form, Qt::Key_K, Qt::ControlModifier);
    auto* dialog = form.findChild<QDialog*>(QStringLiteral("capacitance_dialog"));
    QVERIFY(dialog);
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("conductors"));
    QCOMPARE(table->rowCount(), 71);
    QCOMPARE(cell_text(table, 70, 1), figure(119));
    QCOMPARE(cell_text(table, 70, 4), QString());
    auto* note = dialog->findChild<QLabel*>(QStringLiteral("matrix_note"));
    QVERIFY(note->isVisible() && note->text().contains(QLatin1String("70 conductors")));
    QVERIFY(!dialog->findChild<QTableWidget*>(QStringLiteral("matrix_eps0"))->isVisible());
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("copy_csv")), Qt::LeftButton);
    const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    // Only the header, 71 conductor lines and the empty piece after the final newline: no matrix
    // section follows.
    QCOMPARE(lines.size(), 1 + 71 + 1); // the header, the conductors, and the last line's end
    // The two self-capacitance columns are empty, so the line ends with two commas.
    QVERIFY(lines.value(71).endsWith(QLatin1String(",,")));
}

void TestAdditions::choosing_a_conductor_marks_it_until_the_next_map()
{
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    load_electrodes(form, dialogs, electrodes_);
    // The map drawn by Command3 is saved so the marked picture can be compared with it pixel by
    // pixel.
    click(form, "Command3");
    const QImage map = form.picture1_surface().image;
    QTest::keyClick(&form, Qt::Key_K, Qt::ControlModifier);
    auto* table = form.findChild<QTableWidget*>(QStringLiteral("conductors"));
    QVERIFY(table);

    // Conductor 1 is the positive plate, cells 60..79 x 90..109: its outline cells and a
    // frame two pixels around it turn magenta, nothing else changes.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualItemRect(table->item(1, 0)).center());
    const QImage shown = view(form, "Picture1")->shown_image();
    // The mark is drawn only on the view's shown image. The surface that holds the map stays as it
    // was.
    QCOMPARE(form.picture1_surface().image, map);
    const QRect plate(60, 90, 20, 20);
    const QRect frame = plate.adjusted(-2, -2, 2, 2);
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 200; ++y) {
            // The outline is the plate's edge ring (x 60 or 79, or y 90 or 109). The frame is the
            // ring of the rectangle 58..81 x 88..111. Column 59, for example, lies between the two
            // rings and keeps the map's pixel.
            const bool outline =
                plate.contains(x, y) && !plate.adjusted(1, 1, -1, -1).contains(x, y);
            const bool on_frame =
                frame.contains(x, y) && !frame.adjusted(1, 1, -1, -1).contains(x, y);
            const QRgb expected = outline || on_frame ? qRgb(255, 0, 255) : map.pixel(x, y);
            if (shown.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel %1, %2").arg(x).arg(y)));
        }
    // By the keyboard: the next row marks the negative bar instead.
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(view(form, "Picture1")->shown_image().pixel(120, 60), qRgb(255, 0, 255));
    QCOMPARE(view(form, "Picture1")->shown_image().pixel(60, 90), map.pixel(60, 90));

    // The next map takes the mark away.
    click(form, "Command3");
    QCOMPARE(view(form, "Picture1")->shown_image(), form.picture1_surface().image);
}

void TestAdditions::field_lines_are_drawn_over_the_map_as_printed()
{
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    load_electrodes(form, dialogs, electrodes_);
    QTest::keyClick(&form, Qt::Key_F5);
    const QImage map = form.picture1_surface().image;
    const physics::field_line_set lines = traced(form.field_grids());
    // More than 10 traced lines, so the overlay visibly changes the map.
    QVERIFY(lines.lines.size() > 10);

    QTest::keyClick(&form, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(action(form, "field_lines")->isChecked());
    const QImage expected = field_line_picture(map, 1, lines.lines);
    QVERIFY(expected != map);
    surface_view* picture1 = view(form, "Picture1");
    QCOMPARE(picture1->shown_image(), expected);
    // What the window paints, inside the border, and what Ctrl+C copies; the map's own
    // pixels stay as the map drew them.
    QCOMPARE(as_rgb32(picture1->grab().toImage().copy(1, 1, 200, 200)), expected);
    QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(as_rgb32(QGuiApplication::clipboard()->image()), expected);
    QCOMPARE(form.picture1_surface().image, map);

    // Traced again at every refresh, for the potentials then.
    click(form, "Command4");
    set_text(form, "Text1", "3");
    click(form, "Command5");
    QVERIFY(form.picture1_surface().image != map);
    QCOMPARE(picture1->shown_image(), field_line_picture(form.picture1_surface().image, 1,
                                                         traced(form.field_grids()).lines));

    // Turning the lines off again shows the plain map.
    QTest::keyClick(&form, Qt::Key_L, Qt::ControlModifier);
    QVERIFY(!action(form, "field_lines")->isChecked());
    QCOMPARE(picture1->shown_image(), form.picture1_surface().image);
}

void TestAdditions::convergence_window_shows_the_library_figures()
{
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    fill_known_state(form.field_grids());
    // A record interval of 0 lets every refresh add a history point. The test then expects points
    // at 0, 2, 4 and 5 sweeps.
    form.convergence().set_record_interval(std::chrono::milliseconds(0));
    QTest::keyClick(&form, Qt::Key_I, Qt::ControlModifier);
    auto* window = form.findChild<QWidget*>(QStringLiteral("convergence_window"));
    QVERIFY(window && window->isVisible() && !window->isModal());
    const auto figure_of = [&](const char* name) {
        auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
    };
    const auto residual_of = [](grids& g) {
        const grid_arrays a = arrays_of(g);
        return solve::largest_residual(a.geometry(), a.potential);
    };
    const auto estimate_of = [&](grids& g) {
        const grid_arrays a = arrays_of(g);
        return estimated_error(solve::sweep_error_bound(a.geometry())(a.potential), a.potential,
                               a.cells());
    };

    // Refreshes after sweeps 2 and 4 and at the end, 5.
    set_text(form, "Text1", "5");
    set_text(form, "Text2", "1");
    click(form, "Command5");
    // Both states come from fill_known_state, the same start as the form's. The last change is the
    // largest cell difference between sweep 4 and sweep 5.
    auto before = swept(4), after = swept(5);
    double change = 0;
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            change =
                std::max(change, std::fabs(after->voltage_grid[x][y] - before->voltage_grid[x][y]));
    const double residual = residual_of(*after);
    QCOMPARE(figure_of("sweeps"), "5");
    QCOMPARE(figure_of("last_change"), figure(change));
    QCOMPARE(figure_of("residual"), figure(residual));
    QCOMPARE(figure_of("estimated_error"), figure(estimate_of(*after)));
    QStringList history;
    for (const convergence_point& p : form.convergence().history()) {
        history << QString::number(p.sweeps);
        // Each recorded estimate must equal a fresh estimate of the grids after that many sweeps.
        QCOMPARE(p.estimated_error, estimate_of(*swept(int(p.sweeps))));
    }
    QCOMPARE(history, (QStringList{"0", "2", "4", "5"}));

    // A solve: no sweep since, the residual of the solution.
    QTest::keyClick(&form, Qt::Key_F5);
    // The solve adds no sweep, so the count stays 5. The last change shows "—" because no sweep
    // has happened since the solve.
    QCOMPARE(figure_of("sweeps"), "5");
    QCOMPARE(figure_of("last_change"), "—");
    const double solved_residual = residual_of(*solved(*after));
    QCOMPARE(figure_of("residual"), figure(solved_residual));
    QVERIFY(solved_residual < 1e-9);

    // Closed, it measures nothing; the sweeps are still counted.
    window->close();
    set_text(form, "Text1", "3");
    click(form, "Command5");
    QCOMPARE(form.convergence().history().size(), std::size_t(5));
    QCOMPARE(form.convergence().sweeps(), std::uint64_t(8));

    // Initialise starts again from no sweeps.
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_I, Qt::ControlModifier);
    QVERIFY(window->isVisible());
    click(form, "Command4");
    // Initialise resets the count to 0 and leaves only the starting point in the history.
    QCOMPARE(figure_of("sweeps"), "0");
    QCOMPARE(form.convergence().history().size(), std::size_t(1));
}

void TestAdditions::help_describes_the_map_shown_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("no map") << "";
    QTest::newRow("voltage") << "Command3";
    QTest::newRow("field strength") << "Command7";
    QTest::newRow("equipotentials") << "Command11";
}

void TestAdditions::help_describes_the_map_shown()
{
    QFETCH(QString, command);
    fake_dialogs dialogs;
    // The export path is handed to the window's services, and the help must show it, as checked at
    // the end.
    const QString export_file = dir_.filePath(QStringLiteral("<b>section</b>.txt"));
    Form1 form(dialogs.services_exporting_to(export_file));
    QVERIFY(shown_active(form));
    fill_known_state(form.field_grids());
    click(form, "Command6");
    // Text5 is the Number and Text6 the band width, as the equipotential help text below expects.
    set_text(form, "Text5", "10");
    set_text(form, "Text6", "4");
    QTest::keyClick(&form, Qt::Key_F1);
    auto* help = form.findChild<QDialog*>(QStringLiteral("help_window"));
    QVERIFY(help && help->isVisible() && !help->isModal());
    auto* legend = help->findChild<QLabel*>(QStringLiteral("legend_text"));
    QVERIFY(legend);
    // The help follows the map drawn while it is open.
    if (!command.isEmpty()) click(form, qPrintable(command));

    const QString text = legend->text();
    if (command.isEmpty()) QVERIFY(text.contains(QLatin1String("no map")));
    if (command == QLatin1String("Command3"))
        QVERIFY(text.contains(QStringLiteral("−255 (blue)")) &&
                text.contains(QLatin1String("255 (red)")));
    if (command == QLatin1String("Command7")) {
        const grids& g = form.field_grids();
        // The scale starts at cell (1, 1), as the field-strength map's own does. The smallest
        // value is shown in blue and the largest in red.
        double smallest = g.field_grid[1][1], largest = smallest;
        for (int x = 0; x < grid_size; ++x)
            for (int y = 0; y < grid_size; ++y) {
                smallest = std::min(smallest, g.field_grid[x][y]);
                largest = std::max(largest, g.field_grid[x][y]);
            }
        QVERIFY(largest > smallest);
        QVERIFY2(text.contains(figure(smallest) + QStringLiteral(" (blue) to ") + figure(largest) +
                               QStringLiteral(" (red)")),
                 qPrintable(text));
    }
    // With Number 10 the step is 510 / 10 = 51, and the levels run from −255 to −255 + 10 × 51 =
    // 255, which makes 11 levels.
    if (command == QLatin1String("Command11"))
        QVERIFY2(
            text.contains(QStringLiteral("11 levels from −255, one every 51 (510 / Number 10); "
                                         "each band 4 wide")),
            qPrintable(text));

    auto* destination = help->findChild<QLabel*>(QStringLiteral("export_text"));
    QVERIFY(destination && destination->text().contains(export_file));
}

void TestAdditions::texts_are_plain_and_every_control_is_named()
{
    fake_dialogs dialogs;
    Form1 form(dialogs.services());
    QVERIFY(shown_active(form));
    load_electrodes(form, dialogs, electrodes_);
    // The three shortcuts open the capacitance, convergence and help windows, so all three are
    // checked below.
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_K, Qt::ControlModifier}, std::pair{Qt::Key_I, Qt::ControlModifier},
          std::pair{Qt::Key_F1, Qt::NoModifier}})
        QTest::keyClick(&form, key, modifiers);
    int windows = 0;
    for (QWidget* top : form.findChildren<QWidget*>()) {
        // Only separate windows owned by the form are checked, not the form itself. There must be
        // exactly three.
        if (!top->isWindow() || top == &form) continue;
        ++windows;
        QVERIFY2(!top->windowTitle().isEmpty(), qPrintable(top->objectName()));
        for (QLabel* label : top->findChildren<QLabel*>())
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
        // Every control the keyboard reaches has a name a screen reader can say: its
        // caption, or an accessible name (its own or, for the parts of a table or a
        // scrolled page, the whole's).
        for (QWidget* w : top->findChildren<QWidget*>()) {
            // Controls the keyboard cannot reach, or that are hidden, are skipped.
            if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(top)) continue;
            // A label counts as named by itself, and a button by its caption. Anything else needs
            // an accessible name on itself or on a parent below the window.
            bool named = qobject_cast<QLabel*>(w) != nullptr;
            if (const auto* button = qobject_cast<QAbstractButton*>(w))
                named = named || !button->text().isEmpty();
            for (QWidget* up = w; up && up != top && !named; up = up->parentWidget())
                named = !up->accessibleName().isEmpty();
            QVERIFY2(named, qPrintable(QStringLiteral("%1 %2 in %3")
                                           .arg(QLatin1String(w->metaObject()->className()),
                                                w->objectName(), top->objectName())));
        }
    }
    QCOMPARE(windows, 3);
}

// With test_main.hpp's wrapper this defines a function registered under this file's name instead
// of a main. The group executable runs it when its first argument names this file.
QTEST_MAIN(TestAdditions)
#include "test_additions.moc"
