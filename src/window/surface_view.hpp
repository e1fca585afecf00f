// Shows a picture surface inside a flat one-pixel border and reports the pointer in the
// surface's pixel coordinates. It only shows the surface: all drawing goes to the surface.
#pragma once

#include "display/surfaces.hpp"

#include <QWidget>

namespace marovin {

class surface_view : public QWidget {
    Q_OBJECT
  public:
    static constexpr int border = 1;

    surface_view(const surface& shown, QWidget* parent);

    // Takes the surface's current size (plus the border) and repaints.
    void picture_changed();

  signals:
    // Pointer positions in the surface's pixel coordinates, as single-precision values.
    void pointer_moved(float x, float y);
    void pressed(float x, float y);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    const surface& shown_;
};

} // namespace marovin
