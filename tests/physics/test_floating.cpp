// SPDX-License-Identifier: MIT
// Floating conductors and open edges: the superposition against a direct solve of the
// constrained system, the physical checks (a sheet between opposite plates, a thin ring in a
// field, the capacitance matrix), and two painted wires in open space against the exact
// answer of the same discs on the unbounded lattice.
#include "eigen_oracle.hpp"
#include "physics/charges.hpp"
#include "physics/edge_solve.hpp"
#include "physics/floating.hpp"
#include "problems.hpp"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

using namespace marovin;
using problems::problem;
using problems::tight;
using solve::edge_kind;

namespace {

physics::cell_view view_of(const problem& p, const double* v)
{
    physics::cell_view c;
    c.width = p.width;
    c.height = p.height;
    c.potential = v;
    c.fixed = p.fixed.get();
    c.permittivity = p.permittivity.empty() ? nullptr : p.permittivity.data();
    return c;
}

// The cells of a rectangle (bounds included), made electrodes at 0.
physics::floating_conductor floating_block(problem& p, int x0, int y0, int x1, int y1, double q)
{
    physics::floating_conductor f{{}, q};
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y) {
            p.set(x, y, 0);
            f.cells.push_back(p.at(x, y));
        }
    return f;
}

// The oracle: the free cells' equations and one charge equation per floating conductor,
// assembled here from the faces (harmonic means, the free cell's own permittivity against a
// fixed cell), with the floating potentials as unknowns, solved by Eigen's sparse LU.
// Returns every cell's potential.
std::vector<double> constrained_direct(const problem& p,
                                       const std::vector<physics::floating_conductor>& floating)
{
    const std::size_t h = static_cast<std::size_t>(p.height), n = p.cells();
    std::vector<int> owner(n, -1);
    for (std::size_t k = 0; k < floating.size(); ++k)
        for (const std::size_t i : floating[k].cells)
            owner[i] = int(k);
    auto eps = [&](std::size_t i) { return p.permittivity.empty() ? 1.0 : p.permittivity[i]; };
    auto face = [&](std::size_t a, std::size_t b) {
        const int ax = int(a / h), ay = int(a % h), bx = int(b / h), by = int(b % h);
        const bool fa = p.is_fixed(ax, ay), fb = p.is_fixed(bx, by);
        if (fa != fb) return fa ? eps(b) : eps(a);
        return eps(a) == eps(b) ? eps(a) : 2 * eps(a) * eps(b) / (eps(a) + eps(b));
    };
    std::vector<long> number(n, -1);
    long unknowns = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!p.is_fixed(int(i / h), int(i % h))) number[i] = unknowns++;
    const long first_floating = unknowns;
    unknowns += long(floating.size());
    oracle::sparse_system a;
    a.size = unknowns;
    a.right_side.assign(std::size_t(unknowns), 0.0);
    std::vector<double>& b = a.right_side;
    auto column = [&](std::size_t j) { return owner[j] >= 0 ? first_floating + owner[j] : number[j]; };
    for (std::size_t i = 0; i < n; ++i) {
        const int x = int(i / h), y = int(i % h);
        const bool free_cell = number[i] >= 0;
        if (!free_cell && owner[i] < 0) continue;
        const long row = column(i);
        for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= p.width || ny >= p.height) continue;
            const std::size_t j = p.at(nx, ny);
            if (owner[i] >= 0 && owner[j] == owner[i]) continue; // inside the conductor
            const double c = face(i, j);
            a.entries.push_back({row, row, c});
            const long cj = column(j);
            if (cj >= 0) a.entries.push_back({row, cj, -c});
            else b[row] += c * p.potential[j];
        }
        if (owner[i] >= 0 && i == floating[std::size_t(owner[i])].cells.front())
            b[row] += floating[std::size_t(owner[i])].charge;
    }
    const std::vector<double> u = oracle::solve_general(a);
    std::vector<double> v = p.potential;
    for (std::size_t i = 0; i < n; ++i)
        v[i] = owner[i] >= 0 ? u[first_floating + owner[i]] : number[i] >= 0 ? u[number[i]] : v[i];
    return v;
}

