// SPDX-License-Identifier: MIT
#include "solve/edges.hpp"

#include "solve/stencil.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace marovin::solve {

geometry extended_geometry::solver_geometry() const
{
    geometry g;
    g.width = width;
    g.height = height;
    g.fixed = fixed.get();
    if (column_face_x.empty()) {
        g.face_x = face_x.data();
        g.face_y = face_y.data();
    } else {
        g.column_face_x = column_face_x.data();
        g.column_face_y = column_face_y.data();
    }
    g.lump_towards_fixed = lump_towards_fixed;
    return g;
}

void extended_geometry::from_picture(const double* picture, double* extended) const
{
    for (int x = 0; x < width; ++x) {
        const int px = std::clamp(x - offset_x, 0, picture_width - 1);
        for (int y = 0; y < height; ++y) {
            const int py = std::clamp(y - offset_y, 0, picture_height - 1);
            extended[at(x, y)] = picture[static_cast<std::size_t>(px) * picture_height + py];
        }
    }
    for (const std::size_t i : far_ring)
        extended[i] = 0;
    for (const std::size_t i : unreached)
        extended[i] = 0;
}

void extended_geometry::to_picture(const double* extended, double* picture) const
{
    for (int px = 0; px < picture_width; ++px)
        std::copy_n(extended + at(px + offset_x, offset_y), picture_height,
                    picture + static_cast<std::size_t>(px) * picture_height);
}

double extended_geometry::centre_x(int x) const
{
    return x - offset_x;
}

double extended_geometry::centre_y(int y) const
{
    return y - offset_y;
}

void check_extension(const geometry& g, const layer_options& o)
{
    geometry plain = g;
    plain.edges = {};
    check_geometry(plain);
    if (!(o.margin >= 0 && o.margin <= 100000))
        throw std::invalid_argument("the exterior margin is " + std::to_string(o.margin) +
                                    " cells, not 0 to 100000");
}

