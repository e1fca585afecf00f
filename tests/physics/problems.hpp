// SPDX-License-Identifier: MIT
// Small problems for the physics tests: a W x H grid of potentials, electrode flags and
// permittivities, drawn by the tests themselves and solved by the real solver.
#pragma once

#include "physics/cells.hpp"
#include "solve/multigrid.hpp"

#include <QTest>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace marovin::test {

struct problem {
    int width = 0;
    int height = 0;
    std::vector<double> potential;
    std::unique_ptr<bool[]> fixed;    // the border ring is fixed whatever this says
    std::vector<double> permittivity; // empty: 1 everywhere

    problem(int w, int h)
        : width(w), height(h), potential(static_cast<std::size_t>(w) * h, 0.0),
          fixed(new bool[static_cast<std::size_t>(w) * h]())
    {
    }

    std::size_t index(int x, int y) const { return static_cast<std::size_t>(x) * height + y; }
    double& at(int x, int y) { return potential[index(x, y)]; }

    void electrode(int x, int y, double v)
    {
        at(x, y) = v;
        fixed[index(x, y)] = true;
    }
    // Columns x0..x1 and rows y0..y1, bounds included.
    void rectangle(int x0, int y0, int x1, int y1, double v)
    {
        for (int x = x0; x <= x1; ++x)
            for (int y = y0; y <= y1; ++y)
                electrode(x, y, v);
    }
    // Every cell whose centre (x + 0.5, y + 0.5) lies within `radius` of (cx, cy).
    void disc(double cx, double cy, double radius, double v)
    {
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y)
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= radius) electrode(x, y, v);
    }
    // Every cell whose centre lies at `radius` or more from (cx, cy).
    void outside(double cx, double cy, double radius, double v)
    {
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y)
                if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) >= radius) electrode(x, y, v);
    }

    physics::cell_view view() const
    {
        return {width, height, potential.data(), fixed.get(),
                permittivity.empty() ? nullptr : permittivity.data()};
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
                p.electrode(x, y, 0);
                break;
            case 'a':
                p.electrode(x, y, 10);
                break;
            case 'b':
                p.electrode(x, y, 20);
                break;
            case 'c':
                p.electrode(x, y, -10);
                break;
            default:
                break;
            }
        }
    }
    return p;
}

// Solves the problem in place with the converged solver; fails the test when it does
// not converge.
inline solve::report solved(problem& p, const solve::options& o = {})
{
    const solve::multigrid_solver solver(
        solve::geometry{p.width, p.height, p.fixed.get(),
                        p.permittivity.empty() ? nullptr : p.permittivity.data()});
    const solve::report r = solver.solve(p.potential.data(), o);
    if (!r.converged) QTest::qFail("the solver did not converge", __FILE__, __LINE__);
    return r;
}

} // namespace marovin::test
