// SPDX-License-Identifier: MIT
// Field problems on W x H grids for the tests and benchmarks of the solver and the physics:
// electrodes drawn as pixels or as text, their potentials, optional permittivities, and a
// starting guess; solved by the real solver.
#pragma once

#include "physics/cells.hpp"
#include "solve/multigrid.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace marovin::problems {

struct problem {
    int width = 0, height = 0;
    std::unique_ptr<bool[]> fixed;    // electrodes (the border is fixed regardless)
    std::vector<double> potential;    // electrodes' and border's potentials, free cells' guess
    std::vector<double> permittivity; // empty: none

    problem(int w, int h) : width(w), height(h), fixed(new bool[cells()]()), potential(cells(), 0.0)
    {
    }
    std::size_t cells() const { return static_cast<std::size_t>(width) * height; }
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(x) * height + y; }
    bool border(int x, int y) const
    {
        return x == 0 || y == 0 || x == width - 1 || y == height - 1;
    }
    bool is_fixed(int x, int y) const { return border(x, y) || fixed[at(x, y)]; }
    void set(int x, int y, double v)
    {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        fixed[at(x, y)] = true;
        potential[at(x, y)] = v;
    }
    // Columns x0..x1 and rows y0..y1, bounds included.
    void rectangle(int x0, int y0, int x1, int y1, double v)
    {
        for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; ++y)
                set(x, y, v);
    }
    // Every cell whose centre (x + 0.5, y + 0.5) lies within `radius` of (cx, cy).
    void disc(double cx, double cy, double radius, double v)
    {
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y)
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= radius) set(x, y, v);
    }
    // Every cell whose centre lies at `radius` or more from (cx, cy).
    void outside(double cx, double cy, double radius, double v)
    {
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y)
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) >= radius) set(x, y, v);
    }
    solve::geometry geometry() const
    {
        return {width, height, fixed.get(), permittivity.empty() ? nullptr : permittivity.data()};
    }
    physics::cell_view view() const
    {
        return {width, height, potential.data(), fixed.get(),
                permittivity.empty() ? nullptr : permittivity.data()};
    }
    double scale() const
    {
        double s = 0;
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y)
                if (is_fixed(x, y)) s = std::max(s, std::abs(potential[at(x, y)]));
        return s > 0 ? s : 1;
    }
    // Free cells start at values drawn from [-limit, limit).
    void random_start(std::uint64_t seed, double limit = 255)
    {
        std::mt19937_64 random(seed);
        std::uniform_real_distribution<double> value(-limit, limit);
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y)
                if (!is_fixed(x, y)) potential[at(x, y)] = value(random);
    }
};

// A problem drawn as text, one string per row (y), one character per column (x):
// '.' free, '#' an electrode at 0, 'a' at 10, 'b' at 20, 'c' at -10.
inline problem from_text(const std::vector<std::string>& rows)
{
    problem p(static_cast<int>(rows.at(0).size()), static_cast<int>(rows.size()));
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            switch (rows[static_cast<std::size_t>(y)].at(static_cast<std::size_t>(x))) {
            case '#':
                p.set(x, y, 0);
                break;
            case 'a':
                p.set(x, y, 10);
                break;
            case 'b':
                p.set(x, y, 20);
                break;
            case 'c':
                p.set(x, y, -10);
                break;
            default:
                break;
            }
        }
    }
    return p;
}

// The largest |a_i - b_i| of two arrays of the same size.
inline double largest_difference(const std::vector<double>& a, const std::vector<double>& b)
{
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// The solver's options for comparisons against an oracle: a tolerance of 1e-13 of the
// largest potential.
inline solve::options tight()
{
    solve::options o;
    o.tolerance = 1e-13;
    return o;
}

// Solves the problem in place with the converged solver; throws std::runtime_error (which
// fails the test) when it does not converge.
inline solve::report solved(problem& p, const solve::options& o = {})
{
    const solve::report r = solve::multigrid_solver(p.geometry()).solve(p.potential.data(), o);
    if (!r.converged) throw std::runtime_error("the solver did not converge");
    return r;
}

// Discs and rectangles at random potentials in [-255, 255] until `coverage` of the grid
// is electrode.
inline problem random_shapes(int w, int h, std::uint64_t seed, double coverage = 0.3)
{
    problem p(w, h);
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> px(0, w - 1), py(0, h - 1);
    std::uniform_int_distribution<int> size(1, std::max(1, std::min(w, h) / 8));
    std::uniform_real_distribution<double> volts(-255, 255);
    std::size_t covered = 0;
    const auto wanted = static_cast<std::size_t>(coverage * static_cast<double>(p.cells()));
    bool disc = true;
    while (covered < wanted) {
        const int cx = px(random), cy = py(random), r = size(random);
        const double v = std::round(volts(random));
        for (int x = std::max(0, cx - r); x <= std::min(w - 1, cx + r); ++x)
            for (int y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y) {
                if (disc && (x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
                covered += !p.fixed[p.at(x, y)];
                p.set(x, y, v);
            }
        disc = !disc;
    }
    p.random_start(seed + 1);
    return p;
}

// Cells fixed one by one at random with probability `density`.
inline problem scattered(int w, int h, std::uint64_t seed, double density)
{
    problem p(w, h);
    std::mt19937_64 random(seed);
    std::bernoulli_distribution pick(density);
    std::uniform_real_distribution<double> volts(-255, 255);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            if (pick(random)) p.set(x, y, volts(random));
    p.random_start(seed + 1);
    return p;
}

// Concentric circles: an inner electrode of radius a at v0 inside a grounded one from
// radius b outwards, centred on the grid; cell (x, y) is at distance |(x, y) - centre|.
inline problem concentric(int n, double a, double b, double v0)
{
    problem p(n, n);
    const double c = (n - 1) / 2.0;
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y) {
            const double r = std::hypot(x - c, y - c);
            if (r <= a)
                p.set(x, y, v0);
            else if (r >= b)
                p.set(x, y, 0);
        }
    return p;
}

// Random permittivities: patches of 1 .. 100 over the whole grid.
inline void random_permittivity(problem& p, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> eps(1, 100);
    std::uniform_int_distribution<int> px(0, p.width - 1), py(0, p.height - 1);
    std::uniform_int_distribution<int> size(1, std::max(1, std::min(p.width, p.height) / 4));
    p.permittivity.assign(p.cells(), 1.0);
    for (int k = 0; k < 12; ++k) {
        const int cx = px(random), cy = py(random), r = size(random);
        const double e = std::round(eps(random));
        for (int x = std::max(0, cx - r); x <= std::min(p.width - 1, cx + r); ++x)
            for (int y = std::max(0, cy - r); y <= std::min(p.height - 1, cy + r); ++y)
                p.permittivity[p.at(x, y)] = e;
    }
}

} // namespace marovin::problems