// ---- The unbounded lattice ----

// The potential kernel of the 5-point lattice, a(m, n) with a(0, 0) = 0 and
// 4 a(0) - sum of neighbours = -1 at the origin, 0 elsewhere:
//   a(m, n) = 1/(2 pi) * integral over 0 < k < pi of (1 - cos(m k) exp(-|n| t)) / sinh t,
// cosh t = 2 - cos k (the Fourier integral done in one direction), by composite
// Gauss-Legendre quadrature.
class lattice_kernel {
  public:
    lattice_kernel()
    {
        // 16 Gauss-Legendre nodes by Newton's method on P_16.
        const int q = 16;
        for (int i = 1; i <= q; ++i) {
            double z = std::cos(std::numbers::pi * (i - 0.25) / (q + 0.5)), dp = 0;
            for (int step = 0; step < 100; ++step) {
                double p0 = 1, p1 = z;
                for (int k = 2; k <= q; ++k) {
                    const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
                    p0 = p1;
                    p1 = p2;
                }
                dp = q * (z * p1 - p0) / (z * z - 1);
                const double dz = p1 / dp;
                z -= dz;
                if (std::abs(dz) < 1e-16) break;
            }
            node_.push_back(z);
            weight_.push_back(2 / ((1 - z * z) * dp * dp));
        }
    }
    double operator()(int m, int n)
    {
        m = std::abs(m);
        n = std::abs(n);
        if (m < n) std::swap(m, n); // a is symmetric; the integral converges faster this way
        const auto key = std::pair{m, n};
        if (const auto it = cache_.find(key); it != cache_.end()) return it->second;
        const int panels = 256;
        const double width = std::numbers::pi / panels;
        double sum = 0;
        for (int p = 0; p < panels; ++p)
            for (std::size_t i = 0; i < node_.size(); ++i) {
                const double k = width * (p + 0.5 + 0.5 * node_[i]);
                const double c = 2 - std::cos(k);
                const double t = std::acosh(c), s = std::sqrt(c * c - 1);
                sum += weight_[i] * width / 2 * (1 - std::cos(n * k) * std::exp(-m * t)) / s;
            }
        return cache_[key] = sum / (2 * std::numbers::pi);
    }

  private:
    std::vector<double> node_, weight_;
    std::map<std::pair<int, int>, double> cache_;
};

// Two painted discs (cell centres within `radius` of the centres, `distance` apart on a row)
// at 1 and 0 on the unbounded lattice: charges q on their surface cells with
//   V_i = c - sum_j a(i - j) q_j  (1 on the first disc, 0 on the second),  sum q = 0,
// solved densely; returns the first disc's charge, the capacitance per eps0.
double lattice_two_wires(lattice_kernel& a, double radius, double distance)
{
    struct cell {
        int x, y;
        double v;
    };
    const int r = int(std::ceil(radius)) + 1, d = int(distance);
    auto inside = [&](int x, int y, int cx) { return std::hypot(x - cx, y) <= radius; };
    std::vector<cell> surface;
    for (const auto& [cx, v] : {std::pair{0, 1.0}, std::pair{d, 0.0}})
        for (int x = cx - r; x <= cx + r; ++x)
            for (int y = -r; y <= r; ++y)
                if (inside(x, y, cx) && !(inside(x - 1, y, cx) && inside(x + 1, y, cx) &&
                                          inside(x, y - 1, cx) && inside(x, y + 1, cx)))
                    surface.push_back({x, y, v});
    const long n = long(surface.size());
    const std::size_t size = std::size_t(n) + 1;
    std::vector<double> m(size * size, 0.0), b(size, 0.0); // m(i, j) is m[i * size + j]
    for (long i = 0; i < n; ++i) {
        for (long j = 0; j < n; ++j)
            m[std::size_t(i) * size + std::size_t(j)] =
                -a(surface[i].x - surface[j].x, surface[i].y - surface[j].y);
        m[std::size_t(i) * size + std::size_t(n)] = 1;
        m[std::size_t(n) * size + std::size_t(i)] = 1;
        b[std::size_t(i)] = surface[i].v;
    }
    const std::vector<double> q = oracle::solve_dense(m, b);
    double first = 0;
    for (long i = 0; i < n; ++i)
        if (surface[i].v == 1) first += q[i];
    return first;
}

