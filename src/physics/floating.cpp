// SPDX-License-Identifier: MIT
#include "physics/floating.hpp"

#include "physics/charges.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace marovin::physics {

// Builds the map in two stages: find_conductors runs on a copy of the fixed flags with every
// floating cell cleared, and then each floating conductor is appended with the next free id. Its
// cells are relabelled to it, and its bounding box and cell count grow one cell at a time.
conductor_map conductors_with_floating(const cell_view& cells,
                                       const std::vector<floating_conductor>& floating,
                                       std::vector<int>* ids_out)
{
    // The floating cells are hidden from find_conductors (the far ring, on the border, is
    // still taken as ground there and moved out below).
    std::unique_ptr<bool[]> fixed(new bool[cells.cells()]());
    // Without fixed flags the copy is skipped, and the value-initialised array stays all false.
    if (cells.fixed) std::copy_n(cells.fixed, cells.cells(), fixed.get());
    for (const floating_conductor& f : floating)
        for (const std::size_t i : f.cells)
            fixed[i] = false;
    // Only the fixed pointer differs from `cells`, and it points into `fixed`, which is released
    // when this function returns; only find_conductors below reads it.
    cell_view hidden = cells;
    hidden.fixed = fixed.get();
    conductor_map map = find_conductors(hidden);
    if (ids_out) ids_out->clear();
    for (const floating_conductor& f : floating) {
        // Ids follow whatever find_conductors produced, in input order. For example, with three
        // entries already in conductors, the first floating conductor gets 3 and the second gets
        // 4.
        const int id = static_cast<int>(map.conductors.size());
        // The conductor's potential is read from its first listed cell, and an empty list gives 0.
        // The remaining fields start at 0 and are set by the loop.
        conductor c{id, f.cells.empty() ? 0.0 : cells.potential[f.cells.front()], 0, 0, 0, 0, 0};
        for (const std::size_t i : f.cells) {
            const int before = map.labels[i];
            // A cell listed twice in the same conductor is skipped, so it is counted once.
            if (before == id) continue;
            // A cell taken from another conductor lowers that conductor's cell count; a free cell
            // has no count to lower.
            if (before != free_label) --map.conductors[static_cast<std::size_t>(before)].cells;
            map.labels[i] = id;
            // Index i is x * height + y, so x = i / height and y = i % height. For example, height
            // 10 and i 23 give x 2 and y 3.
            const int x = static_cast<int>(i / static_cast<std::size_t>(cells.height));
            const int y = static_cast<int>(i % static_cast<std::size_t>(cells.height));
            // The first cell seeds all four bounds, since the zeros from construction could lie
            // outside the conductor.
            if (c.cells == 0) {
                c.left = c.right = x;
                c.top = c.bottom = y;
            }
            c.left = std::min(c.left, x);
            c.right = std::max(c.right, x);
            c.top = std::min(c.top, y);
            c.bottom = std::max(c.bottom, y);
            ++c.cells;
        }
        map.conductors.push_back(c);
        if (ids_out) ids_out->push_back(id);
    }
    return map;
}

// a and b are taken by value because the elimination overwrites them in place; x receives the
// solution only on success.
bool solve_dense(std::vector<double> a, std::vector<double> b, int n, std::vector<double>& x)
{
    const auto at = [&](int i, int j) -> double& {
        return a[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) +
                 static_cast<std::size_t>(j)];
    };
    double largest = 0;
    for (const double v : a)
        largest = std::max(largest, std::abs(v));
    // The threshold below is relative to this largest entry. An all-zero, NaN or infinite matrix
    // fails at once, and so does n 0, because largest stays 0.
    if (!(largest > 0) || !std::isfinite(largest)) return false;
    for (int k = 0; k < n; ++k) {
        int pivot = k;
        // Partial pivoting: the row at or below k with the largest |a(i, k)| becomes the pivot, to
        // limit the growth of rounding error.
        for (int i = k + 1; i < n; ++i)
            if (std::abs(at(i, k)) > std::abs(at(pivot, k))) pivot = i;
        // The negated comparison also rejects a NaN pivot. For example, largest 5 gives a
        // threshold of 5e-12.
        if (!(std::abs(at(pivot, k)) > 1e-12 * largest)) return false;
        if (pivot != k) {
            for (int j = 0; j < n; ++j)
                std::swap(at(k, j), at(pivot, j));
            std::swap(b[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(pivot)]);
        }
        for (int i = k + 1; i < n; ++i) {
            const double m = at(i, k) / at(k, k);
            // Starts at column k because the columns left of k in row i are already eliminated and
            // are not read again.
            for (int j = k; j < n; ++j)
                at(i, j) -= m * at(k, j);
            b[static_cast<std::size_t>(i)] -= m * b[static_cast<std::size_t>(k)];
        }
    }
    x.assign(static_cast<std::size_t>(n), 0.0);
    // Back substitution from the last row over the upper triangle left by the elimination.
    for (int i = n - 1; i >= 0; --i) {
        double s = b[static_cast<std::size_t>(i)];
        for (int j = i + 1; j < n; ++j)
            s -= at(i, j) * x[static_cast<std::size_t>(j)];
        x[static_cast<std::size_t>(i)] = s / at(i, i);
    }
    return true;
}

