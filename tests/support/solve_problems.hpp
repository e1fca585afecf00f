// SPDX-License-Identifier: MIT
// Field problems on W x H grids for the solver's tests and benchmarks: electrodes drawn as
// pixels, their potentials, optional permittivities, and a starting guess.
#pragma once

#include "solve/multigrid.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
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
    solve::geometry geometry() const
    {
        return {width, height, fixed.get(), permittivity.empty() ? nullptr : permittivity.data()};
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
