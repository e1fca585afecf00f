// SPDX-License-Identifier: MIT
// Conjugate gradients preconditioned by the multigrid V-cycle, with the stopping rule and
// the error estimate (docs/solver.md).
#include "solve/multigrid.hpp"

#include "solve/hierarchy.hpp"
#include "solve/kernels.hpp"
#include "solve/stencil.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>

namespace marovin::solve {

namespace {

using detail::index;

constexpr double epsilon = std::numeric_limits<double>::epsilon();

// The error estimate is the preconditioned residual over the smallest eigenvalue of the
// preconditioned operator, times this margin: the bound holds in the energy norm, and the
// largest cell of the error is a little less tame.
constexpr double estimate_margin = 2;
// A residual below this many units of rounding of the scale is noise: the differences of
// neighbouring potentials cannot be formed more exactly.
constexpr double residual_floor_units = 4;
// The attainable error: the error that a residual of random signs of this many units of
// rounding of the scale leaves (the rounding of the potentials themselves).
constexpr double noise_units = 1;
// Restarts from the recomputed residual when the recursively updated one has drifted.
constexpr int max_restarts = 2;

// The smallest eigenvalue of the Lanczos matrix that conjugate gradients' coefficients
// define, an upper bound of (and soon close to) the smallest eigenvalue of the
// preconditioned operator. alpha has k entries, beta at least k - 1.
double smallest_ritz_value(const std::vector<double>& alpha, const std::vector<double>& beta)
{
    const std::size_t k = alpha.size();
    std::vector<double> diagonal(k), off(k, 0.0);
    for (std::size_t j = 0; j < k; ++j) {
        diagonal[j] = 1 / alpha[j] + (j > 0 ? beta[j - 1] / alpha[j - 1] : 0.0);
        if (j + 1 < k) off[j] = std::sqrt(beta[j]) / alpha[j];
    }
    // Gershgorin bounds, then bisection on the Sturm count.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (std::size_t j = 0; j < k; ++j) {
        const double radius = off[j] + (j > 0 ? off[j - 1] : 0.0);
        low = std::min(low, diagonal[j] - radius);
        high = std::max(high, diagonal[j] + radius);
    }
    low = std::max(low, 0.0);
    auto below = [&](double x) { // eigenvalues below x
        int count = 0;
        double q = 1;
        for (std::size_t j = 0; j < k; ++j) {
            q = diagonal[j] - x - (j > 0 ? off[j - 1] * off[j - 1] / q : 0.0);
            if (q == 0) q = -1e-300;
            count += q < 0;
        }
        return count;
    };
    for (int step = 0; step < 200 && high - low > 1e-6 * high; ++step) {
        const double middle = (low + high) / 2;
        (below(middle) >= 1 ? high : low) = middle;
    }
    return high;
}

// A floating conductor's potential as one more unknown (multigrid_solver::solve_floating()):
// the bordered system and its block preconditioner, in the hierarchy's scaled faces.
struct border {
    std::vector<index> cells;   // free cells with a face to the ring
    std::vector<double> g;      // their faces to the ring, summed
    std::vector<index> ring;    // the ring's cells
    double s = 0;               // sum of g
    double charge = 0;          // Q, scaled as the faces
    std::vector<double> mg;     // M g on the grid
    double schur = 0;           // s - g' M g
    double phi = 0;             // the ring's potential
    // The conjugate-gradient sequence's entries for the ring's unknown.
    double r = 0, z = 0, p = 0, q = 0;

