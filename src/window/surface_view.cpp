// SPDX-License-Identifier: MIT
#include "window/surface_view.hpp"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <utility>

namespace marovin {

surface_view::surface_view(const surface& shown, QWidget* parent) : QWidget(parent), shown_(shown)
{
    setFocusPolicy(Qt::StrongFocus);
    // Every pixel is painted, so Qt need not erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    picture_changed();
}

void surface_view::picture_changed()
{
    setFixedSize(shown_.image.size() + QSize(2 * border, 2 * border));
    update();
}

void surface_view::update_pixels(const QRect& area)
{
    if (!area.isEmpty()) update(area.translated(border, border));
}

void surface_view::set_composer(composer compose)
{
    compose_ = std::move(compose);
    update();
}

QImage surface_view::shown_image() const
{
    return compose_ ? compose_(shown_.image) : shown_.image;
}

void surface_view::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The border as four one-pixel bands: the pixels a one-pixel outline of the widget's
    // rectangle covers, without the stroker, which took most of a repaint (runs repaint
    // the display and the plot at every refresh).
    const QColor colour = palette().color(QPalette::WindowText);
    const int w = width(), h = height();
    painter.fillRect(0, 0, w, border, colour);
    painter.fillRect(0, h - border, w, border, colour);
    painter.fillRect(0, 0, border, h, colour);
    painter.fillRect(w - border, 0, border, h, colour);
    painter.drawImage(border, border, shown_image());
}

void surface_view::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    emit pointer_moved(float(p.x() - border), float(p.y() - border));
}

void surface_view::mousePressEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    emit pressed(float(p.x() - border), float(p.y() - border));
    QWidget::mousePressEvent(event);
}

} // namespace marovin

namespace marovin {

void surface_view::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        // The window system turns the menu key into a context menu event by itself; this
        // key is the common stand-in on keyboards without one.
        const QPoint at = rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, mapToGlobal(at),
                               event->modifiers());
        QCoreApplication::sendEvent(this, &menu);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace marovin
