// SPDX-License-Identifier: MIT
// A push button that Enter presses when it has the focus (outside a dialog Qt's buttons
// ignore Enter), and whose caption can wrap onto further lines when it is too wide.
#pragma once

#include <QPushButton>

namespace marovin {

class command_button : public QPushButton {
    Q_OBJECT
  public:
    enum class caption_wrap { single_line, word_wrap };

    command_button(const QString& caption, caption_wrap wrap, QWidget* parent);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    caption_wrap wrap_;
};

} // namespace marovin
