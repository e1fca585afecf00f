// SPDX-License-Identifier: MIT
#include "solve/axisymmetric.hpp"

#include <algorithm>
#include <numbers>
#include <stdexcept>

namespace marovin::solve {

double axisymmetric_far_field_power(const edge_sides& e)
{
    const auto grounded_facing_open = [](edge_kind a, edge_kind b) {
        return a == edge_kind::grounded && b == edge_kind::open;
    };
    return grounded_facing_open(e.top, e.bottom) || grounded_facing_open(e.bottom, e.top) ? 2.0
                                                                                        : 1.0;
}

extended_geometry extend_axisymmetric(const geometry& g, const layer_options& o)
{
    if (g.edges.left != edge_kind::mirror)
        throw std::invalid_argument("the left side of an axisymmetric picture is the axis: "
                                    "give it as a mirror (no flux crosses the axis)");
    layer_options layer = o;
    layer.far_field_power = axisymmetric_far_field_power(g.edges);
    extended_geometry x = extend(g, layer);
    // Every face times 2 pi r_f. The extended grid's column cx is the picture's column
    // cx - offset_x; the mirror's pad column left of the axis has no face with flux, and its
    // radii (negative) are clamped to 0 so that no face turns negative.
    constexpr double two_pi = 2 * std::numbers::pi;
    for (int cx = 0; cx < x.width; ++cx) {
        const int column = cx - x.offset_x;
        const double along_r = two_pi * std::max(face_radius(column), 0.0);
        const double along_z = two_pi * std::max(centre_radius(column), 0.0);
        for (int cy = 0; cy < x.height; ++cy) {
            x.face_x[x.at(cx, cy)] *= along_r;
            x.face_y[x.at(cx, cy)] *= along_z;
        }
    }
    return x;
}

} // namespace marovin::solve