floating_solution solve_with_floating(const solve::multigrid_solver& solver, const cell_view& cells,
                                      const std::vector<floating_conductor>& floating,
                                      double* potential, const solve::options& o)
{
    floating_solution out;
    const int k = static_cast<int>(floating.size());
    const std::size_t n = cells.cells();
    // Every report is kept in call order. A solve that did not converge also adds a message, with
    // `which` being 0 for V0 or the 1-based floating conductor.
    auto note = [&](const solve::report& r, const char* what, int which) {
        out.solves.push_back(r);
        if (r.converged) return;
        char text[200];
        std::snprintf(text, sizeof text,
                      "The solve with %s%d did not converge: relative residual %.3g after %d "
                      "iterations.",
                      what, which, r.relative_residual, r.iterations);
        out.failures.push_back(text);
    };
    if (k == 0) {
        // Nothing floats: the one solve, the same bits, without the conductor map, the
        // charges and the pass over the cells that superposition needs (a fifth of a
        // 4000 x 4000 axisymmetric solve).
        note(solver.solve(potential, o), "every floating conductor at 0", 0);
        return out;
    }
    std::vector<int> ids;
    // The map is built from the entry potentials, so each floating conductor's stored potential is
    // whatever its first cell held on entry.
    cell_view view = cells;
    view.potential = potential;
    const conductor_map map = conductors_with_floating(view, floating, &ids);
    // Gauss-law charges of every conductor in `map` for the potentials v, narrowed through ids to
    // the floating conductors in input order. Using one map for V0 and every U_j keeps their
    // charges comparable.
    auto charges_of = [&](const double* v) {
        cell_view solved = cells;
        solved.potential = v;
        const std::vector<double> q = conductor_charges(solved, map);
        std::vector<double> f(static_cast<std::size_t>(k));
        for (int j = 0; j < k; ++j)
            f[static_cast<std::size_t>(j)] = q[static_cast<std::size_t>(ids[static_cast<std::size_t>(j)])];
        return f;
    };

    // V0: every floating conductor at 0.
    for (const floating_conductor& f : floating)
        for (const std::size_t i : f.cells)
            potential[i] = 0;
    // The solve overwrites potential with V0, which the final sum reads at the free cells.
    note(solver.solve(potential, o), "every floating conductor at 0", 0);
    const std::vector<double> q0 = charges_of(potential);

    // U_k, one at a time, each folded into the matrix and kept for the sum.
    std::vector<std::vector<double>> unit(static_cast<std::size_t>(k));
    std::vector<double> matrix(static_cast<std::size_t>(k) * static_cast<std::size_t>(k));
    for (int j = 0; j < k; ++j) {
        std::vector<double>& u = unit[static_cast<std::size_t>(j)];
        // u starts at 0 everywhere, so conductor j is the only fixed cell set to 1 in this solve.
        u.assign(n, 0.0);
        for (const std::size_t i : floating[static_cast<std::size_t>(j)].cells)
            u[i] = 1;
        note(solver.solve(u.data(), o), "floating conductor ", j + 1);
        const std::vector<double> q = charges_of(u.data());
        // Column j holds the floating charges of U_j, so matrix(i, j) = Q_i(U_j).
        for (int i = 0; i < k; ++i)
            matrix[static_cast<std::size_t>(i) * static_cast<std::size_t>(k) +
                   static_cast<std::size_t>(j)] = q[static_cast<std::size_t>(i)];
    }
    // From the charge constraints: sum_k phi_k Q_j(U_k) = Q_j - Q_j(V0).
    std::vector<double> rhs(static_cast<std::size_t>(k));
    for (int j = 0; j < k; ++j)
        rhs[static_cast<std::size_t>(j)] =
            floating[static_cast<std::size_t>(j)].charge - q0[static_cast<std::size_t>(j)];
    // When the charge matrix is singular, potential is left as V0 with every floating cell at 0,
    // and every phi is reported as 0.
    if (k > 0 && !solve_dense(matrix, rhs, k, out.potentials)) {
        out.determined = false;
        out.potentials.assign(static_cast<std::size_t>(k), 0.0);
        return out;
    }
    // V = V0 + sum phi_k U_k at free cells, phi_k on the floating cells; the other fixed cells
    // keep their bits.
    std::vector<char> floating_cell(n, 0);
    for (const floating_conductor& f : floating)
        for (const std::size_t i : f.cells)
            floating_cell[i] = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const int x = static_cast<int>(i / static_cast<std::size_t>(cells.height));
        const int y = static_cast<int>(i % static_cast<std::size_t>(cells.height));
        if (cells.is_fixed(x, y) && !floating_cell[i]) continue;
        // Floating cells start from 0 instead of V0, so the sum gives exactly phi_j there, because
        // U_j is 1 on conductor j and 0 on the other floating cells. For example, with phi (2.5,
        // -1), a cell of conductor 1 gets 0 + 2.5 * 1 - 1 * 0 = 2.5.
        double v = floating_cell[i] ? 0.0 : potential[i];
        for (int j = 0; j < k; ++j)
            v += out.potentials[static_cast<std::size_t>(j)] * unit[static_cast<std::size_t>(j)][i];
        potential[i] = v;
    }
    return out;
}

