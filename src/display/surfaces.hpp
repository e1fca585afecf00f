// SPDX-License-Identifier: MIT
// Picture surfaces: an image with a current coordinate scale and pen width, on which
// the maps and the plot are drawn. The window shows a surface's image; it never draws
// on it itself.
#pragma once

#include "field/grids.hpp"

#include <QImage>
#include <QRect>
#include <QString>
#include <filesystem>

namespace marovin {

struct surface {
    // Pixels as shown (QImage::Format_RGB32: no transparency).
    QImage image;
    // What clear() leaves, and what get_pixel reports outside the picture.
    colour_value background = white;
    // User scale (set_scale). Without one, coordinates are pixels.
    bool scaled = false;
    double scale_left = 0, scale_top = 0, scale_right = 0, scale_bottom = 0;
    // Width in pixels of dots and lines.
    int pen_width = 1;
};

// A surface showing a width x height picture filled with the background colour.
surface make_surface(int width, int height, colour_value background);

// The window's three surfaces as it starts, each made here only: the source picture and
// the output display 200 x 200 white, the cross-section plot's drawing area 215 x 111
// black.
inline constexpr int plot_width = 215;
inline constexpr int plot_height = 111;
surface make_source_picture();
surface make_output_display();
surface make_plot();
// An output display for the maps of width x height grids, white.
surface make_output_display(int width, int height);

// Colour value <-> QRgb (opaque).
inline QRgb to_rgb(colour_value c) { return qRgb(red_of(c), green_of(c), blue_of(c)); }
inline colour_value from_rgb(QRgb rgb)
{
    return qRed(rgb) + 256 * qGreen(rgb) + 65536 * qBlue(rgb);
}

// Paints the point (x, y) of the current coordinates as a pen_width x pen_width dot.
// The dot covers the pixels floor(d - (w - 1) / 2) .. +w-1 on each axis, d being the
// point's pixel position: pixel (x, y) itself at width 1. Drawing outside is clipped.
void set_pixel(surface& s, double x, double y, colour_value colour);

// The colour of pixel (x, y) of what the surface shows; the background colour outside
// the picture (white for the source picture: free space).
colour_value get_pixel(const surface& s, int x, int y);

// Sets up g from the source picture (field/grids.hpp): get_pixel(source, x, y) for every
// cell of g's size, so beyond the picture the surface's background (white, free space,
// for the source picture).
void initialise_arrays(grids& g, const surface& source, uniform_random& random);

// A straight line from (x1, y1) to (x2, y2), both ends included, as dots of the pen width.
void draw_line(surface& s, double x1, double y1, double x2, double y2, colour_value colour);

// Fills the picture with the background colour.
void clear(surface& s);

// User coordinates: the left edge has x = left, the right edge x = right, the top edge
// y = top and the bottom edge y = bottom (y points up when top > bottom).
void set_scale(surface& s, double left, double top, double right, double bottom);

void set_pen_width(surface& s, int width);

// Replaces the picture with the picture file; the surface takes the picture's size.
// Transparent parts show over white. On failure (missing file; a folder, named pipe,
// device or socket, which are not opened; no picture; cut short or otherwise damaged, as
// its structure or the reader shows; a JPEG of too many scans; too large for Qt's
// allocation limit) the surface is left exactly as it was, false is returned and *error
// says why in a sentence the window can show.
bool load_picture(surface& s, const QString& path, QString* error = nullptr);
// The same for a name as the file system spells it (files/paths.hpp), which need not be
// UTF-8.
bool load_picture(surface& s, const std::filesystem::path& path, QString* error = nullptr);

// Pixel position of a point in the surface's current coordinates.
double device_x(const surface& s, double x);
double device_y(const surface& s, double y);

// The smallest rectangle holding every pixel in which `after` differs from `before`:
// empty when they are the same, all of `after` when their sizes or formats differ. What
// a view showing `before` must repaint to show `after`.
QRect changed_pixels(const QImage& before, const QImage& after);

} // namespace marovin
