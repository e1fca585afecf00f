// SPDX-License-Identifier: MIT
#include "window/command_button.hpp"

#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace marovin {

command_button::command_button(const QString& caption, caption_wrap wrap, QWidget* parent)
    : QPushButton(caption, parent), wrap_(wrap)
{
    // Turns off both default and auto-default, so this button never takes Return for a surrounding
    // dialog. Its own keyPressEvent handles Return only while it has the focus.
    setAutoDefault(false);
    setDefault(false);
}

void command_button::keyPressEvent(QKeyEvent* event)
{
    // Both Return and the keypad's Enter click the button. The event is accepted, so it goes no
    // further to the parent widgets.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void command_button::paintEvent(QPaintEvent* event)
{
    if (wrap_ == caption_wrap::single_line) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    // The style draws the button and its focus frame; the caption is drawn wrapped.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // Shifts the caption with a pressed or checked button, by the style's own offsets, as the
    // style would shift its text.
    if (isDown() || isChecked())
        area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    // Centres the caption and breaks it at word boundaries within the contents area.
    painter.drawItemText(area, Qt::AlignCenter | Qt::TextWordWrap, palette(), isEnabled(), caption,
                         QPalette::ButtonText);
}

} // namespace marovin
