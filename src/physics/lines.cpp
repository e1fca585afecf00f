// SPDX-License-Identifier: MIT
#include "physics/lines.hpp"

#include "physics/floating.hpp"
#include "physics/units.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace marovin::physics {

namespace {

// pF/m from C / eps0.
double pf(double c_over_eps0) { return capacitance_picofarads_per_metre(c_over_eps0); }

// 1 / (c sqrt(C C0)) with both in units of eps0: ohm.
double impedance(double c, double c0) { return 1.0 / (speed_of_light * epsilon0 * std::sqrt(c * c0)); }

// G Z / 2 in dB/m, G = omega eps0 d.
double attenuation(double d, double frequency, double z)
{
    // omega eps0 d with omega = 2 pi f; because d is in units of eps0, g comes out in S/m.
    const double g = 2 * std::numbers::pi * frequency * epsilon0 * d;
    // G Z / 2 in nepers per metre, converted to dB. For example, G = 1e-4 S/m and Z = 50 ohm give
    // 2.5e-3 Np/m, about 0.0217 dB/m.
    return decibels_per_neper * g * z / 2;
}

} // namespace

square_matrix matrix_of(const capacitance_matrix& c) { return {c.size, c.values}; }

line_parameters line_parameters_of(const square_matrix& c, const square_matrix& c0,
                                   const std::optional<line_losses>& losses)
{
    line_parameters p;
    p.c = c;
    p.c0 = c0;
    const int n = c.size;
    // Sizes are checked first, so every at() call below stays inside its matrix.
    if (c0.size != n || (losses && losses->d.size != n)) {
        p.failure = "The matrices C, C0 and the loss matrix have different sizes.";
        return p;
    }
    // The negated comparisons also reject NaN. Every later quantity divides by these diagonals or
    // takes their root.
    for (int i = 1; i <= n; ++i)
        if (!(c.at(i, i) > 0) || !(c0.at(i, i) > 0) || !std::isfinite(c.at(i, i)) ||
            !std::isfinite(c0.at(i, i))) {
            p.failure = "Conductor " + std::to_string(i) +
                        " has no positive finite self-capacitance with and without the "
                        "dielectrics.";
            return p;
        }
    // L = mu0 eps0 C0^-1 with C0 = eps0 C0': L = mu0 C0'^-1, one column at a time.
    p.l_nh = {n, std::vector<double>(static_cast<std::size_t>(n) * static_cast<std::size_t>(n))};
    for (int j = 1; j <= n; ++j) {
        std::vector<double> e(static_cast<std::size_t>(n), 0.0), x;
        e[static_cast<std::size_t>(j - 1)] = 1;
        // Column j of C0^-1 is found by solving C0 x = e_j; solve_dense works on its own copy of
        // c0.values each time.
        if (!solve_dense(c0.values, e, n, x)) {
            p.notes.push_back("The vacuum capacitance matrix C0 cannot be inverted (the "
                              "conductors' charges sum to 0: they have no other reference): no "
                              "L matrix.");
            p.l_nh = {};
            // One failed column drops the whole L matrix. The per-line values below use only the
            // diagonals and do not need it.
            break;
        }
        for (int i = 1; i <= n; ++i)
            p.l_nh.at(i, j) = mu0 * x[static_cast<std::size_t>(i - 1)] * 1e9;
    }
    if (losses) p.frequency = losses->frequency;
    for (int i = 1; i <= n; ++i) {
        line l;
        l.id = i;
        l.c_pf = pf(c.at(i, i));
        l.c0_pf = pf(c0.at(i, i));
        l.l_nh = 1e9 / (speed_of_light * speed_of_light * epsilon0 * c0.at(i, i));
        l.z0 = impedance(c.at(i, i), c0.at(i, i));
        // For example, C_ii 4 and C0_ii 1 give eps_eff 4, velocity factor 0.5 and a delay of 2 /
        // c, about 6671 ps/m.
        l.eps_eff = c.at(i, i) / c0.at(i, i);
        l.velocity_factor = 1 / std::sqrt(l.eps_eff);
        l.delay_ps = std::sqrt(l.eps_eff) / speed_of_light * 1e12;
        if (losses) {
            const double d = losses->d.at(i, i);
            l.g = 2 * std::numbers::pi * losses->frequency * epsilon0 * d;
            l.attenuation_db = attenuation(d, losses->frequency, l.z0);
        }
        p.lines.push_back(l);
    }
    if (n == 2) {
        const auto mean_self = [](const square_matrix& m) { return (m.at(1, 1) + m.at(2, 2)) / 2; };
        const auto mutual = [](const square_matrix& m) { return (m.at(1, 2) + m.at(2, 1)) / 2; };
        // For a coupled pair the mutual term is negative, so the even capacitance is the smaller
        // one. For example, C11 = C22 = 3 and C12 = C21 = -1 give C_e 2 and C_o 4.
        const double ce = mean_self(c) + mutual(c), co = mean_self(c) - mutual(c);
        const double c0e = mean_self(c0) + mutual(c0), c0o = mean_self(c0) - mutual(c0);
        line_mode even{"even", pf(ce), pf(c0e), impedance(ce, c0e), ce / c0e, {}, {}};
        line_mode odd{"odd", pf(co), pf(c0o), impedance(co, c0o), co / c0o, {}, {}};
        if (losses) {
            const double de = mean_self(losses->d) + mutual(losses->d);
            const double dd = mean_self(losses->d) - mutual(losses->d);
            even.g = 2 * std::numbers::pi * losses->frequency * epsilon0 * de;
            even.attenuation_db = attenuation(de, losses->frequency, even.z);
            odd.g = 2 * std::numbers::pi * losses->frequency * epsilon0 * dd;
            odd.attenuation_db = attenuation(dd, losses->frequency, odd.z);
        }
        // The two conductors in parallel against the ground (twice the even mode's
        // capacitance, half its impedance), and in series between each other (half the odd
        // mode's capacitance, twice its impedance); each mode keeps its attenuation.
        const bool referenced = ce > 0 && c0e > 0;
        if (!referenced)
            p.notes.push_back("The even mode has no positive capacitance (the pair has no "
                              "reference besides each other): no even and common modes.");
        // attenuation_db is copied unchanged because G Z / 2 keeps its value when G doubles and Z
        // halves, or when G halves and Z doubles.
        line_mode common = even, differential = odd;
        common.name = "common";
        common.c_pf *= 2;
        common.c0_pf *= 2;
        common.z /= 2;
        if (common.g) *common.g *= 2;
        differential.name = "differential";
        differential.c_pf /= 2;
        differential.c0_pf /= 2;
        differential.z *= 2;
        if (differential.g) *differential.g /= 2;
        p.modes = referenced ? std::vector<line_mode>{even, odd, common, differential}
                             : std::vector<line_mode>{odd, differential};
    }
    return p;
}

