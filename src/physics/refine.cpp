// SPDX-License-Identifier: MIT
#include "physics/refine.hpp"

#include <algorithm>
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
                    const solve::edge_sides& edges)
{
    if (cells.face_x || cells.face_y)
        throw std::invalid_argument("a grid with given faces cannot be refined");
    if (factor < 1 || factor > 64) throw std::invalid_argument("the refinement must be 1 to 64");
    const int W = cells.width, H = cells.height, K = factor;
    refined_grid r;
    r.factor = K;
    r.width = K * W + 1;
    r.height = K * H + 1;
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
    // Fixed pixels: the electrodes, and the ring on grounded sides.
    const auto fixed_pixel = [&](int px, int py) {
        if (cells.is_electrode(px, py)) return true;
        return (px == 0 && edges.left == solve::edge_kind::grounded) ||
               (py == 0 && edges.top == solve::edge_kind::grounded) ||
               (px == W - 1 && edges.right == solve::edge_kind::grounded) ||
               (py == H - 1 && edges.bottom == solve::edge_kind::grounded);
    };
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
    for (int i = 0; i < r.width; ++i) {
        const auto [x0, x1] = touched(i, W);
        for (int j = 0; j < r.height; ++j) {
            const auto [y0, y1] = touched(j, H);
            const std::size_t c = static_cast<std::size_t>(i) * static_cast<std::size_t>(r.height) +
                                  static_cast<std::size_t>(j);
            r.pixel[c] = cells.index(x0, y0);
            bool found = false;
            for (int px = x0; px <= x1 && !found; ++px)
                for (int py = y0; py <= y1 && !found; ++py)
                    if (fixed_pixel(px, py)) {
                        found = true;
                        r.fixed[c] = true;
                        r.potential[c] = cells.potential ? cells.at(px, py) : 0.0;
                        r.pixel[c] = cells.index(px, py);
                    }
            if (!r.permittivity.empty()) r.permittivity[c] = cells.epsilon(x0, y0);
            // The face to (i + 1, j): a segment in pixel column i / K, between the sub-squares
            // above and below it; the face to (i, j + 1) likewise in row j / K.
            if (i + 1 < r.width) {
                const int px = std::min(i / K, W - 1);
                r.face_x[c] = (eps(px, y0) + eps(px, y1)) / 2;
                if (tangent) r.loss_x[c] = (loss(px, y0) + loss(px, y1)) / 2;
            }
            if (j + 1 < r.height) {
                const int py = std::min(j / K, H - 1);
                r.face_y[c] = (eps(x0, py) + eps(x1, py)) / 2;
                if (tangent) r.loss_y[c] = (loss(x0, py) + loss(x1, py)) / 2;
            }
        }
    }
    return r;
}

} // namespace marovin::physics
