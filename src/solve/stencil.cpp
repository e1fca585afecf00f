// SPDX-License-Identifier: MIT
#include "solve/stencil.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace marovin::solve {

face_coefficients faces(const geometry& g)
{
    check_geometry(g);
    const std::size_t cells = static_cast<std::size_t>(g.width) * g.height;
    face_coefficients f{std::vector<double>(cells, 0.0), std::vector<double>(cells, 0.0)};
    for (int x = 0; x < g.width; ++x) {
        for (int y = 0; y < g.height; ++y) {
            const std::size_t i = static_cast<std::size_t>(x) * g.height + y;
            if (x + 1 < g.width) f.along_x[i] = face_coefficient(g, x, y, true);
            if (y + 1 < g.height) f.along_y[i] = face_coefficient(g, x, y, false);
        }
    }
    return f;
}

void check_geometry(const geometry& g)
{
    if (g.width < 0 || g.height < 0)
        throw std::invalid_argument("grid size " + std::to_string(g.width) + " x " +
                                    std::to_string(g.height) + " is negative");
    if (!g.permittivity) return;
    const std::size_t cells = static_cast<std::size_t>(g.width) * g.height;
    for (std::size_t i = 0; i < cells; ++i) {
        const double e = g.permittivity[i];
        if (!(std::isfinite(e) && e > 0))
            throw std::invalid_argument("permittivity of cell (" + std::to_string(i / g.height) +
                                        ", " + std::to_string(i % g.height) + ") is " +
                                        std::to_string(e) + ", not a finite positive number");
    }
}

double largest_residual(const geometry& g, const double* potential)
{
    const std::size_t h = static_cast<std::size_t>(g.height);
    double largest = 0;
    for (int x = 1; x + 1 < g.width; ++x) {
        for (int y = 1; y + 1 < g.height; ++y) {
            if (is_fixed(g, x, y)) continue;
            const std::size_t i = x * h + y;
            const double w = face_coefficient(g, x - 1, y, true);
            const double e = face_coefficient(g, x, y, true);
            const double s = face_coefficient(g, x, y - 1, false);
            const double n = face_coefficient(g, x, y, false);
            const double v = potential[i];
            const double r = (w * (potential[i - h] - v) + e * (potential[i + h] - v)) +
                             (s * (potential[i - 1] - v) + n * (potential[i + 1] - v));
            const double change = std::abs(r / ((w + e) + (s + n)));
            if (!(change <= largest)) {
                if (std::isnan(change)) return change;
                largest = change;
            }
        }
    }
    return largest;
}

} // namespace marovin::solve