    // r_phi = Q - sum g_i (phi - V_i), and |r_phi| / s as a change of potential.
    double residual(const double* v)
    {
        double flux = 0;
        for (std::size_t k = 0; k < cells.size(); ++k)
            flux += g[k] * (phi - v[cells[k]]);
        r = charge - flux;
        return std::abs(r) / s;
    }
    double dot_g(const double* x) const
    {
        double d = 0;
        for (std::size_t k = 0; k < cells.size(); ++k)
            d += g[k] * x[cells[k]];
        return d;
    }
    // The block preconditioner on top of t = M r (in z, with r . t and the largest |t|):
    // z_phi = (r_phi + g't) / schur, z = t + Mg z_phi.
    void precondition(std::size_t n, const double* rg, double* zg, double& rz, double& largest)
    {
        z = (r + dot_g(zg)) / schur;
        double rw = 0, top = 0;
        for (std::size_t i = 0; i < n; ++i) {
            zg[i] += mg[i] * z;
            rw += rg[i] * mg[i];
            top = std::max(top, std::abs(zg[i]));
        }
        rz += z * (rw + r);
        largest = std::max(top, std::abs(z));
    }
    // q = K p from the grid's A p: q -= g p_phi, q_phi = s p_phi - g'p; returns the change
    // of p . q.
    double direction(double beta, bool first, const double* pg, double* qg)
    {
        p = first ? z : z + beta * p;
        const double gp = dot_g(pg);
        for (std::size_t k = 0; k < cells.size(); ++k)
            qg[cells[k]] -= g[k] * p;
        q = s * p - gp;
        return p * q - p * gp;
    }
};

} // namespace

struct multigrid_solver::impl {
    detail::hierarchy h;
    mutable detail::workspace_pool pool;
    // The largest cell of M s for a residual s of one unit of potential at every free cell,
    // of random signs: how far the cycle moves the solution for noise of that size. Made by
    // the first solve that needs it, on that solve's threads (the same bits on any number).
    mutable double noise_gain_ = 0;
    mutable std::once_flag noise_made_;
    double noise_gain(detail::workspace& w) const
    {
        std::call_once(noise_made_, [&] {
            detail::sign_pattern(h, w.r.data());
            noise_gain_ = detail::precondition(h, w, w.r.data(), w.zq.data(),
                                               detail::residual_unit(h, w.r.data()))
                              .z_largest;
        });
        return noise_gain_;
    }

    // The faces of the free cells, summed (each free cell's four, in the hierarchy's scaled
    // faces): sum over the faces c (e_a - e_b)^2 <= 4 this (largest |e|)^2. Made by the
    // first solve that stops on the energy (a pass over the grid the others do not need).
    mutable double free_faces_ = 0;
    mutable std::once_flag free_faces_made_;
    double free_faces() const
    {
        std::call_once(free_faces_made_, [&] {
            const detail::fine_level& f = h.fine;
            const std::size_t ny = static_cast<std::size_t>(f.ny);
            const std::size_t cells = static_cast<std::size_t>(f.nx) * ny;
            double sum = 0;
            for (std::size_t i = 0; i < cells; ++i)
                if (f.mask[i] != 0)
                    sum += f.unit        ? 4.0
                           : f.by_column ? 1.0 / f.column_inv_d[i / ny]
                                         : 1.0 / f.inv_d[i];
            free_faces_ = sum;
        });
        return free_faces_;
    }

    report run(double* potential, const double* source, const options& o, border* b) const;
};

multigrid_solver::multigrid_solver(const geometry& g) : multigrid_solver(g, options{}) {}

multigrid_solver::multigrid_solver(const geometry& g, const options& o)
    : impl_(std::make_unique<impl>())
{
    check_geometry(g);
    detail::build(impl_->h, g, o.threads, o.threaded_points);
}

multigrid_solver::~multigrid_solver() = default;
multigrid_solver::multigrid_solver(multigrid_solver&&) noexcept = default;
multigrid_solver& multigrid_solver::operator=(multigrid_solver&&) noexcept = default;

report multigrid_solver::solve(double* potential, const options& o) const
{
    return solve(potential, nullptr, o);
}

report multigrid_solver::solve(double* potential, const double* source, const options& o) const
{
    return impl_->run(potential, source, o, nullptr);
}