// The same discs painted in a picture with `margin` cells around their bounding box, at 1
// and 0 (or at +1/2 and -1/2: the line driven as in a grounded box), open on every side:
// the first disc's charge over the potential difference, and the potential far away.
struct open_wires {
    double charge = 0, far = 0, total = 0;
    int iterations = 0;
};
open_wires solve_open_wires(double radius, double distance, int margin,
                            solve::edge_sides sides = {edge_kind::open, edge_kind::open,
                                                       edge_kind::open, edge_kind::open},
                            bool balanced = false)
{
    const int r = int(std::ceil(radius));
    const int w = 2 * margin + 2 * r + 1 + int(distance), h = 2 * margin + 2 * r + 1;
    problem p(w, h);
    const int cx = margin + r, cy = margin + r;
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
            if (std::hypot(x - cx, y - cy) <= radius) p.set(x, y, balanced ? 0.5 : 1);
            if (std::hypot(x - cx - int(distance), y - cy) <= radius)
                p.set(x, y, balanced ? -0.5 : 0);
        }
    physics::edge_problem e;
    e.picture = p.geometry();
    e.picture.edges = sides;
    e.potential = p.potential.data();
    const physics::edge_solution s = physics::solve_edges(e, tight());
    const physics::conductor_map map = physics::conductors_with_floating(s.view(), s.floating);
    const std::vector<double> q = physics::conductor_charges(s.view(), map);
    open_wires out;
    out.charge = q[1];
    out.far = s.far_potential.value_or(0);
    for (const double c : q)
        out.total += c;
    for (const solve::report& r : s.solution.solves)
        out.iterations = std::max(out.iterations, r.iterations);
    return out;
}

} // namespace

class test_floating : public QObject {
    Q_OBJECT

  private slots:
    // Superposition against the constrained system solved directly: plates at +-V with
    // floating sheets and blocks, charged and not, with a dielectric.
    void superposition_matches_the_constrained_direct_solve_data()
    {
        QTest::addColumn<double>("sheet_charge");
        QTest::addColumn<double>("block_charge");
        QTest::addColumn<bool>("dielectric");
        QTest::newRow("uncharged sheet") << 0.0 << 0.0 << false;
        QTest::newRow("charged sheet and block") << 12.5 << -4.0 << false;
        QTest::newRow("with a dielectric") << 3.0 << 2.0 << true;
    }
    void superposition_matches_the_constrained_direct_solve()
    {
        QFETCH(double, sheet_charge);
        QFETCH(double, block_charge);
        QFETCH(bool, dielectric);
        problem p(40, 36);
        if (dielectric) {
            p.permittivity.assign(p.cells(), 1.0);
            for (int x = 20; x < 39; ++x)
                for (int y = 1; y < 35; ++y)
                    p.permittivity[p.at(x, y)] = 3.5;
        }
        for (int y = 4; y < 32; ++y) {
            p.set(5, y, 100);
            p.set(34, y, -100);
        }
        std::vector<physics::floating_conductor> f{floating_block(p, 19, 6, 20, 29, sheet_charge),
                                                   floating_block(p, 26, 14, 29, 18, block_charge)};
        const std::vector<double> expected = constrained_direct(p, f);
        std::vector<double> v = p.potential;
        const solve::multigrid_solver solver(p.geometry());
        const physics::floating_solution s =
            physics::solve_with_floating(solver, view_of(p, v.data()), f, v.data(), tight());
        QVERIFY(s.determined);
        QVERIFY(s.failures.empty());
        double worst = 0;
        for (std::size_t i = 0; i < v.size(); ++i)
            worst = std::max(worst, std::abs(v[i] - expected[i]));
        QVERIFY2(worst <= 1e-9 * 100, qPrintable(QString::number(worst)));
        // The Gauss-law charges of the solution are the ones asked for.
        const physics::conductor_map map =
            physics::conductors_with_floating(view_of(p, v.data()), f);
        const std::vector<double> q = physics::conductor_charges(view_of(p, v.data()), map);
        QVERIFY(std::abs(q[q.size() - 2] - sheet_charge) <= 1e-8 * 100);
        QVERIFY(std::abs(q.back() - block_charge) <= 1e-8 * 100);
        if (sheet_charge == 0 && block_charge == 0 && !dielectric) {
            // The uncharged sheet midway between +V and -V (the block is off the midline,
            // though, so only nearly 0).
            QVERIFY(std::abs(s.potentials[0]) < 5);
        }
    }

