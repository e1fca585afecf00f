// SPDX-License-Identifier: MIT
#include "physics/field_lines.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

namespace marovin::physics {

namespace {

// A conductor's charge is negligible at or below this fraction of the largest |Q| of the
// non-ground conductors: no line starts on it, and a line from a negative conductor that
// ends on it is kept (only one that ends on a positive conductor of a charge above it is
// left out, that conductor's own lines covering it).
constexpr double negligible_charge = 1e-9;

// One unit edge of a conductor's outline, from (x0, y0) to (x1, y1) in picture
// coordinates, walked with the conductor on the left as seen on screen (counter-clockwise
// around a lone cell). (nx, ny) is the outward normal, into the neighbouring cell.
struct edge {
    int x0, y0, x1, y1;
    int nx, ny;
    bool open; // the neighbour is a free cell
};

// The outline edges of conductor `id`, walked loop after loop; loops start at the
// first unused edge in scan order of the cells (sides: top, left, bottom, right).
std::vector<edge> outline(const conductor_map& map, const conductor& c)
{
    // Edges are found in scan order, then chained: each vertex of the bounding box
    // (extended by one) keeps the edges that start there (two at a corner-only touch).
    const int vw = c.right - c.left + 2; // vertices across
    const int vh = c.bottom - c.top + 2;
    auto vertex = [&](int x, int y) {
        return static_cast<std::size_t>(x - c.left) * static_cast<std::size_t>(vh) +
               static_cast<std::size_t>(y - c.top);
    };
    std::vector<edge> edges;
    std::vector<std::array<int, 2>> starting(static_cast<std::size_t>(vw) * vh, {-1, -1});
    auto add = [&](edge e) {
        auto& slot = starting[vertex(e.x0, e.y0)];
        (slot[0] < 0 ? slot[0] : slot[1]) = static_cast<int>(edges.size());
        edges.push_back(e);
    };
    for (int x = c.left; x <= c.right; ++x) {
        for (int y = c.top; y <= c.bottom; ++y) {
            if (map.label(x, y) != c.id) continue;
            // A conductor on the picture's outermost cells (beside a mirror plane or the axis
            // of a body of revolution) has edges on the grid's side too: outside it, and not
            // open (no line starts through a plane of symmetry).
            auto in_grid = [&](int nx, int ny) {
                return nx >= 0 && ny >= 0 && nx < map.width && ny < map.height;
            };
            auto open = [&](int nx, int ny) {
                return in_grid(nx, ny) && map.label(nx, ny) == free_label;
            };
            auto outside = [&](int nx, int ny) {
                return !in_grid(nx, ny) || map.label(nx, ny) != c.id;
            };
            if (outside(x, y - 1)) add({x + 1, y, x, y, 0, -1, open(x, y - 1)});
            if (outside(x - 1, y)) add({x, y, x, y + 1, -1, 0, open(x - 1, y)});
            if (outside(x, y + 1)) add({x, y + 1, x + 1, y + 1, 0, 1, open(x, y + 1)});
            if (outside(x + 1, y)) add({x + 1, y + 1, x + 1, y, 1, 0, open(x + 1, y)});
        }
    }
    // Every vertex has as many edges ending as starting, so a walk along unused edges
    // can only stop where it began: the loops use every edge once.
    std::vector<edge> walked;
    walked.reserve(edges.size());
    std::vector<bool> used(edges.size(), false);
    for (std::size_t first = 0; first < edges.size(); ++first) {
        int e = static_cast<int>(first);
        while (e >= 0 && !used[static_cast<std::size_t>(e)]) {
            used[static_cast<std::size_t>(e)] = true;
            const edge& current = edges[static_cast<std::size_t>(e)];
            walked.push_back(current);
            const auto& next = starting[vertex(current.x1, current.y1)];
            e = -1;
            for (int candidate : next)
                if (candidate >= 0 && !used[static_cast<std::size_t>(candidate)]) {
                    e = candidate;
                    break;
                }
        }
    }
    return walked;
}

class tracer {
  public:
    tracer(const cell_view& cells, const conductor_map& map, const field_components& field,
           const field_line_options& options)
        : cells_(cells), map_(map), field_(field), options_(options)
    {
        double largest = 0;
        for (std::size_t i = 0; i < field.ex.size(); ++i)
            largest = std::fmax(largest, std::hypot(field.ex[i], field.ey[i]));
        vanishing_ = options.vanishing * largest;
        max_length_ =
            options.max_length > 0 ? options.max_length : 4.0 * (cells.width + cells.height);
    }