report multigrid_solver::impl::run(double* potential, const double* source, const options& o,
                                   border* b) const
{
    const impl* impl_ = this;
    const detail::hierarchy& h = impl_->h;
    const detail::fine_level& f = h.fine;
    const std::size_t cells = static_cast<std::size_t>(f.nx) * f.ny;
    if (!potential && cells > 0) throw std::invalid_argument("no potentials given");
    if (std::isnan(o.tolerance)) throw std::invalid_argument("tolerance is not a number");

    double scale = 0;
    for (std::size_t i = 0; i < cells; ++i) {
        if (!std::isfinite(potential[i]))
            throw std::invalid_argument("potential of cell (" + std::to_string(i / f.ny) + ", " +
                                        std::to_string(i % f.ny) + ") is not finite");
        if (f.mask[i] == 0)
            scale = std::max(scale, std::abs(potential[i]));
        else if (source && !std::isfinite(source[i]))
            throw std::invalid_argument("source of cell (" + std::to_string(i / f.ny) + ", " +
                                        std::to_string(i % f.ny) + ") is not finite");
    }
    if (scale == 0) scale = 1;

    report rep;
    if (h.unknowns == 0) {
        if (o.residual) std::fill(o.residual, o.residual + cells, 0.0);
        rep.converged = true;
        return rep;
    }
    if (std::isnan(o.energy_tolerance))
        throw std::invalid_argument("energy tolerance is not a number");
    // The energy's stopping rule, squared and in the hierarchy's scaled faces: r'Mr there is
    // face_scale times r'Mr in the faces' own units (A and r scale with it, M inversely).
    const bool by_energy = o.energy_tolerance > 0;
    const double energy_target = o.energy_tolerance * o.energy_tolerance * f.face_scale;

    std::unique_ptr<detail::workspace> work = impl_->pool.take(h);
    detail::workspace& w = *work;
    w.use_threads(o.threads, o.threaded_points);
    const std::span<double> r = w.r, p = w.p, zq = w.zq;

    const double unit_noise_gain = impl_->noise_gain(w);
    const double noise_gain = unit_noise_gain * noise_units * epsilon * scale;

    const double target = std::max(o.tolerance, 0.0) * scale;
    const double residual_floor = residual_floor_units * epsilon * scale;
    const double residual_target = std::max(target, residual_floor);

    double theta = 1; // smallest Ritz value seen; the preconditioned spectrum lies in (0, 1]
    auto error_floor = [&] { return estimate_margin * noise_gain / theta; };

    double res = detail::residual(h, w, potential, source, r.data());
    if (b) res = std::max(res, b->residual(potential));
    // The coarse levels' scale for this solve (see detail::precondition()), from the
    // starting residual: later residuals are smaller, and a float holds them down to 1e-38
    // of it.
    const double unit = detail::residual_unit(h, r.data());
    double z_largest = 0, rz = 0, drift = 0;
    double energy = 0; // by_energy: the estimated ||e||_A of the potentials, scaled faces
    // The error estimate for the recomputed residual.
    auto true_estimate = [&] {
        return estimate_margin * (z_largest + unit_noise_gain * drift) / theta;
    };
    auto precondition_residual = [&] {
        const detail::preconditioned pz = detail::precondition(h, w, r.data(), zq.data(), unit);
        rz = pz.rz;
        z_largest = pz.z_largest;
        if (b) b->precondition(cells, r.data(), zq.data(), rz, z_largest);
    };
    if (res > 0) precondition_residual();

    std::vector<double> alpha, beta;
    int restarts = 0;
    bool verified = res == 0;
    while (!verified && std::isfinite(res)) {
        // A conjugate-gradient sequence from r and z = M r.
        alpha.clear();
        beta.clear();
        bool first = true, out_of_iterations = false;
        double beta_next = 0;
        for (;;) {
            if (rep.iterations >= o.max_iterations) {
                out_of_iterations = true;
                break;
            }
            // p = z + b p and q = A p; q takes z's place.
            double pq =
                detail::direction(h, w, beta_next, first, zq.data(), p.data(), zq.data());
            if (b) pq += b->direction(beta_next, first, p.data(), zq.data());
            if (!(pq > 0) || !(rz > 0)) break; // nothing left that rounding can resolve
            const double a = rz / pq;
            if (!std::isfinite(a)) break;
            if (b) {
                b->phi += a * b->p;
                b->r -= a * b->q;
            }
            const detail::preconditioned st =
                detail::step(h, w, {a, p.data(), zq.data(), potential, r.data(), unit}, zq.data());
            ++rep.iterations;
            alpha.push_back(a);
            const double rz_before = rz;
            rz = st.rz;
            z_largest = st.z_largest;
            if (b) b->precondition(cells, r.data(), zq.data(), rz, z_largest);
            if (!std::isfinite(rz)) break;
            theta = std::min(theta, smallest_ritz_value(alpha, beta));
            beta_next = rz / rz_before;
            beta.push_back(beta_next);
            first = false;
            if (o.progress) o.progress(rep.iterations, estimate_margin * z_largest / theta / scale);
            if (o.stop && o.stop()) {
                rep.stopped = true;
                break;
            }
            if (by_energy ? estimate_margin * rz / theta <= energy_target
                          : estimate_margin * z_largest / theta <= std::max(target, error_floor()))
                break;
        }
        // Check with the residual recomputed from the potentials. The estimate above came
        // from the updated one; what the recomputed one differs by (drift) is rounding, which
        // moves the solution at most as the noise of the attainable floor does, in proportion.
        // When that bound does not settle it, the recomputed residual is preconditioned to
        // tell exactly.
        if (b) {
            for (const index i : b->ring)
                potential[i] = b->phi;
            const double kept = b->r;
            res = std::max(detail::residual(h, w, potential, source, r.data(), &drift),
                           b->residual(potential));
            drift = std::max(drift, std::abs(b->r - kept) / b->s);
        } else {
            res = detail::residual(h, w, potential, source, r.data(), &drift);
        }
        if (rep.stopped) break;
        if (!(res > 0)) { // 0, or not a number
            verified = res == 0;
            break;
        }
        if (by_energy) {
            // The drift moves the solution by at most the noise's share (as for
            // true_estimate()), and its energy is at most 4 free_faces times that squared;
            // when that and the estimate settle it the recomputed residual needs no cycle.
            const double drift_energy = 2 * std::sqrt(impl_->free_faces()) * estimate_margin *
                                        unit_noise_gain * drift / theta;
            energy = std::sqrt(estimate_margin * std::max(rz, 0.0) / theta) + drift_energy;
            verified = energy * energy <= energy_target;
            if (verified) break;
            // r'Mr of the recomputed residual itself.
            precondition_residual();
            drift = 0;
            energy = std::sqrt(estimate_margin * std::max(rz, 0.0) / theta);
            verified = energy * energy <= energy_target;
            if (verified || out_of_iterations || ++restarts > max_restarts) break;
            continue;
        }
        const double error_target = std::max(target, error_floor());
        verified = res <= residual_target && true_estimate() <= error_target;
        if (verified) break;
        precondition_residual();
        drift = 0;
        verified = res <= residual_target && true_estimate() <= error_target;
        if (verified || out_of_iterations || ++restarts > max_restarts) break;
    }

    rep.residual = res;
    rep.relative_residual = res / scale;
    rep.attainable_error = error_floor();
    rep.estimated_error = res == 0 ? 0.0 : true_estimate();
    if (by_energy && res != 0) // (stopped early: the estimate of the updated residual)
        rep.energy_error =
            std::max(energy, std::sqrt(estimate_margin * std::max(rz, 0.0) / theta)) /
            std::sqrt(f.face_scale);
    if (o.residual) // face_scale is a power of two: the division is exact
        for (std::size_t i = 0; i < cells; ++i)
            o.residual[i] = r[i] / f.face_scale;
    rep.tolerance_below_floor = target < rep.attainable_error || target < residual_floor;
    rep.converged = verified;
    impl_->pool.give_back(std::move(work));
    return rep;
}

