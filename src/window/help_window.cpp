// SPDX-License-Identifier: MIT
#include "window/help_window.hpp"

#include "display/equipotential_levels.hpp"
#include "field/grids.hpp"
#include "gradient/gradients.hpp"
#include "window/convergence_window.hpp"
#include "window/output_overlay.hpp"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace marovin {

// A colour bar of the map shown now: potential or field strength from left to right,
// coloured as the map colours it.
class legend_bar : public QWidget {
  public:
    explicit legend_bar(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("legend_bar"));
        // At least 40 pixels high and fixed in height, stretched across the page; the bar gets
        // whatever the line of figures under it leaves.
        setMinimumSize(256, 40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Keeps a copy of the map for paintEvent and schedules a repaint. The accessible description
    // is the same text legend_text gives, so a screen reader hears what the bar shows.
    void show_map(const shown_map& map)
    {
        map_ = map;
        setAccessibleName(QStringLiteral("Colour legend"));
        setAccessibleDescription(legend_text(map));
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFontMetrics metrics = fontMetrics();
        // Leaves 4 pixels on each side, and room below for one line of figures plus 6 pixels of
        // spacing: at 40 pixels high with a 14-pixel line, 40 − 14 − 6 = 20 pixels of bar.
        const QRect bar(4, 2, width() - 8, height() - metrics.height() - 6);
        // With no map there are no colours to show, so only a message is drawn, without the
        // figures.
        if (map_.map == shown_map::kind::none) {
            painter.drawText(bar, Qt::AlignCenter, QStringLiteral("No map shown yet"));
            return;
        }
        // Only the equipotential map needs levels; the other kinds get an empty set that is never
        // consulted.
        const equipotential_levels levels = map_.map == shown_map::kind::equipotentials
                                                ? make_equipotential_levels(map_.number)
                                                : equipotential_levels{};
        for (int i = 0; i < bar.width(); ++i) {
            // u runs from 0 at the left column to 1 at the right. A bar one pixel wide gets u = 0
            // instead of a division by zero.
            const double u = bar.width() > 1 ? double(i) / (bar.width() - 1) : 0;
            // Maps u onto the potential scale: a 256-pixel bar gives v = −255 at column 0, about 1
            // at column 128 and 255 at column 255.
            const double v = -255 + 510 * u;
            colour_value c = spectrum_gradient(u);
            // On the equipotential map, a column whose potential in_band rejects at half the
            // Bandwidth turns black, like the gaps between the bands.
            if (map_.map == shown_map::kind::equipotentials &&
                !in_band(levels, map_.bandwidth / 2, v))
                c = black;
            painter.setPen(QColor::fromRgb(to_rgb(c)));
            painter.drawLine(bar.left() + i, bar.top(), bar.left() + i, bar.bottom());
        }
        // The outline and the figures use the palette's text colour, so they stay readable with a
        // light or a dark theme.
        painter.setPen(palette().color(QPalette::WindowText));
        // Shrunk by one pixel, because the one-pixel outline of a rect reaches one pixel past its
        // right and bottom edges.
        painter.drawRect(bar.adjusted(0, 0, -1, -1));
        const QRect under(bar.left(), bar.bottom() + 3, bar.width(), metrics.height());
        QString low = QStringLiteral("−255"), middle = QStringLiteral("0"),
                high = QStringLiteral("255");
        // Field strength is scaled between the smallest and largest values of the last
        // calculation, so those figures mark the ends. The middle stays blank, since it is not 0.
        if (map_.map == shown_map::kind::field_strength) {
            low = figure_text(map_.smallest);
            high = figure_text(map_.largest);
            middle.clear();
        }
        painter.drawText(under, Qt::AlignLeft, low);
        painter.drawText(under, Qt::AlignHCenter, middle);
        painter.drawText(under, Qt::AlignRight, high);
    }

  private:
    static QRgb to_rgb(colour_value c) { return qRgb(red_of(c), green_of(c), blue_of(c)); }
    // paintEvent draws only from this copy.
    shown_map map_;
};

namespace {

// Every help text is plain, wraps to the page width, and can be selected by mouse or keyboard so
// that a reader can copy it; an object name is set only when one is passed.
QLabel* plain(QWidget* parent, const QString& text, const char* name = nullptr)
{
    auto* label = new QLabel(text, parent);
    if (name) label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// A plain label in the bold version of its own font, so it keeps the page's family and size.
QLabel* heading(QWidget* parent, const QString& text)
{
    QLabel* label = plain(parent, text);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

// A small square of one colour, with what it means beside it.
class swatch : public QWidget {
  public:
    swatch(QWidget* parent, QColor colour, QColor edge, const QString& meaning)
        : QWidget(parent), colour_(colour), edge_(edge)
    {
        // Fixed at 18 by 14 pixels so the swatch column lines up. The meaning doubles as the
        // accessible name, since the square alone says nothing to a screen reader.
        setFixedSize(18, 14);
        setAccessibleName(meaning);
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), colour_);
        painter.setPen(edge_);
        // The edge is drawn one pixel inside the square, so a white swatch still shows its outline
        // on a light page.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

  private:
    QColor colour_;
    QColor edge_;
};

struct colour_row {
    QColor colour;
    QString meaning;
};

// A heading, then a two-column grid: the swatch in column 0, held at the top of its row; the
// meaning in column 1, which takes all spare width so the wrapped text uses the page.
void add_colours(QVBoxLayout* layout, QWidget* parent, const QString& title,
                 std::initializer_list<colour_row> rows)
{
    layout->addWidget(heading(parent, title));
    auto* grid = new QGridLayout;
    int row = 0;
    for (const colour_row& r : rows) {
        grid->addWidget(new swatch(parent, r.colour, Qt::gray, r.meaning), row, 0, Qt::AlignTop);
        grid->addWidget(plain(parent, r.meaning), row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
}

const char* const keys_text =
    "Alt+X: Exit, from anywhere in the window.\n"
    "Tab, Shift+Tab: move between the controls; the arrow keys choose among the display "
    "options.\n"
    "Enter, Space: press the button that has the focus (at start-up, Exit).\n"
    "Ctrl+S: save the output display as a PNG file, as shown (field lines and a marked "
    "conductor included).\n"
    "Ctrl+C: copy the output display to the clipboard, as shown. In a text box: copy the "
    "selected text.\n"
    "F5: solve to convergence: replace the potentials by the converged solution for the same "
    "electrodes; during a run, the run goes on from it.\n"
    "Ctrl+K: conductors and capacitance.\n"
    "Ctrl+L: field lines over the output display, on or off.\n"
    "Ctrl+I: convergence: sweeps, the last change, the residual and the estimated error.\n"
    "F1: this help.\n"
    "F5, Ctrl+K, Ctrl+L, Ctrl+I and F1 work from the small windows too.\n"
    "Menu key or Shift+F10 on the output display or the plot (when it has the focus): its "
    "picture menu.\n"
    "Escape: close the small window that has the focus.";

// Holds the ellipsis of the menu captions, which is why both texts are read with fromUtf8.
const char* const mouse_text =
    "Move over the output display: the position, potential and field strength under the "
    "pointer (At cursor).\n"
    "Press any button on the output display: that position becomes the point X, Y (At point).\n"
    "Right button on the output display or the cross-section plot: its picture menu, with "
    "\"Save picture…\" and \"Copy\" for that picture.\n"
    "Drop a picture file on the window: load it, as \"Load initial voltage field\" does.";

} // namespace

// Puts the map into words for the help page and for the legend's accessible description. The
// equipotential case rebuilds the levels from Number just as paintEvent does, so the text matches
// the bar.
QString legend_text(const shown_map& map)
{
    switch (map.map) {
    case shown_map::kind::none:
        return QStringLiteral("The output display shows no map yet.");
    case shown_map::kind::voltage:
        return QStringLiteral("Voltage map: the potential from −255 (blue) through 0 (green) to "
                              "255 (red).");
    case shown_map::kind::field_strength:
        return QStringLiteral("Field strength map, scaled between the smallest and largest field "
                              "strength of the last calculation: %1 (blue) to %2 (red), in "
                              "potential per cell.")
            .arg(figure_text(map.smallest), figure_text(map.largest));
    case shown_map::kind::equipotentials: {
        const equipotential_levels levels = make_equipotential_levels(map.number);
        QString text = QStringLiteral("Equipotentials: black, with bands coloured like the "
                                      "voltage map; every electrode is coloured as the bands "
                                      "give. ");
        // The levels lie too close to list, so the whole range counts as banded and no count is
        // given.
        if (levels.continuum)
            return text + QStringLiteral("With Number %1 the levels lie too close to list: every "
                                         "potential from −255 to 255 counts as in a band.")
                              .arg(figure_text(map.number));
        if (levels.levels.empty())
            return text + QStringLiteral("Number %1 gives no levels: only the electrodes are "
                                         "coloured.")
                              .arg(figure_text(map.number));
        // With Number 10 and Bandwidth 10 the text gives one level every 51 (510 / 10) and 5
        // either side of each level; the count is the number of levels make_equipotential_levels
        // returned.
        return text + QStringLiteral("%1 levels from −255, one every %2 (510 / Number %3); each "
                                     "band %4 wide (Bandwidth), %5 either side of its level.")
                          .arg(levels.levels.size())
                          .arg(figure_text(510 / map.number), figure_text(map.number),
                               figure_text(map.bandwidth), figure_text(map.bandwidth / 2));
    }
    }
    // Reached only for a kind outside the four cases, which then gets an empty description.
    return {};
}

// Builds the whole page once. The legend and the two texts that depend on the program's state stay
// empty until show_facts fills them.
help_window::help_window(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("help_window"));
    setWindowTitle(QStringLiteral("Marovin help"));
    // Not modal, so the main window stays usable while the help is open.
    setModal(false);

    // The page has no parent until the scroll area takes it below; every label on it is its child.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    add_colours(layout, page, QStringLiteral("Colours of a source picture"),
                {{QColor(255, 255, 255), QStringLiteral("Exactly white (255, 255, 255): free "
                                                        "space, where the potential is computed.")},
                 {QColor(200, 0, 0), QStringLiteral("Pure red (r, 0, 0), r = 1 to 255: an "
                                                    "electrode at potential +r.")},
                 {QColor(0, 0, 200), QStringLiteral("Pure blue (0, 0, b), b = 1 to 255: an "
                                                    "electrode at potential −b.")},
                 {QColor(0, 0, 0), QStringLiteral("Black and every other colour (also mixed "
                                                  "colours from smoothed edges): a grounded "
                                                  "electrode, at 0. The outer ring of pixels "
                                                  "is always grounded.")}});

    layout->addWidget(heading(page, QStringLiteral("The map shown now")));
    legend_ = new legend_bar(page);
    layout->addWidget(legend_);
    legend_text_ = plain(page, {}, "legend_text");
    layout->addWidget(legend_text_);

    add_colours(layout, page, QStringLiteral("Drawn over the output display"),
                {{QColor(255, 255, 255), QStringLiteral("White cross: the point X, Y, drawn by "
                                                        "\"Show point\" until the next map.")},
                 {QColor(230, 230, 230), QStringLiteral("White lines with a dark edge and an "
                                                        "arrowhead: field lines (Ctrl+L), along "
                                                        "the field, from positive to negative "
                                                        "charge.")},
                 {QColor::fromRgb(mark_colour), QStringLiteral("Magenta outline and frame: the "
                                                               "conductor chosen in \"Conductors "
                                                               "and capacitance\", until the "
                                                               "next map.")}});
    add_colours(layout, page, QStringLiteral("Colours of the cross-section plot"),
                {{QColor(0, 0, 0), QStringLiteral("Black background; the potential along the "
                                                  "middle column (x = 100) from 255 at the top "
                                                  "to −255 at the bottom.")},
                 {QColor(128, 128, 128), QStringLiteral("Grey marks at rows 80, 110 and 120.")},
                 {QColor(0, 255, 0), QStringLiteral("One dot per row, coloured like the voltage "
                                                    "map.")}});

    layout->addWidget(heading(page, QStringLiteral("Keys")));
    layout->addWidget(plain(page, QString::fromUtf8(keys_text), "keys_text"));
    layout->addWidget(heading(page, QStringLiteral("Mouse")));
    layout->addWidget(plain(page, QString::fromUtf8(mouse_text), "mouse_text"));
    layout->addWidget(heading(page, QStringLiteral("Where the export goes")));
    export_text_ = plain(page, {}, "export_text");
    layout->addWidget(export_text_);
    layout->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setWidget(page);
    // Lets the page follow the dialog's width, so the word-wrapped labels rewrap instead of
    // scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setAccessibleName(QStringLiteral("Help"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so its rejected signal is what closes the window.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(scroll);
    outer->addWidget(buttons);
    resize(520, 600);
}

// Refreshes what depends on the program's state: the legend bar and its text from the map shown
// now, and the export note from the file name or the reason no file can be written.
void help_window::show_facts(const help_facts& facts)
{
    legend_->show_map(facts.map);
    legend_text_->setText(legend_text(facts.map));
    // An empty file name means nothing can be exported now; export_error then holds the reason,
    // which is shown in place of the format description.
    if (facts.export_file.isEmpty())
        export_text_->setText(QStringLiteral("\"Export cross section\" cannot write now: %1")
                                  .arg(facts.export_error));
    else
        export_text_->setText(
            QStringLiteral("\"Export cross section\" writes the potentials of the middle column, "
                           "from row 120 up to row 80, as 41 lines of an offset (0 to 40), a TAB "
                           "and the potential, each ended by CR LF, to:\n%1\nAn existing file of "
                           "that name is replaced, whole or not at all.")
                .arg(facts.export_file));
}

} // namespace marovin
