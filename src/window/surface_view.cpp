#include "window/surface_view.hpp"

#include <QMouseEvent>
#include <QPainter>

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

void surface_view::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.drawImage(border, border, shown_.image);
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
