// SPDX-License-Identifier: MIT
// Shows a picture surface inside a flat one-pixel border and reports the pointer in the
// surface's pixel coordinates. It only shows the surface: all drawing goes to the surface.
#pragma once

#include "display/surfaces.hpp"

#include <QWidget>
#include <functional>

namespace marovin {

class surface_view : public QWidget {
    Q_OBJECT
  public:
    static constexpr int border = 1;

    surface_view(const surface& shown, QWidget* parent);

    // Takes the surface's current size (plus the border) and repaints.
    void picture_changed();
    // Repaints the surface's pixels in `area` (surface pixel coordinates; nothing when
    // empty), the size unchanged.
    void update_pixels(const QRect& area);

    // What is shown over the surface's pixels: `compose` takes the surface's image and
    // returns the picture to show instead (of the same size). The surface's own pixels
    // stay as the maps drew them. Without one (the default) the surface shows as it is.
    using composer = std::function<QImage(const QImage& pixels)>;
    void set_composer(composer compose);
    // The picture as shown, without the border: the surface's image, composed.
    QImage shown_image() const;

  signals:
    // Pointer positions in the surface's pixel coordinates, as single-precision values.
    void pointer_moved(float x, float y);
    void pressed(float x, float y);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Shift+F10 asks for the context menu, as the menu key does.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    const surface& shown_;
    composer compose_;
};

} // namespace marovin
