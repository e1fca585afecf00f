// SPDX-License-Identifier: MIT
#include "physics/capacitance.hpp"

#include "physics/units.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace marovin::physics {

namespace {

// A face between a conductor (or the ground) and a cell not in it, with its coefficient.
struct charge_face {
    std::size_t a, b;
    double c;
    int la, lb;
};

// The faces conductor_charges() reads, in its order, found once for all the solves: each
// solve's charges are then a pass over these alone, with the bits of conductor_charges().
std::vector<charge_face> charge_faces(const cell_view& cells, const conductor_map& map)
{
    std::vector<charge_face> faces;
    auto add = [&](int xa, int ya, int xb, int yb) {
        const int la = map.label(xa, ya), lb = map.label(xb, yb);
        if ((la == free_label && lb == free_label) || (la != free_label && la == lb)) return;
        faces.push_back({cells.index(xa, ya), cells.index(xb, yb),
                         face_coefficient(cells, xa, ya, xb, yb), la, lb});
    };
    for (int x = 0; x < map.width; ++x)
        for (int y = 0; y < map.height; ++y) {
            if (x + 1 < map.width) add(x, y, x + 1, y);
            if (y + 1 < map.height) add(x, y, x, y + 1);
        }
    return faces;
}

std::vector<double> charges(const std::vector<charge_face>& faces, std::size_t count,
                            const double* v)
{
    std::vector<double> q(count, 0.0);
    for (const charge_face& f : faces) {
        const double flux = f.c * (v[f.a] - v[f.b]);
        if (f.la != free_label) q[static_cast<std::size_t>(f.la)] += flux;
        if (f.lb != free_label) q[static_cast<std::size_t>(f.lb)] -= flux;
    }
    return q;
}

// The products v[i] . r[k] for every i <= last[k] (out[k][i]), over n values, in one pass:
// a chunk of the residuals at a time, while it stays in the cache, against each grid in turn,
// so that each grid is read once for all the residuals (the memory traffic is what they
// cost: written by hand for it, where a library's dot reads the pair once per product).
// Each product is summed in eight running sums, value m into sum m % 8 in the order of the
// values (so that the loop vectorises), added in a fixed order at the end: the same bits on
// every run and however the products are grouped into passes.
// s[l] += a[m] b[m] for m = l, l + 8, l + 16, ... below n. A function of its own, not
// inlined into the loops over the grids and residuals: inlined, the compiler kept the sums
// in memory (it cannot tell they are not the grids) or interchanged the loops, either way
// twice the instructions of this loop, which keeps them in registers. Compiled for AVX2 as
// well on x86-64 (the loader picks what the processor runs): the eight sums are independent
// lanes and -ffp-contract=off keeps each multiply and add apart, so both give the same bits.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && defined(__linux__) &&      \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
[[gnu::noinline]] void add_products(double* s, const double* a, const double* b, std::size_t n)
{
    double acc[8];
    std::copy(s, s + 8, acc);
    std::size_t m = 0;
    for (; m + 8 <= n; m += 8)
        for (std::size_t l = 0; l < 8; ++l)
            acc[l] += a[m + l] * b[m + l];
    for (std::size_t l = 0; m < n; ++m, ++l)
        acc[l] += a[m] * b[m];
    std::copy(acc, acc + 8, s);
}

void dots(const std::vector<const double*>& v, const std::vector<const double*>& r,
          const std::vector<std::size_t>& last, std::size_t n,
          std::vector<std::vector<double>>& out)
{
    constexpr std::size_t chunk = 1024; // 8 KB of each residual, a multiple of 8
    std::vector<double> sums(r.size() * v.size() * 8, 0.0);
    for (std::size_t start = 0; start < n; start += chunk) {
        const std::size_t end = std::min(n, start + chunk);
        for (std::size_t i = 0; i < v.size(); ++i)
            for (std::size_t k = 0; k < r.size(); ++k) {
                if (i > last[k]) continue;
                add_products(sums.data() + 8 * (k * v.size() + i), v[i] + start, r[k] + start,
                             end - start);
            }
    }
    out.assign(r.size(), {});
    for (std::size_t k = 0; k < r.size(); ++k)
        for (std::size_t i = 0; i <= last[k] && i < v.size(); ++i) {
            const double* s = sums.data() + 8 * (k * v.size() + i);
            out[k].push_back(((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7])));
        }
}

} // namespace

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
    // The set-up is one computation for all the solves: on as many threads as the solves
    // together are given (the same bits on any number).
    solve::options setup = options.solver;
    const int machine_threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    setup.threads = std::max(setup.threads, options.threads > 0 ? options.threads : machine_threads);
    const solve::multigrid_solver solver(grid, setup);
    const std::vector<charge_face> faces = charge_faces(cells, map);
    const std::size_t labels = map.conductors.size();
    // The faces from each conductor to free cells, summed.
    std::vector<double> open_faces(labels, 0.0);
    for (const charge_face& f : faces) {
        if (f.lb == free_label) open_faces[static_cast<std::size_t>(f.la)] += f.c;
        if (f.la == free_label) open_faces[static_cast<std::size_t>(f.lb)] += f.c;
    }
    double smallest_open = 0;
    for (int i = 1; i <= n; ++i)
        if (open_faces[static_cast<std::size_t>(i)] > 0 &&
            (smallest_open == 0 || open_faces[static_cast<std::size_t>(i)] < smallest_open))
            smallest_open = open_faces[static_cast<std::size_t>(i)];
    const double tolerance = options.solver.tolerance;
    const std::size_t cell_count = cells.cells();
    // The paired reading's products are formed for `block` columns at a time (their
    // residuals kept till then), each kept grid read once per block.
    const int block = 4;
    const bool paired = !options.solved && tolerance > 0 && std::isfinite(tolerance) &&
                        smallest_open > 0 &&
                        static_cast<double>(cell_count) * sizeof(double) *
                                (n + std::min(n, block)) <=
                            static_cast<double>(options.paired_memory);
    c.paired = paired;
    // Rounds of `threads` solves, conductor first + t on thread t; the results are taken in
    // the order of the conductors, so they do not depend on the number of threads.
    const int machine = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int threads = std::clamp(options.threads > 0 ? options.threads : machine, 1, n);
    // The potentials of each thread's solve; in the paired reading each conductor's are
    // solved in place in a grid of their own, kept for the products (allocated without
    // zeros: the solve's starting grid writes every cell first).
    std::vector<std::vector<double>> potentials(paired ? 0 : static_cast<std::size_t>(threads),
                                                std::vector<double>(cell_count));
    // The paired reading's residuals, one a thread, the potentials of the conductors solved
    // so far (index j - 1), and the columns whose products are still to form, with their
    // residuals (spare: residuals' arrays to reuse).
    using grid_array = std::vector<double>;
    std::vector<grid_array> residuals(paired ? static_cast<std::size_t>(threads) : 0,
                                      grid_array(cell_count));
    std::vector<std::unique_ptr<double[]>> kept(paired ? static_cast<std::size_t>(n) : 0);
    std::vector<double> energy_errors;
    std::vector<int> pending;
    std::vector<grid_array> pending_residuals, spare;
    auto value = [&](int i, int k) -> double& {
        return c.values[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(n) +
                        static_cast<std::size_t>(k - 1)];
    };
    // C_ij = Q_i(v_j) - v_i . r_j for i <= j (value(i, j) holds Q_i(v_j)), and C_ji the same;
    // the rows below keep Q_i(v_j) until conductor i's own products give them theirs.
    auto form_products = [&] {
        if (pending.empty()) return;
        std::vector<const double*> grids, rs;
        std::vector<std::size_t> last;
        for (int i = 1; i <= pending.back(); ++i)
            grids.push_back(kept[static_cast<std::size_t>(i - 1)].get());
        for (std::size_t k = 0; k < pending.size(); ++k) {
            rs.push_back(pending_residuals[k].data());
            last.push_back(static_cast<std::size_t>(pending[k] - 1));
        }
        std::vector<std::vector<double>> products;
        dots(grids, rs, last, cell_count, products);
        for (std::size_t k = 0; k < pending.size(); ++k) {
            const int j = pending[k];
            for (int i = 1; i <= j; ++i) {
                value(i, j) -= products[k][static_cast<std::size_t>(i - 1)];
                value(j, i) = value(i, j);
            }
            spare.push_back(std::move(pending_residuals[k]));
        }
        pending.clear();
        pending_residuals.clear();
    };
    std::vector<solve::report> reports(static_cast<std::size_t>(threads));
    std::vector<std::exception_ptr> thrown(static_cast<std::size_t>(threads));
    // Conductors side by side take a thread each: their solves one each, not the threads
    // solver.threads asks for on top (which would be more threads than cores).
    solve::options solver_options = options.solver;
    if (threads > 1) solver_options.threads = 1;
    if (paired) solver_options.energy_tolerance = std::sqrt(tolerance * smallest_open);
    auto solve_one = [&](int t, int j) {
        try {
            double* potential;
            if (paired) {
                std::unique_ptr<double[]>& grid = kept[static_cast<std::size_t>(j - 1)];
                grid = std::make_unique_for_overwrite<double[]>(cell_count);
                potential = grid.get();
            } else {
                potential = potentials[static_cast<std::size_t>(t)].data();
            }
            for (std::size_t i = 0; i < cell_count; ++i)
                potential[i] = map.labels[i] == j ? 1.0 : 0.0;
            solve::options o = solver_options;
            if (paired) o.residual = residuals[static_cast<std::size_t>(t)].data();
            reports[static_cast<std::size_t>(t)] = solver.solve(potential, o);
        } catch (...) {
            thrown[static_cast<std::size_t>(t)] = std::current_exception();
        }
    };
    char text[256];
    for (int first = 1; first <= n; first += threads) {
        if (options.stop && options.stop()) {
            form_products();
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
            const double* potential = paired ? kept[static_cast<std::size_t>(j - 1)].get()
                                             : potentials[static_cast<std::size_t>(t)].data();
            const solve::report& r = reports[static_cast<std::size_t>(t)];
            c.solves.push_back(r);
            if (options.solved) options.solved(j, potential);
            if (!r.converged) {
                if (paired)
                    std::snprintf(text, sizeof text,
                                  "The solve with conductor %d at 1 did not converge: energy "
                                  "error %.3g (%.3g asked) after %d iterations.",
                                  j, r.energy_error, solver_options.energy_tolerance,
                                  r.iterations);
                else
                    std::snprintf(text, sizeof text,
                                  "The solve with conductor %d at 1 did not converge: relative "
                                  "residual %.3g after %d iterations.",
                                  j, r.relative_residual, r.iterations);
                c.failures.push_back(text);
            }
            const std::vector<double> q = charges(faces, labels, potential);
            for (int i = 1; i <= n; ++i)
                value(i, j) = q[static_cast<std::size_t>(i)];
            c.ground_charges.push_back(q[0]);
            if (paired) {
                energy_errors.push_back(r.energy_error);
                pending.push_back(j);
                pending_residuals.push_back(std::move(residuals[static_cast<std::size_t>(t)]));
                if (spare.empty()) {
                    residuals[static_cast<std::size_t>(t)] = grid_array(cell_count);
                } else {
                    residuals[static_cast<std::size_t>(t)] = std::move(spare.back());
                    spare.pop_back();
                }
                if (static_cast<int>(pending.size()) == block) form_products();
            }
        }
    }
    form_products();
    // The bounds; in the paired reading, the ground's charges as minus the columns' sums.
    c.bounds.assign(c.values.size(), 0.0);
    for (int j = 1; j <= n; ++j) {
        const solve::report& r = c.solves[static_cast<std::size_t>(j - 1)];
        double column = 0;
        for (int i = 1; i <= n; ++i) {
            const std::size_t at = static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(n) +
                                   static_cast<std::size_t>(j - 1);
            c.bounds[at] = paired ? energy_errors[static_cast<std::size_t>(i - 1)] *
                                        energy_errors[static_cast<std::size_t>(j - 1)]
                                  : open_faces[static_cast<std::size_t>(i)] * r.estimated_error;
            column += c.values[at];
        }
        if (paired) c.ground_charges[static_cast<std::size_t>(j - 1)] = -column;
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
