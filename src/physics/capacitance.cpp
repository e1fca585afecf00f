// SPDX-License-Identifier: MIT
#include "physics/capacitance.hpp"

#include "physics/charges.hpp"
#include "physics/units.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>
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
    solve::geometry grid{cells.width, cells.height, cells.fixed, cells.permittivity,
                         cells.face_x, cells.face_y};
    grid.column_face_x = cells.column_face_x;
    grid.column_face_y = cells.column_face_y;
    const solve::multigrid_solver solver(grid);
    // Rounds of `threads` solves, conductor first + t on thread t; the results are taken in
    // the order of the conductors, so they do not depend on the number of threads.
    const int machine = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int threads = std::clamp(options.threads > 0 ? options.threads : machine, 1, n);
    std::vector<std::vector<double>> potentials(static_cast<std::size_t>(threads),
                                                std::vector<double>(cells.cells()));
    std::vector<solve::report> reports(static_cast<std::size_t>(threads));
    std::vector<std::exception_ptr> thrown(static_cast<std::size_t>(threads));
    // Conductors side by side take a thread each: their solves one each, not the threads
    // solver.threads asks for on top (which would be more threads than cores).
    solve::options solver_options = options.solver;
    if (threads > 1) solver_options.threads = 1;
    auto solve_one = [&](int t, int j) {
        try {
            std::vector<double>& potential = potentials[static_cast<std::size_t>(t)];
            for (std::size_t i = 0; i < potential.size(); ++i)
                potential[i] = map.labels[i] == j ? 1.0 : 0.0;
            reports[static_cast<std::size_t>(t)] = solver.solve(potential.data(), solver_options);
        } catch (...) {
            thrown[static_cast<std::size_t>(t)] = std::current_exception();
        }
    };
    cell_view solved = cells;
    char text[256];
    for (int first = 1; first <= n; first += threads) {
        if (options.stop && options.stop()) {
            c.stopped = true;
            return c;
        }
        if (options.progress) options.progress(first - 1, n);
        const int round = std::min(threads, n - first + 1);
        {
            std::vector<std::jthread> workers;
            for (int t = 1; t < round; ++t)
                workers.emplace_back(solve_one, t, first + t);
            solve_one(0, first);
        }
        for (int t = 0; t < round; ++t) {
            if (thrown[static_cast<std::size_t>(t)])
                std::rethrow_exception(thrown[static_cast<std::size_t>(t)]);
            const int j = first + t;
            double* potential = potentials[static_cast<std::size_t>(t)].data();
            const solve::report& r = reports[static_cast<std::size_t>(t)];
            c.solves.push_back(r);
            if (options.solved) options.solved(j, potential);
            if (!r.converged) {
                std::snprintf(text, sizeof text,
                              "The solve with conductor %d at 1 did not converge: relative "
                              "residual %.3g after %d iterations.",
                              j, r.relative_residual, r.iterations);
                c.failures.push_back(text);
            }
            solved.potential = potential;
            const std::vector<double> q = conductor_charges(solved, map);
            for (int i = 1; i <= n; ++i)
                c.values[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(n) +
                         static_cast<std::size_t>(j - 1)] = q[static_cast<std::size_t>(i)];
            c.ground_charges.push_back(q[0]);
        }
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
