// SPDX-License-Identifier: MIT
#include "physics/conductors.hpp"

#include <algorithm>
#include <utility>

namespace marovin::physics {

namespace {

// The first cell sets the box outright; growing from the zero defaults would stretch every box to
// the origin.
void include(conductor& c, int x, int y)
{
    if (c.cells == 0) {
        c.left = c.right = x;
        c.top = c.bottom = y;
    } else {
        c.left = std::min(c.left, x);
        c.right = std::max(c.right, x);
        c.top = std::min(c.top, y);
        c.bottom = std::max(c.bottom, y);
    }
    ++c.cells;
}

// A ground cell: the border ring, or an electrode at 0 (-0 included).
bool is_ground(const cell_view& v, int x, int y)
{
    // The comparison with 0 is also true for -0.0, so either sign of zero joins the ground.
    return v.on_border(x, y) || (v.is_electrode(x, y) && v.at(x, y) == 0);
}

} // namespace

conductor_map find_conductors(const cell_view& v)
{
    conductor_map map;
    map.width = v.width;
    map.height = v.height;
    map.labels.assign(v.cells(), free_label);
    // The ground is pushed first so that conductors[0] has id 0; the border ring always gives it
    // cells.
    map.conductors.push_back(conductor{ground_id, 0.0, 0, 0, 0, 0, 0});

    for (int x = 0; x < v.width; ++x) {
        for (int y = 0; y < v.height; ++y) {
            // Ground is labelled before any fill, so the fills below never enter it. Zero
            // electrodes join the ground even when not connected to it.
            if (!is_ground(v, x, y)) continue;
            map.labels[v.index(x, y)] = ground_id;
            include(map.conductors[0], x, y);
        }
    }

    // Flood fill from the first unlabelled electrode cell of each conductor, in scan order.
    std::vector<std::pair<int, int>> stack;
    for (int x = 0; x < v.width; ++x) {
        for (int y = 0; y < v.height; ++y) {
            const std::size_t i = v.index(x, y);
            if (!v.is_electrode(x, y) || map.labels[i] != free_label) continue;
            // The id is the current count, which keeps conductors[k] at id k.
            const int id = static_cast<int>(map.conductors.size());
            const double potential = v.potential[i];
            conductor c{id, potential, 0, 0, 0, 0, 0};
            // Cells are labelled when pushed, not when popped, so each is pushed at most once.
            map.labels[i] = id;
            stack.assign(1, {x, y});
            while (!stack.empty()) {
                const auto [cx, cy] = stack.back();
                stack.pop_back();
                include(c, cx, cy);
                for (const auto& [nx, ny] : {std::pair{cx - 1, cy}, std::pair{cx + 1, cy},
                                             std::pair{cx, cy - 1}, std::pair{cx, cy + 1}}) {
                    if (nx < 0 || ny < 0 || nx >= v.width || ny >= v.height) continue;
                    const std::size_t n = v.index(nx, ny);
                    if (map.labels[n] != free_label || !v.is_electrode(nx, ny)) continue;
                    // Exact equality only: neighbours at 1 and 1.0000001 become two conductors. A
                    // NaN never equals anything, so NaN cells never join a neighbour.
                    if (!(v.potential[n] == potential)) continue;
                    map.labels[n] = id;
                    stack.push_back({nx, ny});
                }
            }
            // The conductor is pushed only after its fill, once its cell count and box are
            // complete.
            map.conductors.push_back(c);
        }
    }
    return map;
}

} // namespace marovin::physics
