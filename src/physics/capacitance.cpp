// SPDX-License-Identifier: MIT
#include "physics/capacitance.hpp"

#include "physics/charges.hpp"
#include "physics/units.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

namespace marovin::physics {

double capacitance_matrix::picofarads_per_metre(int i, int j) const
{
    return capacitance_picofarads_per_metre(at(i, j));
}

capacitance_matrix capacitance(const cell_view& cells, const conductor_map& map,
                               const capacitance_options& options)
{
    capacitance_matrix c;
    const int n = map.count();
    c.size = n;
    c.values.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
    if (n == 0) return c;

    // The solver fixes the border ring by itself; every other fixed cell belongs to a
    // conductor or the ground.
    const solve::multigrid_solver solver(solve::geometry{cells.width, cells.height, cells.fixed,
                                                         cells.permittivity, cells.face_x,
                                                         cells.face_y});
    std::vector<double> potential(cells.cells());
    cell_view solved = cells;
    solved.potential = potential.data();
    char text[256];
    for (int j = 1; j <= n; ++j) {
        if (options.stop && options.stop()) {
            c.stopped = true;
            return c;
        }
        if (options.progress) options.progress(j - 1, n);
        for (std::size_t i = 0; i < potential.size(); ++i)
            potential[i] = map.labels[i] == j ? 1.0 : 0.0;
        const solve::report r = solver.solve(potential.data(), options.solver);
        c.solves.push_back(r);
        if (options.solved) options.solved(j, potential.data());
        if (!r.converged) {
            std::snprintf(text, sizeof text,
                          "The solve with conductor %d at 1 did not converge: relative residual "
                          "%.3g after %d iterations.",
                          j, r.relative_residual, r.iterations);
            c.failures.push_back(text);
        }
        const std::vector<double> q = conductor_charges(solved, map);
        for (int i = 1; i <= n; ++i)
            c.values[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(n) +
                     static_cast<std::size_t>(j - 1)] = q[static_cast<std::size_t>(i)];
        c.ground_charges.push_back(q[0]);
    }

    for (int i = 1; i <= n; ++i) {
        if (!(c.at(i, i) > 0)) {
            std::snprintf(text, sizeof text, "C(%d,%d) = %.9g is not positive.", i, i, c.at(i, i));
            c.failures.push_back(text);
        }
        for (int j = i + 1; j <= n; ++j) {
            const double scale = std::sqrt(std::fabs(c.at(i, i) * c.at(j, j)));
            const double asymmetry = std::fabs(c.at(i, j) - c.at(j, i)) / scale;
            if (!(asymmetry <= options.tolerance)) {
                std::snprintf(text, sizeof text,
                              "C(%d,%d) = %.12g and C(%d,%d) = %.12g differ by %.3g relative.", i,
                              j, c.at(i, j), j, i, c.at(j, i), asymmetry);
                c.failures.push_back(text);
            }
            for (const auto& [a, b] : {std::pair{i, j}, std::pair{j, i}}) {
                if (!(c.at(a, b) <= options.tolerance * scale)) {
                    std::snprintf(text, sizeof text, "C(%d,%d) = %.9g is positive.", a, b,
                                  c.at(a, b));
                    c.failures.push_back(text);
                }
            }
        }
    }
    return c;
}

} // namespace marovin::physics