report multigrid_solver::solve_floating(double* potential, const std::vector<std::size_t>& ring,
                                        double charge, double* ring_potential,
                                        const options& o) const
{
    const detail::hierarchy& h = impl_->h;
    const detail::fine_level& f = h.fine;
    const index nx = f.nx, ny = f.ny;
    const std::size_t cells = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    if (ring.empty()) throw std::invalid_argument("the floating ring has no cell");
    if (!ring_potential || !std::isfinite(*ring_potential))
        throw std::invalid_argument("the floating ring's starting potential is not finite");
    if (!std::isfinite(charge))
        throw std::invalid_argument("the floating ring's charge is not finite");
    if (!potential) throw std::invalid_argument("no potentials given");
    std::vector<char> in_ring(cells, 0);
    for (const std::size_t i : ring) {
        if (i >= cells || f.mask[i] != 0)
            throw std::invalid_argument("a cell of the floating ring is not a fixed cell");
        in_ring[i] = 1;
    }
    // The faces as the hierarchy holds them (times face_scale), 0 beyond the grid.
    auto face = [&](index i, index j) {
        if (j < 0 || j >= static_cast<index>(cells)) return 0.0;
        const index a = std::min(i, j), d = std::max(i, j) - a;
        if (d == ny) return f.face_x(a);
        if (d == 1 && a % ny != ny - 1) return f.face_y(a);
        return 0.0;
    };
    border b;
    b.ring.assign(ring.begin(), ring.end());
    std::vector<double> gg(cells, 0.0);
    for (const std::size_t i : ring)
        for (const index d : {-ny, ny, index{-1}, index{1}}) {
            const index j = static_cast<index>(i) + d;
            const double c = face(static_cast<index>(i), j);
            if (!(c > 0) || in_ring[j]) continue;
            if (f.mask[j] == 0)
                throw std::invalid_argument("a cell of the floating ring has a face to another "
                                            "fixed cell");
            gg[j] += c;
        }
    for (std::size_t i = 0; i < cells; ++i)
        if (gg[i] > 0) {
            b.cells.push_back(static_cast<index>(i));
            b.g.push_back(gg[i]);
            b.s += gg[i];
        }
    b.charge = charge * f.face_scale;
    b.phi = *ring_potential;
    for (const std::size_t i : ring)
        potential[i] = b.phi;
    if (b.cells.empty()) return solve(potential, o); // the ring touches no free cell
    // Determined when the free cells the ring reaches (through free cells) reach another
    // fixed cell too; otherwise adding a constant to the ring and them changes nothing.
    bool held = false;
    {
        std::vector<char> seen(cells, 0);
        std::vector<index> stack(b.cells.begin(), b.cells.end());
        for (const index i : stack)
            seen[static_cast<std::size_t>(i)] = 1;
        while (!stack.empty() && !held) {
            const index i = stack.back();
            stack.pop_back();
            for (const index d : {-ny, ny, index{-1}, index{1}}) {
                const index j = i + d;
                if (!(face(i, j) > 0) || in_ring[static_cast<std::size_t>(j)]) continue;
                if (f.mask[static_cast<std::size_t>(j)] == 0) {
                    held = true;
                    break;
                }
                if (!seen[static_cast<std::size_t>(j)])
                    seen[static_cast<std::size_t>(j)] = 1, stack.push_back(j);
            }
        }
    }
    if (!held) return report{}; // not determined
    // M g once: the preconditioner's vector and the Schur complement.
    {
        std::unique_ptr<detail::workspace> work = impl_->pool.take(h);
        work->use_threads(o.threads, o.threaded_points);
        b.mg.assign(cells, 0.0);
        detail::precondition(h, *work, gg.data(), b.mg.data(), detail::residual_unit(h, gg.data()));
        impl_->pool.give_back(std::move(work));
    }
    b.schur = b.s - b.dot_g(b.mg.data());
    if (!(b.schur > 0)) return report{}; // rounding has lost it: as not determined
    const report rep = impl_->run(potential, nullptr, o, &b);
    *ring_potential = b.phi;
    return rep;
}

} // namespace marovin::solve