extended_geometry extend(const geometry& g, const layer_options& o)
{
    check_extension(g, o);
    if (!(std::isfinite(o.far_field_power) && o.far_field_power > 0))
        throw std::invalid_argument("the far field's power is " +
                                    std::to_string(o.far_field_power) +
                                    ", not a finite number above 0");
    const edge_sides& e = g.edges;
    extended_geometry x;
    x.picture_width = g.width;
    x.picture_height = g.height;
    // The origin of the far field's expansion, in picture cells: on an axis with one mirror
    // or grounded side and one open side, that plane (the conductors' image lies beyond
    // it); otherwise the middle of the picture.
    auto origin = [](edge_kind first, edge_kind last, int n) {
        const bool first_open = first == edge_kind::open, last_open = last == edge_kind::open;
        if (first_open == last_open) return (n - 1) / 2.0;
        const edge_kind plane = first_open ? last : first;
        const double at = plane == edge_kind::mirror ? -0.5 : 0.0;
        return first_open ? n - 1 - at : at;
    };
    x.origin_x = origin(e.left, e.right, g.width);
    x.origin_y = origin(e.top, e.bottom, g.height);
    // The circle: the picture's farthest corner from the origin plus the margin.
    const double reach_x = std::max(x.origin_x + 0.5, g.width - 0.5 - x.origin_x);
    const double reach_y = std::max(x.origin_y + 0.5, g.height - 0.5 - x.origin_y);
    x.radius = std::hypot(reach_x, reach_y) + o.margin;
    // Cells added beyond a side: none for grounded, the fixed pad of a mirror, for an open side
    // enough to hold the circle and one more for the far ring.
    auto added = [&](edge_kind k, double from_origin) {
        if (k == edge_kind::grounded) return 0;
        if (k == edge_kind::mirror) return 1;
        return static_cast<int>(std::ceil(x.radius - from_origin)) + 1;
    };
    x.offset_x = added(e.left, x.origin_x + 0.5);
    x.offset_y = added(e.top, x.origin_y + 0.5);
    x.width = g.width + x.offset_x + added(e.right, g.width - 0.5 - x.origin_x);
    x.height = g.height + x.offset_y + added(e.bottom, g.height - 0.5 - x.origin_y);
    const int W = x.width, H = x.height;
    const int x0 = x.offset_x, y0 = x.offset_y, x1 = x0 + g.width, y1 = y0 + g.height;
    const std::size_t cells = x.cells(), h = static_cast<std::size_t>(H);
    const std::size_t picture_h = static_cast<std::size_t>(g.height);
    x.fixed.reset(new bool[cells]());
    x.face_x.assign(cells, 0.0);
    x.face_y.assign(cells, 0.0);
    bool* const fixed = x.fixed.get();

    // A side's plane: the outermost row of a grounded or mirror side, which continues across
    // the open space beside the picture.
    const auto is_plane = [](edge_kind k) { return k != edge_kind::open; };
    const bool plane_left = is_plane(e.left), plane_top = is_plane(e.top);
    const bool plane_right = is_plane(e.right), plane_bottom = is_plane(e.bottom);
    // Outside the circle. The squared distance settles every cell but those within a cell of
    // the circle, which take the hypotenuse as it always was: the same cells either way.
    const double inner = x.radius > 1 ? (x.radius - 1) * (x.radius - 1) : 0.0;
    const double outer = (x.radius + 1) * (x.radius + 1);
    auto beyond = [&](int cx, int cy) {
        const double dx = x.centre_x(cx) - x.origin_x, dy = x.centre_y(cy) - x.origin_y;
        const double d2 = dx * dx + dy * dy;
        if (d2 < inner) return false;
        if (d2 > outer) return true;
        return std::hypot(dx, dy) > x.radius;
    };
    // Fixed: the ring, the picture's electrodes, and beyond the circle the far ring: every
    // cell outside the picture and the circle that is not on a grounded or mirror side's row.
    std::vector<char> far(cells, 0);
    for (int cx = 0; cx < W; ++cx) {
        bool* column = fixed + static_cast<std::size_t>(cx) * h;
        char* far_column = far.data() + static_cast<std::size_t>(cx) * h;
        const bool ring_column = cx == 0 || cx == W - 1;
        const bool plane_column = (cx == 0 && plane_left) || (cx == W - 1 && plane_right);
        const bool picture_column = cx >= x0 && cx < x1;
        const bool* painted = picture_column && g.fixed
                                  ? g.fixed + static_cast<std::size_t>(cx - x0) * picture_h
                                  : nullptr;
        for (int cy = 0; cy < H; ++cy) {
            const bool ring = ring_column || cy == 0 || cy == H - 1;
            if (picture_column && cy >= y0 && cy < y1) {
                column[cy] = ring || (painted && painted[cy - y0]);
                continue;
            }
            const bool plane =
                plane_column || (cy == 0 && plane_top) || (cy == H - 1 && plane_bottom);
            column[cy] = plane || ring || beyond(cx, cy);
            if (column[cy] && !plane) {
                far_column[cy] = 1;
                x.far_ring.push_back(x.at(cx, cy));
            }
        }
    }

    // The permittivity a cell carries: its own in the picture, outside it that of the
    // picture's nearest cell (its row or column continued).
    auto epsilon = [&](int cx, int cy) {
        const int px = std::clamp(cx - x0, 0, g.width - 1);
        const int py = std::clamp(cy - y0, 0, g.height - 1);
        return g.permittivity[static_cast<std::size_t>(px) * picture_h + py];
    };
    // Faces: the stencil's rule; 0 across a mirror plane and between two fixed cells outside
    // the picture (no equation uses those, and the charges must not see a grounded row touching
    // the far ring); the far field's condition between a free cell and the far ring.
    auto face = [&](int ax, int ay, int bx, int by) {
        const bool along_x = bx != ax;
        const std::size_t a = x.at(ax, ay), b = x.at(bx, by);
        const bool a_in = ax >= x0 && ax < x1 && ay >= y0 && ay < y1;
        const bool b_in = bx >= x0 && bx < x1 && by >= y0 && by < y1;
        if (a_in && b_in) {
            // The picture's own cells: its index of extended cell (cx, cy).
            const auto own = [&](int cx, int cy) {
                return static_cast<std::size_t>(cx - x0) * picture_h +
                       static_cast<std::size_t>(cy - y0);
            };
            // Faces the picture gives (a refined picture, physics/refine.hpp) hold inside it.
            if (given_faces(g)) return face_coefficient(g, ax - x0, ay - y0, along_x);
            if (!g.permittivity) return 1.0;
            return face_coefficient(fixed[a], g.permittivity[own(ax, ay)], fixed[b],
                                    g.permittivity[own(bx, by)]);
        }
        if (fixed[a] && fixed[b]) return 0.0;
        if (along_x ? (ax == 0 && e.left == edge_kind::mirror) ||
                          (bx == W - 1 && e.right == edge_kind::mirror)
                    : (ay == 0 && e.top == edge_kind::mirror) ||
                          (by == H - 1 && e.bottom == edge_kind::mirror))
            return 0.0;
        if (far[a] || far[b]) {
            // The far field's condition on the face to the far ring (potential V_far), the
            // normal derivative of a field falling as 1 / r^p on a circle about the origin
            // (p = o.far_field_power; 1: a planar dipole's):
            //   dV/dn = -p (r.n / r^2) (V - V_far)
            // at the face (r from the origin, n outwards); with the face's value half a cell
            // out from the free cell's, the flux is
            //   eps * k (V_cell - V_far) / (1 + k / 2),   k = p r.n / r^2.
            // (p = 1 multiplies by exactly 1: the planar faces keep their bits.)
            // Summed over the staircase of faces, r.n weighs each face by its share of the
            // circle, so the condition is that of the circle to first order in 1 / radius.
            const bool a_far = far[a] != 0;
            const int fx = a_far ? bx : ax, fy = a_far ? by : ay; // the free cell
            const double sign = a_far ? -1.0 : 1.0;               // outwards along the axis
            double rx = x.centre_x(fx) - x.origin_x, ry = x.centre_y(fy) - x.origin_y;
            (along_x ? rx : ry) += sign / 2;
            const double normal = sign * (along_x ? rx : ry);
            const double k = o.far_field_power * std::max(normal, 0.0) / (rx * rx + ry * ry);
            return (g.permittivity ? epsilon(fx, fy) : 1.0) * k / (1 + k / 2);
        }
        if (!g.permittivity) return 1.0;
        return face_coefficient(fixed[a], epsilon(ax, ay), fixed[b], epsilon(bx, by));
    };
    // Without permittivities and faces given, two free cells (inside the picture or out of
    // it) have the face 1 by the rules above, and so have two cells of the picture, free or
    // fixed: the bulk of the faces, taken here without them.
    const bool plain = !given_faces(g) && !g.permittivity;
    for (int cx = 0; cx < W; ++cx) {
        const std::size_t column = static_cast<std::size_t>(cx) * h;
        double* along_x = x.face_x.data() + column;
        double* along_y = x.face_y.data() + column;
        const bool* here = fixed + column;
        const bool* next = cx + 1 < W ? here + h : nullptr;
        // Rows y0 .. y1 - 1 of this column, and of the next, lie in the picture.
        const bool in_x = cx >= x0 && cx + 1 < x1, in_column = cx >= x0 && cx < x1;
        for (int cy = 0; cy < H; ++cy) {
            const bool in_row = cy >= y0 && cy < y1;
            if (next)
                along_x[cy] = plain && ((in_x && in_row) || (!here[cy] && !next[cy]))
                                  ? 1.0
                                  : face(cx, cy, cx + 1, cy);
            if (cy + 1 < H)
                along_y[cy] =
                    plain && ((in_column && in_row && cy + 1 < y1) || (!here[cy] && !here[cy + 1]))
                        ? 1.0
                        : face(cx, cy, cx, cy + 1);
        }
    }
    // Free cells that no positive face joins to a fixed cell, directly or through other free
    // cells, are fixed (at 0). Without faces given by the picture, the only face of 0 with a
    // free cell on one side is a mirror plane's: every other is positive (the permittivities
    // are), the far field's too where a free region ends outwards. A free region's cell
    // farthest right then has a fixed neighbour beyond a positive face unless the right side
    // is a mirror, and so on for each side: a region is cut off only with mirrors on all
    // four sides, and then only when no electrode borders it, which makes it the whole
    // picture, with no electrode at all. That settles it without a search.
    x.lump_towards_fixed = !x.far_ring.empty();
    if (!given_faces(g)) {
        const bool mirrors = e.left == edge_kind::mirror && e.top == edge_kind::mirror &&
                             e.right == edge_kind::mirror && e.bottom == edge_kind::mirror;
        const std::size_t picture_cells = static_cast<std::size_t>(g.width) * picture_h;
        if (mirrors && (!g.fixed || std::find(g.fixed, g.fixed + picture_cells, true) ==
                                        g.fixed + picture_cells))
            for (std::size_t i = 0; i < cells; ++i)
                if (!fixed[i]) {
                    fixed[i] = true;
                    x.unreached.push_back(i);
                }
        return x;
    }
    // The grid's outermost ring is fixed, so a free cell has all four neighbours.
    std::vector<char> reached(fixed, fixed + cells);
    std::vector<std::size_t> stack;
    auto visit = [&](std::size_t to, double c) {
        if (c > 0 && !reached[to]) reached[to] = 1, stack.push_back(to);
    };
    // From every free cell with a positive face to a fixed cell, through free cells.
    for (std::size_t i = 0; i < cells; ++i)
        if (!fixed[i] &&
            ((fixed[i + h] && x.face_x[i] > 0) || (fixed[i - h] && x.face_x[i - h] > 0) ||
             (fixed[i + 1] && x.face_y[i] > 0) || (fixed[i - 1] && x.face_y[i - 1] > 0)))
            reached[i] = 1, stack.push_back(i);
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        visit(i + h, x.face_x[i]);
        visit(i - h, x.face_x[i - h]);
        visit(i + 1, x.face_y[i]);
        visit(i - 1, x.face_y[i - 1]);
    }
    for (std::size_t i = 0; i < cells; ++i)
        if (!reached[i]) {
            fixed[i] = true;
            x.unreached.push_back(i);
        }
    return x;
}

} // namespace marovin::solve