    field_line trace(int conductor_id, bool along_field, point start) const
    {
        field_line line;
        line.start_conductor = conductor_id;
        line.along_field = along_field;
        line.points.push_back(start);
        const double sign = along_field ? 1 : -1;
        const double h = options_.step;
        point p = start;
        double length = 0;
        // Also a bound on the steps: where the four stages cancel (at a sink of potentials
        // that have not converged) a step moves the point by nothing, and the length alone
        // would never reach the limit.
        const double most_steps = 2 * std::ceil(max_length_ / h) + 2;
        for (double steps = 0; length < max_length_ && steps < most_steps; ++steps) {
            const auto k1 = direction(p, sign);
            if (!k1) {
                line.end = line_end::vanishing_field;
                return line;
            }
            // A stage that lands where the field vanishes (inside a conductor) falls back
            // to the first stage's direction: the step then shows where the line enters.
            const auto k2 = direction(along(p, *k1, h / 2), sign).value_or(*k1);
            const auto k3 = direction(along(p, k2, h / 2), sign).value_or(*k1);
            const auto k4 = direction(along(p, k3, h), sign).value_or(*k1);
            const point d{(k1->x + 2 * k2.x + 2 * k3.x + k4.x) / 6,
                          (k1->y + 2 * k2.y + 2 * k3.y + k4.y) / 6};
            const point q = along(p, d, h);
            if (const auto entry = first_fixed_cell(p, q)) {
                line.points.push_back(entry->first);
                line.end_conductor = entry->second;
                line.end = line_end::conductor;
                return line;
            }
            line.points.push_back(q);
            length += std::hypot(q.x - p.x, q.y - p.y);
            p = q;
            // A line of a solution never comes back to where it was; one that stays within
            // a step of where it was stall_steps steps ago is caught in a sink.
            const std::size_t n = line.points.size();
            if (n > stall_steps) {
                const point& back = line.points[n - 1 - stall_steps];
                if (std::hypot(q.x - back.x, q.y - back.y) < h) {
                    line.end = line_end::vanishing_field;
                    return line;
                }
            }
        }
        line.end = line_end::length_limit;
        return line;
    }

  private:
    static constexpr std::size_t stall_steps = 16;

    static point along(point p, point d, double t) { return {p.x + t * d.x, p.y + t * d.y}; }

    // The unit direction of sign * E at p, or nothing where the field has vanished.
    std::optional<point> direction(point p, double sign) const
    {
        // Bilinear interpolation between the four nearest cell centres.
        const double u = p.x - 0.5, v = p.y - 0.5;
        const int i = std::clamp(static_cast<int>(std::floor(u)), 0, field_.width - 2);
        const int j = std::clamp(static_cast<int>(std::floor(v)), 0, field_.height - 2);
        const double fx = std::clamp(u - i, 0.0, 1.0), fy = std::clamp(v - j, 0.0, 1.0);
        const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy,
                     w11 = fx * fy;
        const double ex = w00 * field_.x_at(i, j) + w10 * field_.x_at(i + 1, j) +
                          w01 * field_.x_at(i, j + 1) + w11 * field_.x_at(i + 1, j + 1);
        const double ey = w00 * field_.y_at(i, j) + w10 * field_.y_at(i + 1, j) +
                          w01 * field_.y_at(i, j + 1) + w11 * field_.y_at(i + 1, j + 1);
        const double m = std::hypot(ex, ey);
        if (!(m > vanishing_)) return std::nullopt;
        return point{sign * ex / m, sign * ey / m};
    }

