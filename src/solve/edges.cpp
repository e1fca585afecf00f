// SPDX-License-Identifier: MIT
#include "solve/edges.hpp"

#include "solve/stencil.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace marovin::solve {

namespace {

// Cells added beyond a side: none for grounded, the fixed pad of a mirror, the layer and
// the far ring of an open side.
int added(edge_kind k, const layer_options& o)
{
    switch (k) {
    case edge_kind::grounded: return 0;
    case edge_kind::mirror: return 1;
    case edge_kind::open: return o.layer_cells + 1;
    }
    return 0;
}

// Widths along one axis: `before` cells ahead of the picture's n, `after` behind it, with an
// open side's layer growing outwards.
std::vector<double> widths(int n, edge_kind first, int before, edge_kind last, int after,
                           double growth)
{
    std::vector<double> h(static_cast<std::size_t>(before + n + after), 1.0);
    if (first == edge_kind::open)
        for (int k = 1; k <= before; ++k)
            h[static_cast<std::size_t>(before - k)] = std::pow(growth, k);
    if (last == edge_kind::open)
        for (int k = 1; k <= after; ++k)
            h[static_cast<std::size_t>(before + n + k - 1)] = std::pow(growth, k);
    return h;
}

} // namespace

geometry extended_geometry::solver_geometry() const
{
    geometry g;
    g.width = width;
    g.height = height;
    g.fixed = fixed.get();
    g.face_x = face_x.data();
    g.face_y = face_y.data();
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

namespace {

double centre(const std::vector<double>& h, int offset, int i)
{
    double c = 0;
    for (int k = offset; k < i; ++k)
        c += (h[static_cast<std::size_t>(k)] + h[static_cast<std::size_t>(k) + 1]) / 2;
    for (int k = offset; k > i; --k)
        c -= (h[static_cast<std::size_t>(k)] + h[static_cast<std::size_t>(k) - 1]) / 2;
    return c;
}

} // namespace

double extended_geometry::centre_x(int x) const
{
    return centre(hx, offset_x, x);
}

double extended_geometry::centre_y(int y) const
{
    return centre(hy, offset_y, y);
}

extended_geometry extend(const geometry& g, const layer_options& o)
{
    geometry plain = g;
    plain.edges = {};
    check_geometry(plain);
    if (!(o.layer_cells >= 0 && o.layer_cells <= 10000))
        throw std::invalid_argument("the exterior layer has " + std::to_string(o.layer_cells) +
                                    " cells, not 0 to 10000");
    if (!(o.growth >= 1 && o.growth <= 4))
        throw std::invalid_argument("the exterior layer grows by " + std::to_string(o.growth) +
                                    " a cell, not 1 to 4");
    const edge_sides& e = g.edges;
    extended_geometry x;
    x.picture_width = g.width;
    x.picture_height = g.height;
    x.offset_x = added(e.left, o);
    x.offset_y = added(e.top, o);
    x.width = g.width + x.offset_x + added(e.right, o);
    x.height = g.height + x.offset_y + added(e.bottom, o);
    x.hx = widths(g.width, e.left, x.offset_x, e.right, x.width - g.width - x.offset_x, o.growth);
    x.hy = widths(g.height, e.top, x.offset_y, e.bottom, x.height - g.height - x.offset_y,
                  o.growth);
    const int W = x.width, H = x.height;
    const std::size_t cells = x.cells();
    x.fixed.reset(new bool[cells]());
    x.face_x.assign(cells, 0.0);
    x.face_y.assign(cells, 0.0);

    auto inside = [&](int cx, int cy) {
        return cx >= x.offset_x && cy >= x.offset_y && cx < x.offset_x + g.width &&
               cy < x.offset_y + g.height;
    };
    auto ring = [&](int cx, int cy) { return cx == 0 || cy == 0 || cx == W - 1 || cy == H - 1; };
    auto picture_index = [&](int cx, int cy) {
        const int px = std::clamp(cx - x.offset_x, 0, g.width - 1);
        const int py = std::clamp(cy - x.offset_y, 0, g.height - 1);
        return static_cast<std::size_t>(px) * g.height + py;
    };
    auto epsilon = [&](int cx, int cy) {
        return g.permittivity ? g.permittivity[picture_index(cx, cy)] : 1.0;
    };
    for (int cx = 0; cx < W; ++cx)
        for (int cy = 0; cy < H; ++cy) {
            bool f = ring(cx, cy);
            if (!f && inside(cx, cy) && g.fixed) f = g.fixed[picture_index(cx, cy)];
            x.fixed[x.at(cx, cy)] = f;
        }
    // The far ring: ring cells outside the picture whose every side is open.
    for (int cx = 0; cx < W; ++cx)
        for (int cy = 0; cy < H; ++cy) {
            if (!ring(cx, cy) || inside(cx, cy)) continue;
            bool far = true;
            if (cx == 0) far = far && e.left == edge_kind::open;
            if (cx == W - 1) far = far && e.right == edge_kind::open;
            if (cy == 0) far = far && e.top == edge_kind::open;
            if (cy == H - 1) far = far && e.bottom == edge_kind::open;
            if (far) x.far_ring.push_back(x.at(cx, cy));
        }
    std::vector<char> far(cells, 0);
    for (const std::size_t i : x.far_ring)
        far[i] = 1;
    // The origin of the far field's expansion, in picture cells: on an axis with one mirror
    // or grounded side and one open side, that plane (the image of the conductors lies
    // beyond it); otherwise the middle of the picture.
    auto origin = [](edge_kind first, edge_kind last, int n) {
        const bool first_open = first == edge_kind::open, last_open = last == edge_kind::open;
        if (first_open == last_open) return (n - 1) / 2.0;
        const edge_kind plane = first_open ? last : first;
        const double at = plane == edge_kind::mirror ? -0.5 : 0.0;
        return first_open ? n - 1 - at : at;
    };
    const double origin_x = origin(e.left, e.right, g.width);
    const double origin_y = origin(e.top, e.bottom, g.height);
    // Faces: the stencil's rule times the stretching; 0 across a mirror plane and between two
    // ring cells that are not both in the picture (no equation uses those, and the charges
    // must not see a grounded row touching the far ring).
    auto face = [&](int ax, int ay, int bx, int by) {
        const bool along_x = bx != ax;
        if (ring(ax, ay) && ring(bx, by) && !(inside(ax, ay) && inside(bx, by))) return 0.0;
        if (along_x && ((ax == 0 && e.left == edge_kind::mirror) ||
                        (bx == W - 1 && e.right == edge_kind::mirror)))
            return 0.0;
        if (!along_x && ((ay == 0 && e.top == edge_kind::mirror) ||
                         (by == H - 1 && e.bottom == edge_kind::mirror)))
            return 0.0;
        const double c = g.permittivity ? face_coefficient(x.fixed[x.at(ax, ay)], epsilon(ax, ay),
                                                           x.fixed[x.at(bx, by)], epsilon(bx, by))
                                        : 1.0;
        if (far[x.at(ax, ay)] || far[x.at(bx, by)]) {
            // The far field's condition on the face to the far ring (potential V_far):
            //   dV/dn = -(r.n / r^2) (V - V_far)
            // at the face (r from the origin, n outwards), exact for a dipole's field; with
            // the value at the face taken half a cell out from the cell's, the flux is
            //   eps * length * k (V_cell - V_far) / (1 + k h / 2),   k = r.n / r^2.
            const bool a_far = far[x.at(ax, ay)] != 0;
            const int fx = a_far ? bx : ax, fy = a_far ? by : ay; // the free cell
            const double sign = a_far ? -1.0 : 1.0;               // outwards along the axis
            const double h = along_x ? x.hx[static_cast<std::size_t>(fx)]
                                     : x.hy[static_cast<std::size_t>(fy)];
            double rx = x.centre_x(fx) - origin_x, ry = x.centre_y(fy) - origin_y;
            (along_x ? rx : ry) += sign * h / 2;
            const double normal = sign * (along_x ? rx : ry);
            const double k = std::max(normal, 0.0) / (rx * rx + ry * ry);
            const double length = along_x ? x.hy[static_cast<std::size_t>(fy)]
                                          : x.hx[static_cast<std::size_t>(fx)];
            return epsilon(fx, fy) * length * k / (1 + k * h / 2);
        }
        // Inside the picture both factors are exactly 1 and c is the stencil's face.
        if (along_x)
            return c * (x.hy[static_cast<std::size_t>(ay)] /
                        ((x.hx[static_cast<std::size_t>(ax)] + x.hx[static_cast<std::size_t>(bx)]) *
                         0.5));
        return c * (x.hx[static_cast<std::size_t>(ax)] /
                    ((x.hy[static_cast<std::size_t>(ay)] + x.hy[static_cast<std::size_t>(by)]) * 0.5));
    };
    for (int cx = 0; cx < W; ++cx)
        for (int cy = 0; cy < H; ++cy) {
            if (cx + 1 < W) x.face_x[x.at(cx, cy)] = face(cx, cy, cx + 1, cy);
            if (cy + 1 < H) x.face_y[x.at(cx, cy)] = face(cx, cy, cx, cy + 1);
        }
    // Free cells that no positive face joins to a fixed cell, directly or through other free
    // cells, are fixed (at 0).
    std::vector<char> reached(cells, 0);
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < cells; ++i)
        if (x.fixed[i]) reached[i] = 1, stack.push_back(i);
    auto visit = [&](std::size_t from, std::size_t to, double c) {
        if (c > 0 && !reached[to] && reached[from]) reached[to] = 1, stack.push_back(to);
    };
    const std::size_t h = static_cast<std::size_t>(H);
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        const int cx = static_cast<int>(i / h), cy = static_cast<int>(i % h);
        if (cx + 1 < W) visit(i, i + h, x.face_x[i]);
        if (cx > 0) visit(i, i - h, x.face_x[i - h]);
        if (cy + 1 < H) visit(i, i + 1, x.face_y[i]);
        if (cy > 0) visit(i, i - 1, x.face_y[i - 1]);
    }
    for (std::size_t i = 0; i < cells; ++i)
        if (!reached[i]) {
            x.fixed[i] = true;
            x.unreached.push_back(i);
        }
    return x;
}

} // namespace marovin::solve