    // A floating sheet exactly midway between plates at +V and -V, with nothing else: 0.
    void sheet_midway_between_opposite_plates_takes_zero()
    {
        problem p(41, 30);
        for (int y = 3; y < 27; ++y) {
            p.set(8, y, 250);
            p.set(32, y, -250);
        }
        std::vector<physics::floating_conductor> f{floating_block(p, 20, 5, 20, 24, 0)};
        std::vector<double> v = p.potential;
        const physics::floating_solution s = physics::solve_with_floating(
            solve::multigrid_solver(p.geometry()), view_of(p, v.data()), f, v.data(), tight());
        QVERIFY(std::abs(s.potentials[0]) <= 1e-10 * 250);
        QVERIFY(std::abs(s.potentials[0]) >= 0); // not NaN
        QCOMPARE(v[p.at(20, 10)], s.potentials[0]);
    }

    // A thin uncharged ring around an electrode takes the potential the field had there
    // without it: between the smallest and largest of the ring's cells, within 1 % of the
    // electrode's potential of their mean.
    void thin_uncharged_ring_takes_the_field_potential()
    {
        problem p(81, 81);
        for (int x = 0; x < 81; ++x)
            for (int y = 0; y < 81; ++y)
                if (std::hypot(x - 40, y - 40) <= 6) p.set(x, y, 100);
        std::vector<double> before = p.potential;
        solve::multigrid_solver(p.geometry()).solve(before.data(), tight());
        physics::floating_conductor ring{{}, 0};
        double low = 1e300, high = -1e300, mean = 0;
        for (int x = 0; x < 81; ++x)
            for (int y = 0; y < 81; ++y)
                if (std::abs(std::hypot(x - 40, y - 40) - 22) < 0.75) {
                    const double b = before[p.at(x, y)];
                    low = std::min(low, b), high = std::max(high, b), mean += b;
                    ring.cells.push_back(p.at(x, y));
                }
        mean /= double(ring.cells.size());
        for (const std::size_t i : ring.cells)
            p.set(int(i / 81), int(i % 81), 0);
        std::vector<double> v = p.potential;
        const physics::floating_solution s =
            physics::solve_with_floating(solve::multigrid_solver(p.geometry()),
                                         view_of(p, v.data()), {ring}, v.data(), tight());
        QVERIFY2(s.potentials[0] >= low - 1e-9 && s.potentials[0] <= high + 1e-9,
                 qPrintable(QString("%1 not in [%2, %3]").arg(s.potentials[0]).arg(low).arg(high)));
        QVERIFY2(std::abs(s.potentials[0] - mean) < 1, qPrintable(QString::number(s.potentials[0] - mean)));
    }