    // Where the segment p -> q first crosses into a fixed cell, and that cell's label
    // (walking the cells the segment passes, in order). p lies in a free cell.
    std::optional<std::pair<point, int>> first_fixed_cell(point p, point q) const
    {
        const double dx = q.x - p.x, dy = q.y - p.y;
        int cx = static_cast<int>(std::floor(p.x)), cy = static_cast<int>(std::floor(p.y));
        const int step_x = dx > 0 ? 1 : -1, step_y = dy > 0 ? 1 : -1;
        // Parameter t (0 at p, 1 at q) of the next vertical and horizontal cell edges.
        double tx = dx != 0 ? ((dx > 0 ? cx + 1 : cx) - p.x) / dx : INFINITY;
        double ty = dy != 0 ? ((dy > 0 ? cy + 1 : cy) - p.y) / dy : INFINITY;
        while (true) {
            const double t = std::min(tx, ty);
            if (!(t <= 1)) return std::nullopt;
            if (tx <= ty) {
                cx += step_x;
                tx += step_x / dx;
            } else {
                cy += step_y;
                ty += step_y / dy;
            }
            const bool outside = cx < 0 || cy < 0 || cx >= cells_.width || cy >= cells_.height;
            if (outside || cells_.is_fixed(cx, cy)) {
                const int label = outside ? ground_id : map_.label(cx, cy);
                return std::pair{point{p.x + t * dx, p.y + t * dy}, label};
            }
        }
    }

    const cell_view& cells_;
    const conductor_map& map_;
    const field_components& field_;
    const field_line_options& options_;
    double vanishing_ = 0;
    double max_length_ = 0;
};

} // namespace

field_line_set trace_field_lines(const cell_view& cells, const conductor_map& map,
                                 const std::vector<double>& charges, const field_components& field,
                                 const field_line_options& options)
{
    field_line_set set;
    set.seeds.assign(map.conductors.size(), 0);
    if (cells.width < 3 || cells.height < 3 || options.budget <= 0 || !(options.step > 0) ||
        charges.size() < map.conductors.size() || field.width != cells.width ||
        field.height != cells.height)
        return set;

    double largest = 0, sum = 0;
    for (std::size_t k = 1; k < map.conductors.size(); ++k) {
        largest = std::fmax(largest, std::fabs(charges[k]));
        sum += std::fabs(charges[k]);
    }
    if (!(largest > 0)) return set;

    const tracer t(cells, map, field, options);
    for (std::size_t k = 1; k < map.conductors.size(); ++k) {
        const double q = charges[k];
        if (!(std::fabs(q) > negligible_charge * largest)) continue;
        const auto edges = outline(map, map.conductors[k]);
        std::vector<const edge*> open;
        for (const edge& e : edges)
            if (e.open) open.push_back(&e);
        if (open.empty()) continue;
        const int n =
            std::max(1, static_cast<int>(std::lround(options.budget * std::fabs(q) / sum)));
        set.seeds[k] = n;
        const double total = static_cast<double>(open.size());
        for (int i = 0; i < n; ++i) {
            // Arc length along the open faces, each one cell long, at the middle of the
            // i-th of n equal parts; kept off the faces' ends so the seed's cell is plain.
            const double s = (i + 0.5) * total / n;
            const std::size_t which = std::min(open.size() - 1, static_cast<std::size_t>(s));
            const double f = std::clamp(s - static_cast<double>(which), 0.01, 0.99);
            const edge& e = *open[which];
            constexpr double off = 1e-3; // just outside the face, inside the free cell
            const point seed{e.x0 + f * (e.x1 - e.x0) + off * e.nx,
                             e.y0 + f * (e.y1 - e.y0) + off * e.ny};
            field_line line = t.trace(static_cast<int>(k), q > 0, seed);
            if (line.end == line_end::conductor && line.end_conductor == static_cast<int>(k)) {
                ++set.returning_left_out;
                continue;
            }
            if (q < 0 && line.end == line_end::conductor && line.end_conductor > 0 &&
                charges[static_cast<std::size_t>(line.end_conductor)] >
                    negligible_charge * largest) {
                ++set.duplicates_left_out;
                continue;
            }
            set.lines.push_back(std::move(line));
        }
    }
    return set;
}

} // namespace marovin::physics
