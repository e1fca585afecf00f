// SPDX-License-Identifier: MIT
#include "physics/refine.hpp"

#include "solve/axisymmetric.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace marovin::physics {

cell_view refined_grid::view() const
{
    cell_view v;
    v.width = width;
    v.height = height;
    v.potential = potential.data();
    v.fixed = fixed.get();
    v.face_x = face_x.data();
    v.face_y = face_y.data();
    return v;
}

solve::geometry refined_grid::geometry() const
{
    solve::geometry g{width, height, fixed.get(), permittivity.empty() ? nullptr : permittivity.data(),
                      face_x.data(), face_y.data()};
    g.edges = edges;
    return g;
}

refined_grid refine(const cell_view& cells, int factor, bool vacuum, const double* tangent,
                    const solve::edge_sides& edges, bool axisymmetric)
{
    if (axisymmetric && edges.left != solve::edge_kind::mirror)
        throw std::invalid_argument("the left side of an axisymmetric picture is the axis: "
                                    "give it as a mirror");
    if (cells.face_x || cells.face_y || cells.column_face_x || cells.column_face_y)
        throw std::invalid_argument("a grid with given faces cannot be refined");
    if (factor < 1 || factor > 64) throw std::invalid_argument("the refinement must be 1 to 64");
    const int W = cells.width, H = cells.height, K = factor;
    // The cells a grounded side leaves out: its ring pixels but their inner edge (at least
    // 3 pixels across, so that a free pixel can lie between the two rings).
    const auto cut = [K](solve::edge_kind side, int size) {
        return side == solve::edge_kind::grounded && size >= 3 ? K : 0;
    };
    const int cut_left = cut(edges.left, W), cut_right = cut(edges.right, W);
    const int cut_top = cut(edges.top, H), cut_bottom = cut(edges.bottom, H);
    refined_grid r;
    r.factor = K;
    r.width = K * W + 1 - cut_left - cut_right;
    r.height = K * H + 1 - cut_top - cut_bottom;
    r.offset_x = cut_left;
    r.offset_y = cut_top;
    const std::size_t n = r.cells();
    r.potential.assign(n, 0.0);
    r.fixed = std::make_unique<bool[]>(n);
    r.face_x.assign(n, 0.0);
    r.face_y.assign(n, 0.0);
    if (tangent) {
        r.loss_x.assign(n, 0.0);
        r.loss_y.assign(n, 0.0);
    }
    r.pixel.assign(n, 0);
    r.edges = edges;
    if (!vacuum && cells.permittivity) r.permittivity.assign(n, 1.0);
    // The ring's pixels on grounded sides; fixed pixels: the electrodes, and that ring.
    const auto ring_pixel = [&](int px, int py) {
        return (px == 0 && edges.left == solve::edge_kind::grounded) ||
               (py == 0 && edges.top == solve::edge_kind::grounded) ||
               (px == W - 1 && edges.right == solve::edge_kind::grounded) ||
               (py == H - 1 && edges.bottom == solve::edge_kind::grounded);
    };
    const auto fixed_pixel = [&](int px, int py) { return cells.is_electrode(px, py) || ring_pixel(px, py); };
    // The pixels (first, last) a coordinate i / K touches along one axis of `size` pixels.
    const auto touched = [K](int i, int size) {
        const int p = i / K;
        if (i % K != 0) return std::pair{p, p};
        return std::pair{std::max(p - 1, 0), std::min(p, size - 1)};
    };
    const auto eps = [&](int px, int py) { return vacuum ? 1.0 : cells.epsilon(px, py); };
    const auto loss = [&](int px, int py) {
        return cells.epsilon(px, py) * tangent[cells.index(px, py)];
    };
    // A body of revolution's conductors: the contour at 1/2 of the bilinear interpolant of
    // the fixed pixels' indicator between the pixels' centres (beyond the picture the
    // outermost pixel continues, as the axis's mirror image does). A cell at (u, v) pixels
    // is fixed where it reaches 1/2, with the potential of the fixed pixel of the largest
    // weight (the first in scan order among equals). On a flat side that is the pixels'
    // outer edge, as for the lines; at a corner of the staircase the contour cuts across
    // it, so a circle painted as the pixels whose centres lie within R converges to a
    // curve close to the circle R instead of to the staircase.
    const bool contour = axisymmetric;
    const auto conductor_by_contour = [&](int i, int j, std::size_t c) {
        const auto corners = [K](int i, int size, int& p0, int& p1, double& f) {
            const double u = double(i) / K - 0.5; // in pixel centres
            const int p = static_cast<int>(std::floor(u));
            f = u - p;
            p0 = std::clamp(p, 0, size - 1);
            p1 = std::clamp(p + 1, 0, size - 1);
        };
        int xa, xb, ya, yb;
        double fx, fy;
        corners(i, W, xa, xb, fx);
        corners(j, H, ya, yb, fy);
        const int xs[2] = {xa, xb}, ys[2] = {ya, yb};
        const double wx[2] = {1 - fx, fx}, wy[2] = {1 - fy, fy};
        double sum = 0, best = 0;
        int bx = -1, by = -1;
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b) {
                const double weight = wx[a] * wy[b];
                if (weight == 0 || !fixed_pixel(xs[a], ys[b])) continue;
                sum += weight;
                if (weight > best) {
                    best = weight;
                    bx = xs[a];
                    by = ys[b];
                }
            }
        if (sum < 0.5) return;
        r.fixed[c] = true;
        r.potential[c] = cells.potential ? cells.at(bx, by) : 0.0;
        r.pixel[c] = cells.index(bx, by);
    };
    for (int ci = 0; ci < r.width; ++ci) {
        const int i = ci + cut_left; // on the uncut grid of (K W + 1) x (K H + 1) cells
        const auto [x0, x1] = touched(i, W);
        for (int cj = 0; cj < r.height; ++cj) {
            const int j = cj + cut_top;
            const auto [y0, y1] = touched(j, H);
            const std::size_t c = static_cast<std::size_t>(ci) * static_cast<std::size_t>(r.height) +
                                  static_cast<std::size_t>(cj);
            r.pixel[c] = cells.index(x0, y0);
            // The ring first, then the first fixed pixel in scan order (a body of revolution:
            // the heaviest fixed pixel of the interpolant, if it reaches 1/2).
            for (const bool ring_pass : {true, false}) {
                if (!ring_pass && contour) {
                    conductor_by_contour(i, j, c);
                    break;
                }
                bool found = false;
                for (int px = x0; px <= x1 && !found; ++px)
                    for (int py = y0; py <= y1 && !found; ++py)
                        if (ring_pass ? ring_pixel(px, py) : fixed_pixel(px, py)) {
                            found = true;
                            r.fixed[c] = true;
                            r.potential[c] = cells.potential ? cells.at(px, py) : 0.0;
                            r.pixel[c] = cells.index(px, py);
                        }
                if (found) break;
            }
            if (!r.permittivity.empty()) r.permittivity[c] = cells.epsilon(x0, y0);
            // The face to (i + 1, j): a segment in pixel column i / K, between the sub-squares
            // above and below it; the face to (i, j + 1) likewise in row j / K.
            if (ci + 1 < r.width) {
                const int px = std::min(i / K, W - 1);
                r.face_x[c] = (eps(px, y0) + eps(px, y1)) / 2;
                if (tangent) r.loss_x[c] = (loss(px, y0) + loss(px, y1)) / 2;
            }
            if (cj + 1 < r.height) {
                const int py = std::min(j / K, H - 1);
                const double inner = eps(x0, py), outer = eps(x1, py);
                if (!axisymmetric || inner == outer) {
                    r.face_y[c] = (inner + outer) / 2;
                } else {
                    // The annulus's parts on either side of the pixels' edge at r = i / K,
                    // in refined cells: r_i^2 - (r_i - 1/2)^2 and (r_i + 1/2)^2 - r_i^2,
                    // over 2 (i = 0 has no inner part, and there x0 = x1).
                    const double w_in = i - 0.25, w_out = i + 0.25;
                    r.face_y[c] = (inner * w_in + outer * w_out) / (w_in + w_out);
                }
                if (tangent) r.loss_y[c] = (loss(x0, py) + loss(x1, py)) / 2;
            }
        }
    }
    return r;
}