face_losses loss_faces(const cell_view& cells, const double* tangent, const double* permittivity)
{
    face_losses w;
    w.x.assign(cells.cells(), 0.0);
    w.y.assign(cells.cells(), 0.0);
    const auto eps = [&](std::size_t i) { return permittivity ? permittivity[i] : 1.0; };
    const auto weight = [&](int xa, int ya, int xb, int yb) {
        // The weight of the face between (xa, ya) and its neighbour is stored at a's index. The
        // last column's x weights and the last row's y weights stay 0.
        const std::size_t a = cells.index(xa, ya), b = cells.index(xb, yb);
        const bool fa = cells.is_fixed(xa, ya), fb = cells.is_fixed(xb, yb);
        if (fa && fb) return 0.0; // no dielectric between two conductors' cells
        const double f = face_coefficient(cells, xa, ya, xb, yb);
        if (fa) return f * tangent[b];
        if (fb) return f * tangent[a];
        // For example, f 1, eps 2 and 4, and tangents 0.01 and 0 give w = (4 * 0.01 + 2 * 0) / 6,
        // about 0.00667.
        return f * (eps(b) * tangent[a] + eps(a) * tangent[b]) / (eps(a) + eps(b));
    };
    for (int x = 0; x < cells.width; ++x)
        for (int y = 0; y < cells.height; ++y) {
            if (x + 1 < cells.width) w.x[cells.index(x, y)] = weight(x, y, x + 1, y);
            if (y + 1 < cells.height) w.y[cells.index(x, y)] = weight(x, y, x, y + 1);
        }
    return w;
}

square_matrix loss_matrix(const cell_view& cells, const std::vector<std::vector<double>>& potentials,
                          const face_losses& losses)
{
    const std::size_t n = potentials.size();
    // Each face adds w times the outer product of the n potential drops across it, so D is
    // symmetric by construction.
    square_matrix d{int(n), std::vector<double>(n * n, 0.0)};
    std::vector<double> dv(n);
    const auto face = [&](std::size_t a, std::size_t b, double w) {
        // Faces with zero weight add nothing, and this includes every face between two fixed
        // cells.
        if (w == 0) return;
        for (std::size_t i = 0; i < n; ++i)
            dv[i] = potentials[i][a] - potentials[i][b];
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                d.values[i * n + j] += w * dv[i] * dv[j];
    };
    // With the x * height + y layout, the x neighbour is height elements away and the y neighbour
    // is 1 element away.
    const std::size_t h = static_cast<std::size_t>(cells.height);
    for (int x = 0; x < cells.width; ++x)
        for (int y = 0; y < cells.height; ++y) {
            const std::size_t a = cells.index(x, y);
            if (x + 1 < cells.width) face(a, a + h, losses.x[a]);
            if (y + 1 < cells.height) face(a, a + 1, losses.y[a]);
        }
    return d;
}

extrapolated richardson(double a, double b, double c)
{
    // For example, a 10, b 11 and c 11.25 give ratio 4, order 2, value 11.25 + 0.25 / 3, about
    // 11.333, and error about 0.0833.
    const double ratio = (a - b) / (b - c);
    // b equal to c makes the ratio infinite or NaN, and a ratio at or below 1 means the
    // differences are not shrinking; both return c.
    if (!std::isfinite(ratio) || !(ratio > 1))
        return {c, std::numeric_limits<double>::quiet_NaN(), std::fabs(c - b)};
    const double p = std::log2(ratio);
    const double value = c + (c - b) / (ratio - 1); // 2^p - 1 = ratio - 1
    return {value, p, std::fabs(value - c)};
}

} // namespace marovin::physics