    // The floating potentials from the direct solve equal those the capacitance matrix gives:
    // phi_f = C_ff^-1 (Q_f - C_fa V_a); the reduced matrix is C_aa - C_af C_ff^-1 C_fa.
    void floating_potentials_agree_with_the_capacitance_matrix()
    {
        problem p(50, 40);
        p.permittivity.assign(p.cells(), 1.0);
        for (int x = 25; x < 49; ++x)
            for (int y = 1; y < 39; ++y)
                p.permittivity[p.at(x, y)] = 2.2;
        for (int y = 8; y < 30; ++y)
            p.set(6, y, 50);
        for (int x = 35; x < 44; ++x)
            p.set(x, 30, -20);
        std::vector<physics::floating_conductor> f{floating_block(p, 15, 10, 17, 25, 0),
                                                   floating_block(p, 30, 8, 40, 10, 7)};
        std::vector<double> v = p.potential;
        const physics::floating_solution s = physics::solve_with_floating(
            solve::multigrid_solver(p.geometry()), view_of(p, v.data()), f, v.data(), tight());
        std::vector<int> ids;
        const physics::conductor_map map =
            physics::conductors_with_floating(view_of(p, p.potential.data()), f, &ids);
        QCOMPARE(map.count(), 4);
        physics::capacitance_options co;
        co.solver = tight();
        const physics::capacitance_matrix c =
            physics::capacitance(view_of(p, p.potential.data()), map, co);
        // Conductors 1 (50 V) and 2 (-20 V) in scan order, floating 3 and 4.
        const double va[2] = {map.conductors[1].potential, map.conductors[2].potential};
        QCOMPARE(va[0], 50.0);
        std::vector<double> cff{c.at(3, 3), c.at(3, 4), c.at(4, 3), c.at(4, 4)};
        std::vector<double> rhs{0 - c.at(3, 1) * va[0] - c.at(3, 2) * va[1],
                                7 - c.at(4, 1) * va[0] - c.at(4, 2) * va[1]};
        std::vector<double> phi;
        QVERIFY(physics::solve_dense(cff, rhs, 2, phi));
        for (int k = 0; k < 2; ++k)
            QVERIFY2(std::abs(phi[k] - s.potentials[k]) <= 1e-8 * 50,
                     qPrintable(QString("%1 %2").arg(phi[k]).arg(s.potentials[k])));
        // The reduced matrix: the charges of 1 and 2 with the floating ones uncharged.
        const physics::capacitance_matrix r = physics::reduced_capacitance(
            view_of(p, p.potential.data()), map, ids, co);
        QCOMPARE(r.size, 2);
        QVERIFY(r.failures.empty());
        QVERIFY(std::abs(r.at(1, 2) - r.at(2, 1)) <= 1e-9 * r.at(1, 1));
        // The Schur complement subtracts a positive semidefinite matrix: self terms fall.
        QVERIFY(r.at(1, 1) < c.at(1, 1));
        // Charge 1 with the second floating one uncharged too: superposition by hand.
        std::vector<physics::floating_conductor> uncharged = f;
        uncharged[1].charge = 0;
        std::vector<double> w = p.potential;
        physics::solve_with_floating(solve::multigrid_solver(p.geometry()), view_of(p, w.data()),
                                     uncharged, w.data(), tight());
        const std::vector<double> q = physics::conductor_charges(
            view_of(p, w.data()), physics::conductors_with_floating(view_of(p, w.data()), uncharged));
        const double expected = r.at(1, 1) * va[0] + r.at(1, 2) * va[1];
        QVERIFY2(std::abs(q[1] - expected) <= 1e-8 * std::abs(expected),
                 qPrintable(QString("%1 %2").arg(q[1]).arg(expected)));
    }

    // Nothing but floating conductors and the far ring: nothing holds the potential.
    void nothing_fixed_is_undetermined_not_a_failure()
    {
        problem p(20, 16);
        std::vector<physics::floating_conductor> f{floating_block(p, 5, 5, 8, 8, 1)};
        physics::edge_problem e;
        e.picture = p.geometry();
        e.picture.edges = {edge_kind::open, edge_kind::open, edge_kind::open, edge_kind::open};
        e.potential = p.potential.data();
        e.floating = f;
        const physics::edge_solution s = physics::solve_edges(e, tight());
        QVERIFY(!s.solution.determined);
    }

    // The lattice kernel the unbounded answer rests on, at its known values.
    void lattice_kernel_known_values()
    {
        lattice_kernel a;
        QVERIFY(std::abs(a(1, 0) - 0.25) < 1e-12);
        QVERIFY(std::abs(a(0, 1) - 0.25) < 1e-12);
        QVERIFY(std::abs(a(1, 1) - 1 / std::numbers::pi) < 1e-12);
        QVERIFY(std::abs(a(2, 0) - (1 - 2 / std::numbers::pi)) < 1e-12);
        // Far out it follows (ln r + gamma + 1.5 ln 2) / (2 pi).
        const double far = (std::log(50.0) + std::numbers::egamma + 1.5 * std::log(2.0)) /
                           (2 * std::numbers::pi);
        QVERIFY(std::abs(a(30, 40) - far) < 1e-5);
    }