namespace {

// Calls visit(extended face index, along x, picture face index, far) for every face of the
// extension outside the picture that the extension left above 0.
template <typename Visit>
void faces_beyond(const refined_grid& grid, const solve::extended_geometry& x, Visit visit)
{
    std::vector<char> far(x.cells(), 0);
    for (const std::size_t i : x.far_ring)
        far[i] = 1;
    const auto inside = [&](int cx, int cy) {
        return cx >= x.offset_x && cy >= x.offset_y && cx < x.offset_x + grid.width &&
               cy < x.offset_y + grid.height;
    };
    const auto picture_face = [&](int cx, int cy, bool along_x) {
        const int px = std::clamp(cx - x.offset_x, 0, grid.width - (along_x ? 2 : 1));
        const int py = std::clamp(cy - x.offset_y, 0, grid.height - (along_x ? 1 : 2));
        return static_cast<std::size_t>(px) * static_cast<std::size_t>(grid.height) +
               static_cast<std::size_t>(py);
    };
    for (int cx = 0; cx < x.width; ++cx)
        for (int cy = 0; cy < x.height; ++cy) {
            const std::size_t a = x.at(cx, cy);
            if (cx + 1 < x.width && !(inside(cx, cy) && inside(cx + 1, cy)) && x.face_x[a] > 0)
                visit(a, true, picture_face(cx, cy, true), far[a] || far[x.at(cx + 1, cy)]);
            if (cy + 1 < x.height && !(inside(cx, cy) && inside(cx, cy + 1)) && x.face_y[a] > 0)
                visit(a, false, picture_face(cx, cy, false), far[a] || far[x.at(cx, cy + 1)]);
        }
}

} // namespace

