// SPDX-License-Identifier: MIT
#include "solve/axisymmetric.hpp"

#include "solve/stencil.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace marovin::solve {

double axisymmetric_far_field_power(const edge_sides& e)
{
    const auto grounded_facing_open = [](edge_kind a, edge_kind b) {
        return a == edge_kind::grounded && b == edge_kind::open;
    };
    return grounded_facing_open(e.top, e.bottom) || grounded_facing_open(e.bottom, e.top) ? 2.0
                                                                                        : 1.0;
}

namespace {

// The factors 2 pi r_f of the faces of picture column `column` (negative: left of the axis,
// 0), along r and along z.
constexpr double two_pi = 2 * std::numbers::pi;
double radial_face(int column) { return two_pi * std::max(face_radius(column), 0.0); }
double axial_face(int column) { return two_pi * std::max(centre_radius(column), 0.0); }

// True for the section that most pictures are: the axis and three grounded sides, no
// dielectrics, no faces given.
bool plain_section(const geometry& g)
{
    const edge_sides& e = g.edges;
    return !g.permittivity && !given_faces(g) && e.top == edge_kind::grounded &&
           e.right == edge_kind::grounded && e.bottom == edge_kind::grounded;
}

// extend_axisymmetric()'s grid for plain_section(), made directly. Written out because
// extend()'s general rules (a face's kind decided face by face, the far ring, the search for
// unreached cells) took 3 s of a 4000 x 4000 solve whose other work takes 6 s, and here they
// come to this: one fixed pad column left of the axis with no face to the picture; the
// picture's ring on the other sides and its electrodes fixed; every other face 2 pi r_f; no
// far ring, and no unreached cell (a free region's cell farthest from the axis has a fixed
// neighbour or a free one beyond a positive face). Every face is then its column's, and the
// grid keeps one per column instead of two tables of a double a cell (256 MB at
// 4000 x 4000, which the system would fault in and the set-up read back only to find them
// alike). tests/solve/test_axisymmetric.cpp checks it against extend(), face for face.
extended_geometry plain_section_grid(const geometry& g, const layer_options& o)
{
    check_extension(g, o);
    extended_geometry x;
    x.picture_width = g.width;
    x.picture_height = g.height;
    x.origin_x = (g.width - 1) / 2.0;
    x.origin_y = (g.height - 1) / 2.0;
    x.radius = std::hypot(std::max(x.origin_x + 0.5, g.width - 0.5 - x.origin_x),
                          std::max(x.origin_y + 0.5, g.height - 0.5 - x.origin_y)) +
               o.margin;
    x.offset_x = 1;
    x.width = g.width + 1;
    x.height = g.height;
    const std::size_t cells = x.cells(), h = static_cast<std::size_t>(x.height);
    x.fixed.reset(new bool[cells]);
    x.column_face_x.resize(static_cast<std::size_t>(x.width));
    x.column_face_y.resize(static_cast<std::size_t>(x.width));
    for (int cx = 0; cx < x.width; ++cx) {
        bool* fixed = x.fixed.get() + cx * h;
        if (cx == 0 || cx == x.width - 1) {
            std::fill(fixed, fixed + h, true);
        } else {
            // The picture's column with its top and bottom cells fixed.
            if (g.fixed) std::copy_n(g.fixed + (cx - 1) * h, h, fixed);
            else std::fill(fixed, fixed + h, false);
            if (h > 0) fixed[0] = fixed[h - 1] = true;
        }
        // The pad has no face to the picture and none along it; the last column none beyond
        // (already times 2 pi r_f).
        x.column_face_x[cx] = cx == 0 || cx + 1 == x.width ? 0.0 : radial_face(cx - 1);
        x.column_face_y[cx] = cx == 0 || h < 2 ? 0.0 : axial_face(cx - 1);
    }
    return x;
}

} // namespace

extended_geometry extend_axisymmetric(const geometry& g, const layer_options& o)
{
    if (g.edges.left != edge_kind::mirror)
        throw std::invalid_argument("the left side of an axisymmetric picture is the axis: "
                                    "give it as a mirror (no flux crosses the axis)");
    layer_options layer = o;
    layer.far_field_power = axisymmetric_far_field_power(g.edges);
    if (plain_section(g)) return plain_section_grid(g, layer);
    extended_geometry x = extend(g, layer);
    // Every face times 2 pi r_f. The extended grid's column cx is the picture's column
    // cx - offset_x; the mirror's pad column left of the axis has no face with flux, and its
    // radii (negative) are clamped to 0 so that no face turns negative.
    for (int cx = 0; cx < x.width; ++cx) {
        const double along_r = radial_face(cx - x.offset_x);
        const double along_z = axial_face(cx - x.offset_x);
        for (int cy = 0; cy < x.height; ++cy) {
            x.face_x[x.at(cx, cy)] *= along_r;
            x.face_y[x.at(cx, cy)] *= along_z;
        }
    }
    return x;
}

} // namespace marovin::solve