    // Two painted wires in open space: within 0.5 % of the same discs on the unbounded
    // lattice, changing by less than 0.1 % when the margin doubles; the charges sum to 0 and
    // the potential far away is the mean of the two by symmetry. In a grounded box the same
    // picture is several per cent off.
    void two_wires_in_open_space_match_the_unbounded_lattice()
    {
        lattice_kernel a;
        const double radius = 10, distance = 40;
        const double exact = lattice_two_wires(a, radius, distance);
        const open_wires near = solve_open_wires(radius, distance, 10);
        const open_wires far = solve_open_wires(radius, distance, 20);
        const double error = near.charge / exact - 1, change = far.charge / near.charge - 1;
        qInfo("unbounded %.8g, margin 10: %.8g (%.3g), margin 20: %.8g (%.3g); far %.6g; %d its",
              exact, near.charge, error, far.charge, far.charge / exact - 1, near.far,
              near.iterations);
        QVERIFY(std::abs(error) < 0.005);
        QVERIFY(std::abs(change) < 0.001);
        QVERIFY(std::abs(near.total) <= 1e-8 * near.charge);
        QVERIFY(std::abs(near.far - 0.5) < 1e-6);
        const open_wires boxed = solve_open_wires(radius, distance, 10, {}, true);
        QVERIFY(boxed.charge / exact - 1 > 0.03);
    }

    // Open and mirror together: a picture symmetric about the plane between columns 29 and
    // 30 (two discs at 1 over a grounded bar), open all round, against its left half with a
    // mirror on the right: the same potentials, 1e-9, the same potential far away, and the
    // bar's charge halved.
    void open_half_with_a_mirror_matches_the_whole()
    {
        const edge_kind o = edge_kind::open;
        auto draw = [](int w) {
            problem p(w, 40);
            for (int x = 0; x < w; ++x)
                for (int y = 0; y < 40; ++y) {
                    for (const int cx : {15, 44})
                        if (std::hypot(x - cx, y - 18) <= 5) p.set(x, y, 1);
                    if (x >= 20 && x <= 39 && y == 30) p.set(x, y, 0);
                }
            return p;
        };
        const problem whole = draw(60), half = draw(30);
        auto run = [](const problem& p, solve::edge_sides sides, std::vector<double>& v,
                      double& far, double& bar) {
            physics::edge_problem e;
            e.picture = p.geometry();
            e.picture.edges = sides;
            e.potential = p.potential.data();
            const physics::edge_solution s = physics::solve_edges(e, tight());
            v = s.picture_potential();
            far = s.far_potential.value();
            const std::vector<double> q = physics::conductor_charges(
                s.view(), physics::conductors_with_floating(s.view(), s.floating));
            bar = q[0];
        };
        std::vector<double> vw, vh;
        double far_w = 0, far_h = 0, bar_w = 0, bar_h = 0;
        run(whole, {o, o, o, o}, vw, far_w, bar_w);
        run(half, {o, o, edge_kind::mirror, o}, vh, far_h, bar_h);
        double worst = 0;
        for (int x = 0; x < 30; ++x)
            for (int y = 0; y < 40; ++y)
                worst = std::max(worst, std::abs(vh[half.at(x, y)] - vw[whole.at(x, y)]));
        QVERIFY2(worst <= 1e-9, qPrintable(QString::number(worst)));
        QVERIFY(std::abs(far_h - far_w) <= 1e-9);
        QVERIFY(far_w > 0.05 && far_w < 0.95);
        QVERIFY(std::abs(2 * bar_h - bar_w) <= 1e-8 * std::abs(bar_w));
        QVERIFY(bar_w < 0);
    }
};

QTEST_APPLESS_MAIN(test_floating)
#include "test_floating.moc"