// Computes the full matrix once, splits the 1-based ids into kept and floating, and forms the
// Schur complement over the floating block.
capacitance_matrix reduced_capacitance(const cell_view& cells, const conductor_map& map,
                                       const std::vector<int>& floating_ids,
                                       const capacitance_options& options)
{
    capacitance_matrix full = capacitance(cells, map, options);
    const int n = full.size;
    // Sized n + 1 because ids run from 1 to n, as full.at takes them; every id in floating_ids
    // must lie in that range.
    std::vector<char> is_floating(static_cast<std::size_t>(n) + 1, 0);
    for (const int id : floating_ids)
        is_floating[static_cast<std::size_t>(id)] = 1;
    std::vector<int> kept, gone;
    // Kept ids are pushed in increasing order, so the reduced rows and columns follow the full
    // matrix's order.
    for (int i = 1; i <= n; ++i)
        (is_floating[static_cast<std::size_t>(i)] ? gone : kept).push_back(i);
    const int a = static_cast<int>(kept.size()), f = static_cast<int>(gone.size());
    capacitance_matrix r;
    r.size = a;
    r.solves = full.solves;
    r.failures = full.failures;
    r.values.assign(static_cast<std::size_t>(a) * static_cast<std::size_t>(a), 0.0);
    // C_ff^-1 C_fa, column by column of the kept conductors.
    std::vector<double> cff(static_cast<std::size_t>(f) * static_cast<std::size_t>(f));
    for (int i = 0; i < f; ++i)
        for (int j = 0; j < f; ++j)
            cff[static_cast<std::size_t>(i) * static_cast<std::size_t>(f) +
                static_cast<std::size_t>(j)] = full.at(gone[static_cast<std::size_t>(i)],
                                                       gone[static_cast<std::size_t>(j)]);
    std::vector<std::vector<double>> x(static_cast<std::size_t>(a));
    bool singular = false;
    // With no floating conductors the solves are skipped and x stays empty, so the sum below
    // reduces to C_aa.
    for (int j = 0; j < a && f > 0; ++j) {
        std::vector<double> column(static_cast<std::size_t>(f));
        for (int i = 0; i < f; ++i)
            column[static_cast<std::size_t>(i)] =
                full.at(gone[static_cast<std::size_t>(i)], kept[static_cast<std::size_t>(j)]);
        // x[j] = C_ff^-1 times column j of C_fa. Any singular solve stops the reduction, leaving
        // values all zero and ground_charges empty.
        if (!solve_dense(cff, column, f, x[static_cast<std::size_t>(j)])) singular = true;
    }
    if (singular) {
        r.failures.push_back("The floating conductors' block of the capacitance matrix is "
                             "singular: no grounded cell holds their potentials.");
        return r;
    }
    for (int i = 0; i < a; ++i)
        for (int j = 0; j < a; ++j) {
            // v = C_aa(i, j) - sum_m C_af(i, m) x_j(m). For example, one kept and one floating
            // conductor with C = [[4, -1], [-1, 2]] give x = -0.5 and v = 4 - (-1)(-0.5) = 3.5.
            double v = full.at(kept[static_cast<std::size_t>(i)], kept[static_cast<std::size_t>(j)]);
            for (int m = 0; m < f; ++m)
                v -= full.at(kept[static_cast<std::size_t>(i)], gone[static_cast<std::size_t>(m)]) *
                     x[static_cast<std::size_t>(j)][static_cast<std::size_t>(m)];
            r.values[static_cast<std::size_t>(i) * static_cast<std::size_t>(a) +
                     static_cast<std::size_t>(j)] = v;
        }
    // The ground's charge with the floating conductors uncharged: minus the column's sum.
    for (int j = 0; j < a; ++j) {
        // For example, a column holding 3.5 and -1 gives a ground charge of -2.5.
        double s = 0;
        for (int i = 0; i < a; ++i)
            s += r.values[static_cast<std::size_t>(i) * static_cast<std::size_t>(a) +
                          static_cast<std::size_t>(j)];
        r.ground_charges.push_back(-s);
    }
    return r;
}

} // namespace marovin::physics
