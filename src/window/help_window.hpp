// SPDX-License-Identifier: MIT
// Help (F1): the colours a picture may use and what they mean, the legend of the map the
// output display shows now, every key and mouse action, and where the export goes. Not
// modal, so it can stay open beside the window; it follows the map drawn.
#pragma once

#include "display/shown_map.hpp"

#include <QDialog>
#include <QString>

class QLabel;

namespace marovin {

class legend_bar;

// What the help shows that changes while the program runs.
struct help_facts {
    shown_map map;
    // Where "Export cross section" writes, or why it cannot write anywhere.
    QString export_file;
    QString export_error;
};

// The legend of a map in words, as the help shows it under its colour bar.
QString legend_text(const shown_map& map);

class help_window : public QDialog {
    Q_OBJECT
  public:
    explicit help_window(QWidget* parent);
    void show_facts(const help_facts& facts);

  private:
    legend_bar* legend_;
    QLabel* legend_text_;
    QLabel* export_text_;
};

} // namespace marovin