solve::extended_geometry extend_refined(const refined_grid& grid, const solve::layer_options& layer)
{
    solve::extended_geometry x = solve::extend(grid.geometry(), layer);
    // The permittivity the extension gave a far face's free cell (the far ring has none).
    std::vector<char> far(x.cells(), 0);
    for (const std::size_t i : x.far_ring)
        far[i] = 1;
    const auto continued_eps = [&](std::size_t a, std::size_t b) {
        const std::size_t free = far[a] ? b : a;
        if (grid.permittivity.empty()) return 1.0;
        const int cx = static_cast<int>(free / static_cast<std::size_t>(x.height));
        const int cy = static_cast<int>(free % static_cast<std::size_t>(x.height));
        const int px = std::clamp(cx - x.offset_x, 0, grid.width - 1);
        const int py = std::clamp(cy - x.offset_y, 0, grid.height - 1);
        return grid.permittivity[static_cast<std::size_t>(px) * static_cast<std::size_t>(grid.height) +
                                 static_cast<std::size_t>(py)];
    };
    faces_beyond(grid, x, [&](std::size_t a, bool along_x, std::size_t p, bool to_far) {
        double& face = (along_x ? x.face_x : x.face_y)[a];
        const double own = (along_x ? grid.face_x : grid.face_y)[p];
        const std::size_t b = a + (along_x ? static_cast<std::size_t>(x.height) : 1);
        face = to_far ? face / continued_eps(a, b) * own : own;
    });
    return x;
}

solve::extended_geometry extend_axisymmetric_refined(const refined_grid& grid)
{
    if (grid.edges.left != solve::edge_kind::mirror)
        throw std::invalid_argument("the left side of an axisymmetric picture is the axis: "
                                    "give it as a mirror");
    solve::layer_options layer;
    layer.far_field_power = solve::axisymmetric_far_field_power(grid.edges);
    solve::extended_geometry x = extend_refined(grid, layer);
    // Every face times its column's 2 pi r / K (extended column cx is refined column
    // cx - offset_x; the pad's negative columns have no flux: 0).
    const double per_cell = 2 * std::numbers::pi / grid.factor;
    for (int cx = 0; cx < x.width; ++cx) {
        const int i = cx - x.offset_x;
        const double along_r = i < 0 ? 0.0 : per_cell * (i + 0.5);
        const double along_z = i < 0 ? 0.0 : per_cell * std::max(double(i), 0.125);
        for (int cy = 0; cy < x.height; ++cy) {
            x.face_x[x.at(cx, cy)] *= along_r;
            x.face_y[x.at(cx, cy)] *= along_z;
        }
    }
    return x;
}

face_losses extended_losses(const refined_grid& grid, const solve::extended_geometry& x)
{
    face_losses w{std::vector<double>(x.cells(), 0.0), std::vector<double>(x.cells(), 0.0)};
    if (grid.loss_x.empty()) return w;
    for (int px = 0; px < grid.width; ++px)
        for (int py = 0; py < grid.height; ++py) {
            const std::size_t from = static_cast<std::size_t>(px) * static_cast<std::size_t>(grid.height) +
                                     static_cast<std::size_t>(py);
            const std::size_t to = x.at(px + x.offset_x, py + x.offset_y);
            if (px + 1 < grid.width) w.x[to] = grid.loss_x[from];
            if (py + 1 < grid.height) w.y[to] = grid.loss_y[from];
        }
    faces_beyond(grid, x, [&](std::size_t a, bool along_x, std::size_t p, bool) {
        const double own = (along_x ? grid.face_x : grid.face_y)[p];
        const double loss = (along_x ? grid.loss_x : grid.loss_y)[p];
        (along_x ? w.x : w.y)[a] = own > 0 ? loss * (along_x ? x.face_x : x.face_y)[a] / own : 0.0;
    });
    return w;
}

} // namespace marovin::physics
