// SPDX-License-Identifier: MIT
#include "solve/sweep_error.hpp"

#include "solve/stencil.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace marovin::solve {

namespace {

constexpr double epsilon = std::numeric_limits<double>::epsilon();
// Units of rounding of the largest potential added to an evaluated residual: each term
// V_j - V_i is rounded once, the sums of four twice more and the division once.
constexpr double rounding_units = 8;

// The largest |r_i| / d_i over the free cells, and the largest |V| read, for unit faces
// (cx null) or the given ones.
struct residual_result {
    double residual = 0;
    double largest = 0;
    bool finite = true;
};

residual_result evaluate(int width, int height, const unsigned char* fixed, const double* cx,
                         const double* cy, const double* v, const double* source)
{
    residual_result out;
    const std::ptrdiff_t h = height;
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(width) * h; ++i) {
        const double a = std::abs(v[i]);
        if (!(a <= out.largest)) {
            if (!std::isfinite(a)) {
                out.finite = false;
                return out;
            }
            out.largest = a;
        }
    }
    for (std::ptrdiff_t x = 1; x + 1 < width; ++x) {
        for (std::ptrdiff_t y = 1; y + 1 < height; ++y) {
            const std::ptrdiff_t i = x * h + y;
            if (fixed[i]) continue;
            const double u = v[i];
            double r, d;
            if (cx) {
                const double w = cx[i - h], e = cx[i], s = cy[i - 1], n = cy[i];
                r = (w * (v[i - h] - u) + e * (v[i + h] - u)) +
                    (s * (v[i - 1] - u) + n * (v[i + 1] - u));
                d = (w + e) + (s + n);
            } else {
                r = ((v[i - h] - u) + (v[i + h] - u)) + ((v[i - 1] - u) + (v[i + 1] - u));
                d = 4;
            }
            if (source) r += source[i];
            out.residual = std::max(out.residual, std::abs(r / d));
        }
    }
    return out;
}

} // namespace

sweep_error_bound::sweep_error_bound(const geometry& g) : width_(g.width), height_(g.height)
{
    check_geometry(g);
    const std::size_t cells = std::size_t(g.width) * std::size_t(g.height);
    fixed_.assign(cells, 0);
    std::size_t free_cells = 0;
    for (int x = 0; x < g.width; ++x)
        for (int y = 0; y < g.height; ++y) {
            const bool f = is_fixed(g, x, y);
            fixed_[std::size_t(x) * g.height + y] = f;
            free_cells += !f;
        }
    if (g.permittivity || given_faces(g)) {
        face_coefficients f = faces(g);
        along_x_ = std::move(f.along_x);
        along_y_ = std::move(f.along_y);
    }
    if (free_cells == 0) return;

    // A u = alpha d with u = 0 at the fixed cells. alpha = 2 / m^2 (m the shorter side)
    // keeps u at most about 1: without permittivities w <= m^2 / 2, the strip's value.
    const double m = std::max(1, std::min(g.width, g.height) - 1);
    const double alpha = 2 / (m * m);
    std::vector<double> source(cells, 0.0), u(cells, 0.0);
    const double* cx = along_x_.empty() ? nullptr : along_x_.data();
    const double* cy = along_y_.empty() ? nullptr : along_y_.data();
    for (std::ptrdiff_t x = 1; x + 1 < g.width; ++x)
        for (std::ptrdiff_t y = 1; y + 1 < g.height; ++y) {
            const std::ptrdiff_t i = x * g.height + y;
            if (fixed_[std::size_t(i)]) continue;
            const double d = cx ? (cx[i - g.height] + cx[i]) + (cy[i - 1] + cy[i]) : 4.0;
            source[std::size_t(i)] = alpha * d;
        }
    {
        const multigrid_solver solver(g);
        options o;
        o.tolerance = 1e-9; // absolute here (the fixed cells are all at 0): u is about 1
        solver.solve(u.data(), source.data(), o);
    }
    // The residual of u as this class evaluates residuals, rounding allowed for.
    const residual_result check =
        evaluate(g.width, g.height, fixed_.data(), cx, cy, u.data(), source.data());
    const double t = check.residual + rounding_units * epsilon * std::max(check.largest, alpha);
    const double largest_u = *std::max_element(u.begin(), u.end());
    gain_ = check.finite && t < alpha / 2 ? largest_u / (alpha - t)
                                          : std::numeric_limits<double>::infinity();
}

sweep_error sweep_error_bound::operator()(const double* potential) const
{
    const double* cx = along_x_.empty() ? nullptr : along_x_.data();
    const double* cy = along_y_.empty() ? nullptr : along_y_.data();
    const residual_result r = evaluate(width_, height_, fixed_.data(), cx, cy, potential, nullptr);
    sweep_error out;
    if (!r.finite) {
        out.residual = out.bound = std::numeric_limits<double>::infinity();
        return out;
    }
    out.residual = r.residual;
    if (gain_ > 0) out.bound = gain_ * (r.residual + rounding_units * epsilon * r.largest);
    return out;
}

void contraction_estimate::add(std::uint64_t sweep, double change)
{
    if (count_ > 0 && sweep <= sweep_[1]) return;
    sweep_[0] = sweep_[1];
    change_[0] = change_[1];
    sweep_[1] = sweep;
    change_[1] = change;
    count_ = std::min(count_ + 1, 2);
}

std::optional<double> contraction_estimate::rate() const
{
    if (count_ < 2 || !(change_[0] > 0) || !std::isfinite(change_[0]) || !std::isfinite(change_[1]))
        return std::nullopt;
    const double rho =
        std::pow(change_[1] / change_[0], 1.0 / static_cast<double>(sweep_[1] - sweep_[0]));
    if (!(rho < 1)) return std::nullopt;
    return rho;
}

std::optional<double> contraction_estimate::error() const
{
    const std::optional<double> rho = rate();
    if (!rho) return std::nullopt;
    return change_[1] * *rho / (1 - *rho);
}

std::optional<double> contraction_estimate::last_change() const
{
    if (count_ == 0) return std::nullopt;
    return change_[1];
}

} // namespace marovin::solve
