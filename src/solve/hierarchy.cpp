// SPDX-License-Identifier: MIT
// The multigrid hierarchy: operator-dependent prolongation, Galerkin coarse operators, a
// banded Cholesky solve at the bottom, and the symmetric V-cycle built from them.
#include "solve/hierarchy.hpp"

#include "solve/stencil.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace marovin::solve::detail {
namespace {

// Smoothing steps before and after each coarse correction (the same number, so the cycle
// is symmetric).
constexpr int smoothing_steps = 1;
// Coarsening stops at the first level whose exact solve costs at most this many
// multiply-adds to factor (unknowns x band^2); a coarsest level that is reached because
// the next would have no unknown is factored when it costs at most `largest_direct`.
constexpr double direct_budget = 2e6;
constexpr double largest_direct = 2e8;

// A level's matrix row at a point: a[dx + 1][dy + 1] = A[i][i + dx ny + dy], all zero at a
// point that holds no unknown (or lies outside the level).
struct row9 {
    double a[3][3] = {};
};

// ---- The fine level's faces: all 1, or from the table ----

struct unit_faces {
    const float* m;
    double x(index) const { return 1.0; }
    double y(index) const { return 1.0; }
    double inv_d(index i) const { return 0.25 * m[i]; }
};

struct table_faces {
    const double* cx;
    const double* cy;
    const float* id;
    double x(index i) const { return cx[i]; }
    double y(index i) const { return cy[i]; }
    double inv_d(index i) const { return id[i]; }
};

template <class Action> decltype(auto) with_faces(const fine_level& f, Action&& act)
{
    if (f.unit) return act(unit_faces{f.mask.data()});
    return act(table_faces{f.cx.data(), f.cy.data(), f.inv_d.data()});
}

// ---- Rows, for the set-up ----

struct fine_rows {
    const fine_level& f;
    bool unknown(int x, int y) const
    {
        return x >= 1 && y >= 1 && x <= f.nx - 2 && y <= f.ny - 2 &&
               f.mask[static_cast<index>(x) * f.ny + y] != 0;
    }
    row9 operator()(int x, int y) const
    {
        row9 r;
        if (!unknown(x, y)) return r;
        const index ny = f.ny, i = x * ny + y;
        const double w = f.unit ? 1.0 : f.cx[i - ny], e = f.unit ? 1.0 : f.cx[i];
        const double s = f.unit ? 1.0 : f.cy[i - 1], n = f.unit ? 1.0 : f.cy[i];
        r.a[1][1] = (w + e) + (s + n);
        // Couplings to fixed cells are not in the matrix of the unknowns; their faces stay
        // in the diagonal.
        if (f.mask[i - ny] != 0) r.a[0][1] = -w;
        if (f.mask[i + ny] != 0) r.a[2][1] = -e;
        if (f.mask[i - 1] != 0) r.a[1][0] = -s;
        if (f.mask[i + 1] != 0) r.a[1][2] = -n;
        return r;
    }
};

struct coarse_rows {
    const coarse_level& l;
    bool unknown(int x, int y) const
    {
        return x >= 1 && y >= 1 && x <= l.nx - 2 && y <= l.ny - 2 &&
               l.c[static_cast<index>(x) * l.ny + y] > 0;
    }
    row9 operator()(int x, int y) const
    {
        row9 r;
        if (!unknown(x, y)) return r;
        const index ny = l.ny, i = x * ny + y;
        r.a[1][1] = l.c[i];
        r.a[2][1] = l.e[i];
        r.a[0][1] = l.e[i - ny];
        r.a[1][2] = l.n[i];
        r.a[1][0] = l.n[i - 1];
        r.a[2][2] = l.ne[i];
        r.a[0][0] = l.ne[i - ny - 1];
        r.a[2][0] = l.se[i];
        r.a[0][2] = l.se[i - ny + 1];
        return r;
    }
};

// ---- Prolongation weights ----
//
// The weights of the coarse point on fine point (x0, y0), in the manner of Dendy's "black
// box" multigrid: a fine point between two coarse points on a line interpolates from them
// with its own equation collapsed across the line (its couplings across are lumped into the
// diagonal), so that it follows jumps of permittivity and falls off towards fixed cells; a
// fine point amid four coarse points solves its own equation for its value from its eight
// neighbours, already interpolated. A fine point that is no unknown gets nothing.
template <class Rows> void column(const Rows& rows, int x0, int y0, double phi[3][3])
{
    phi[1][1] = 1;
    // Fine point (x0 + dx, y0 + dy) with exactly one of dx, dy nonzero.
    auto edge = [&](int dx, int dy) {
        const row9 r = rows(x0 + dx, y0 + dy);
        const double c = r.a[1][1];
        if (!(c > 0)) return 0.0;
        double across, towards;
        if (dy == 0) {
            across = r.a[1][0] + r.a[1][2];
            towards = r.a[1 - dx][0] + r.a[1 - dx][1] + r.a[1 - dx][2];
        } else {
            across = r.a[0][1] + r.a[2][1];
            towards = r.a[0][1 - dy] + r.a[1][1 - dy] + r.a[2][1 - dy];
        }
        double denominator = c + across;
        if (!(denominator > 0)) denominator = c; // couplings across outweigh the diagonal
        return -towards / denominator;
    };
    phi[2][1] = edge(1, 0);
    phi[0][1] = edge(-1, 0);
    phi[1][2] = edge(0, 1);
    phi[1][0] = edge(0, -1);
    // Fine point (x0 + dx, y0 + dy) with both nonzero: the coarse point is its corner
    // (-dx, -dy); of its edge neighbours only (0, -dy) and (-dx, 0) take from that corner.
    auto centre = [&](int dx, int dy) {
        const row9 r = rows(x0 + dx, y0 + dy);
        const double c = r.a[1][1];
        if (!(c > 0)) return 0.0;
        const double sum =
            r.a[1 - dx][1 - dy] + r.a[1][1 - dy] * phi[1 + dx][1] + r.a[1 - dx][1] * phi[1][1 + dy];
        return -sum / c;
    };
    phi[2][2] = centre(1, 1);
    phi[0][2] = centre(-1, 1);
    phi[2][0] = centre(1, -1);
    phi[0][0] = centre(-1, -1);
}

// Offsets of the eight weights, in the order of transfer::w.
constexpr int weight_dx[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr int weight_dy[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

// The stored (float) column of coarse point K, as doubles with 1 in the middle.
void stored_column(const transfer& t, index k, double phi[3][3])
{
    phi[1][1] = 1;
    for (int j = 0; j < 8; ++j)
        phi[weight_dx[j] + 1][weight_dy[j] + 1] = t.w[8 * k + j];
}

// The transfer from a level (rows) to the coarser one of nxc x nyc points; returns the
// number of coarse unknowns.
template <class Rows> std::size_t make_transfer(const Rows& rows, int nxc, int nyc, transfer& t)
{
    t.w.assign(static_cast<std::size_t>(nxc) * nyc * 8, 0.0f);
    std::size_t unknowns = 0;
    for (int X = 1; X <= nxc - 2; ++X) {
        for (int Y = 1; Y <= nyc - 2; ++Y) {
            if (!rows.unknown(2 * X, 2 * Y)) continue;
            ++unknowns;
            double phi[3][3];
            column(rows, 2 * X, 2 * Y, phi);
            const index k = static_cast<index>(X) * nyc + Y;
            for (int j = 0; j < 8; ++j)
                t.w[8 * k + j] = static_cast<float>(phi[weight_dx[j] + 1][weight_dy[j] + 1]);
        }
    }
    return unknowns;
}

// The Galerkin operator P^T A P on the coarse level, with the stored weights.
template <class Rows>
coarse_level galerkin(const Rows& rows, int nxf, int nyf, const transfer& t, int nxc, int nyc)
{
    coarse_level c;
    c.nx = nxc;
    c.ny = nyc;
    const std::size_t points = static_cast<std::size_t>(nxc) * nyc;
    for (auto* v : {&c.c, &c.e, &c.n, &c.ne, &c.se, &c.inv_c})
        v->assign(points, 0.0);
    auto coarse_unknown = [&](int X, int Y) {
        return X >= 1 && Y >= 1 && X <= nxc - 2 && Y <= nyc - 2 && rows.unknown(2 * X, 2 * Y);
    };
    for (int X = 1; X <= nxc - 2; ++X) {
        for (int Y = 1; Y <= nyc - 2; ++Y) {
            if (!coarse_unknown(X, Y)) continue;
            const index j = static_cast<index>(X) * nyc + Y;
            const int x0 = 2 * X, y0 = 2 * Y;
            double phi[3][3];
            stored_column(t, j, phi);
            // A phi at fine points (x0 + ox, y0 + oy), ox in -1..2, oy in -2..2: all that the
            // columns of this point and of its neighbours E, N, NE and SE overlap.
            double a_phi[4][5] = {};
            for (int ox = -1; ox <= 2; ++ox) {
                if (x0 + ox > nxf - 1) continue;
                for (int oy = -2; oy <= 2; ++oy) {
                    if (y0 + oy > nyf - 1) continue;
                    const row9 r = rows(x0 + ox, y0 + oy);
                    if (!(r.a[1][1] > 0)) continue;
                    double sum = 0;
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int kx = ox + dx;
                        if (kx < -1 || kx > 1) continue;
                        for (int dy = -1; dy <= 1; ++dy) {
                            const int ky = oy + dy;
                            if (ky < -1 || ky > 1) continue;
                            sum += r.a[dx + 1][dy + 1] * phi[kx + 1][ky + 1];
                        }
                    }
                    a_phi[ox + 1][oy + 2] = sum;
                }
            }
            // Entry (J, K) = phi_K . A phi_J for K = J + (kx, ky).
            auto entry = [&](int kx, int ky) {
                if (!coarse_unknown(X + kx, Y + ky)) return 0.0;
                double phi_k[3][3];
                stored_column(t, static_cast<index>(X + kx) * nyc + (Y + ky), phi_k);
                double sum = 0;
                for (int ox = std::max(-1, 2 * kx - 1); ox <= std::min(2, 2 * kx + 1); ++ox)
                    for (int oy = std::max(-2, 2 * ky - 1); oy <= std::min(2, 2 * ky + 1); ++oy)
                        sum += phi_k[ox - 2 * kx + 1][oy - 2 * ky + 1] * a_phi[ox + 1][oy + 2];
                return sum;
            };
            c.c[j] = entry(0, 0);
            c.e[j] = entry(1, 0);
            c.n[j] = entry(0, 1);
            c.ne[j] = entry(1, 1);
            c.se[j] = entry(1, -1);
            // A_c is symmetric positive definite in exact arithmetic; rounding cannot make a
            // diagonal entry of a nonzero column vanish, but keep the unknown set exact.
            if (!(c.c[j] > 0)) c.c[j] = std::abs(c.c[j]) + 1e-300;
            c.inv_c[j] = 1 / c.c[j];
        }
    }
    return c;
}

// ---- The coarsest solve ----

// Numbers the level's unknowns along its shorter side and returns the half bandwidth of its
// matrix in that numbering.
index number_unknowns(const coarse_level& l, band_cholesky& ch)
{
    const bool y_inner = l.ny <= l.nx;
    const index outer = y_inner ? l.nx : l.ny, inner = y_inner ? l.ny : l.nx;
    std::vector<index> number(static_cast<std::size_t>(l.nx) * l.ny, -1);
    ch.point.clear();
    for (index o = 0; o < outer; ++o) {
        for (index in = 0; in < inner; ++in) {
            const index p = y_inner ? o * l.ny + in : in * l.ny + o;
            if (l.c[p] > 0) {
                number[p] = static_cast<index>(ch.point.size());
                ch.point.push_back(p);
            }
        }
    }
    index band = 0;
    const index ny = l.ny;
    for (index k = 0; k < static_cast<index>(ch.point.size()); ++k) {
        const index p = ch.point[k];
        for (index d : {-ny - 1, -ny, -ny + 1, index{-1}, index{1}, ny - 1, ny, ny + 1}) {
            const index q = number[p + d];
            if (q >= 0) band = std::max(band, std::abs(q - k));
        }
    }
    ch.band = band;
    return band;
}

// A[p][q] for points p, q of the level (neighbours or the same).
double coupling(const coarse_level& l, index p, index q)
{
    const index ny = l.ny, d = q - p;
    if (d == 0) return l.c[p];
    if (d == ny) return l.e[p];
    if (d == -ny) return l.e[q];
    if (d == 1) return l.n[p];
    if (d == -1) return l.n[q];
    if (d == ny + 1) return l.ne[p];
    if (d == -ny - 1) return l.ne[q];
    if (d == ny - 1) return l.se[p];
    if (d == -ny + 1) return l.se[q];
    return 0;
}

void factor(const coarse_level& l, band_cholesky& ch)
{
    const index m = static_cast<index>(ch.point.size()), b = ch.band, width = b + 1;
    ch.l.assign(static_cast<std::size_t>(m * width), 0.0);
    auto at = [&](index i, index j) -> double& { return ch.l[i * width + (j - i + b)]; };
    for (index i = 0; i < m; ++i) {
        for (index j = std::max<index>(0, i - b); j <= i; ++j) {
            const index pi = ch.point[i], pj = ch.point[j];
            const index dx = pj / l.ny - pi / l.ny, dy = pj % l.ny - pi % l.ny;
            if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) at(i, j) = coupling(l, pi, pj);
        }
    }
    for (index i = 0; i < m; ++i) {
        for (index j = std::max<index>(0, i - b); j <= i; ++j) {
            double sum = at(i, j);
            for (index k = std::max<index>(0, i - b); k < j; ++k)
                sum -= at(i, k) * at(j, k);
            if (i == j)
                // Positive in exact arithmetic (the matrix is positive definite).
                at(i, i) = std::sqrt(std::max(sum, 1e-300));
            else
                at(i, j) = sum / at(j, j);
        }
    }
}

void direct_solve(const band_cholesky& ch, const double* b, double* x, std::vector<double>& y)
{
    const index m = static_cast<index>(ch.point.size()), band = ch.band, width = band + 1;
    auto at = [&](index i, index j) { return ch.l[i * width + (j - i + band)]; };
    y.resize(static_cast<std::size_t>(m));
    for (index i = 0; i < m; ++i) {
        double sum = b[ch.point[i]];
        for (index k = std::max<index>(0, i - band); k < i; ++k)
            sum -= at(i, k) * y[k];
        y[i] = sum / at(i, i);
    }
    for (index i = m - 1; i >= 0; --i) {
        double sum = y[i];
        for (index k = i + 1; k <= std::min(m - 1, i + band); ++k)
            sum -= at(k, i) * y[k];
        y[i] = sum / at(i, i);
    }
    for (index i = 0; i < m; ++i)
        x[ch.point[i]] = y[i];
}

// ---- The fine level's kernels ----

// Gauss-Seidel on the cells of one colour ((x + y) % 2), in place; `from_zero` when every
// neighbour is still 0.
template <class Faces>
void smooth_colour(const fine_level& f, const Faces& c, const double* b, double* e, int colour,
                   bool from_zero)
{
    const index ny = f.ny;
    for (index x = 1; x <= f.nx - 2; ++x) {
        const index first = 1 + (((x + 1) & 1) != colour);
        for (index y = first; y <= ny - 2; y += 2) {
            const index i = x * ny + y;
            if (from_zero) {
                e[i] = c.inv_d(i) * b[i];
            } else {
                const double s = (c.x(i - ny) * e[i - ny] + c.x(i) * e[i + ny]) +
                                 (c.y(i - 1) * e[i - 1] + c.y(i) * e[i + 1]);
                e[i] = c.inv_d(i) * (b[i] + s);
            }
        }
    }
}

// t = b - A e at free cells, 0 at fixed ones.
template <class Faces>
void fine_residual(const fine_level& f, const Faces& c, const double* b, const double* e, double* t)
{
    const index ny = f.ny;
    const float* m = f.mask.data();
    for (index x = 1; x <= f.nx - 2; ++x) {
        for (index y = 1; y <= ny - 2; ++y) {
            const index i = x * ny + y;
            const double v = e[i];
            const double a = (c.x(i - ny) * (v - e[i - ny]) + c.x(i) * (v - e[i + ny])) +
                             (c.y(i - 1) * (v - e[i - 1]) + c.y(i) * (v - e[i + 1]));
            t[i] = m[i] * (b[i] - a);
        }
    }
}

template <class Faces>
double fine_apply(const fine_level& f, const Faces& c, const double* p, double* q)
{
    const index ny = f.ny;
    const float* m = f.mask.data();
    double dot[4] = {0, 0, 0, 0};
    for (index x = 1; x <= f.nx - 2; ++x) {
        for (index y = 1; y <= ny - 2; ++y) {
            const index i = x * ny + y;
            const double v = p[i];
            const double a = (c.x(i - ny) * (v - p[i - ny]) + c.x(i) * (v - p[i + ny])) +
                             (c.y(i - 1) * (v - p[i - 1]) + c.y(i) * (v - p[i + 1]));
            q[i] = m[i] * a;
            dot[y & 3] += v * q[i];
        }
    }
    return (dot[0] + dot[1]) + (dot[2] + dot[3]);
}

template <class Faces>
double full_residual(const fine_level& f, const Faces& c, const double* v, double* r)
{
    const index ny = f.ny;
    const float* m = f.mask.data();
    double largest = 0;
    bool finite = true;
    for (index x = 1; x <= f.nx - 2; ++x) {
        for (index y = 1; y <= ny - 2; ++y) {
            const index i = x * ny + y;
            if (m[i] == 0) {
                r[i] = 0;
                continue;
            }
            const double w = c.x(i - ny), e = c.x(i), s = c.y(i - 1), n = c.y(i);
            const double u = v[i];
            r[i] = (w * (v[i - ny] - u) + e * (v[i + ny] - u)) +
                   (s * (v[i - 1] - u) + n * (v[i + 1] - u));
            const double change = std::abs(r[i] / ((w + e) + (s + n)));
            finite = finite && std::isfinite(change);
            largest = std::max(largest, change);
        }
    }
    return finite ? largest : std::numeric_limits<double>::quiet_NaN();
}

template <class Faces>
double fine_update(const fine_level& f, const Faces& c, double alpha, const double* p,
                   const double* q, double* v, double* r)
{
    const index ny = f.ny;
    const float* m = f.mask.data();
    double largest = 0;
    for (index x = 1; x <= f.nx - 2; ++x) {
        for (index y = 1; y <= ny - 2; ++y) {
            const index i = x * ny + y;
            const double moved = v[i] + alpha * p[i];
            v[i] = m[i] != 0 ? moved : v[i];
            r[i] = r[i] - alpha * q[i];
            largest = std::max(largest, std::abs(r[i]) * c.inv_d(i));
        }
    }
    return largest;
}

// ---- Coarse levels' kernels ----

// The neighbours' part of row i times x: sum over j != i of A[i][j] x[j].
inline double off_diagonal(const coarse_level& l, const double* x, index i)
{
    const index ny = l.ny;
    return ((l.e[i] * x[i + ny] + l.e[i - ny] * x[i - ny]) +
            (l.n[i] * x[i + 1] + l.n[i - 1] * x[i - 1])) +
           ((l.ne[i] * x[i + ny + 1] + l.ne[i - ny - 1] * x[i - ny - 1]) +
            (l.se[i] * x[i + ny - 1] + l.se[i - ny + 1] * x[i - ny + 1]));
}

void gauss_seidel(const coarse_level& l, const double* b, double* x, bool forward)
{
    const index ny = l.ny;
    if (forward) {
        for (index px = 1; px <= l.nx - 2; ++px)
            for (index py = 1; py <= ny - 2; ++py) {
                const index i = px * ny + py;
                x[i] = l.inv_c[i] * (b[i] - off_diagonal(l, x, i));
            }
    } else {
        for (index px = l.nx - 2; px >= 1; --px)
            for (index py = ny - 2; py >= 1; --py) {
                const index i = px * ny + py;
                x[i] = l.inv_c[i] * (b[i] - off_diagonal(l, x, i));
            }
    }
}

void coarse_residual(const coarse_level& l, const double* b, const double* x, double* t)
{
    const index ny = l.ny;
    for (index px = 1; px <= l.nx - 2; ++px)
        for (index py = 1; py <= ny - 2; ++py) {
            const index i = px * ny + py;
            t[i] = b[i] - (l.c[i] * x[i] + off_diagonal(l, x, i));
        }
}

// ---- Transfers ----

// coarse = P^T fine (fine zero at points that are no unknown).
void restrict_to(const transfer& t, int nyf, const double* fine, int nxc, int nyc, double* coarse)
{
    const float* w = t.w.data();
    for (index X = 1; X <= nxc - 2; ++X) {
        for (index Y = 1; Y <= nyc - 2; ++Y) {
            const index k = X * nyc + Y, i = 2 * X * nyf + 2 * Y;
            const float* wk = w + 8 * k;
            const double* f = fine + i;
            coarse[k] = f[0] + ((wk[0] * f[-nyf - 1] + wk[1] * f[-nyf] + wk[2] * f[-nyf + 1]) +
                                (wk[3] * f[-1] + wk[4] * f[1]) +
                                (wk[5] * f[nyf - 1] + wk[6] * f[nyf] + wk[7] * f[nyf + 1]));
        }
    }
}

// fine += P coarse.
void prolong_add(const transfer& t, int nyf, const double* coarse, int nxc, int nyc, double* fine)
{
    const float* w = t.w.data();
    for (index X = 1; X <= nxc - 2; ++X) {
        for (index Y = 1; Y <= nyc - 2; ++Y) {
            const index k = X * nyc + Y, i = 2 * X * nyf + 2 * Y;
            const double v = coarse[k];
            const float* wk = w + 8 * k;
            double* f = fine + i;
            f[0] += v;
            f[-nyf - 1] += wk[0] * v;
            f[-nyf] += wk[1] * v;
            f[-nyf + 1] += wk[2] * v;
            f[-1] += wk[3] * v;
            f[1] += wk[4] * v;
            f[nyf - 1] += wk[5] * v;
            f[nyf] += wk[6] * v;
            f[nyf + 1] += wk[7] * v;
        }
    }
}

// ---- The cycle ----

void coarse_cycle(const hierarchy& h, workspace& w, std::size_t l)
{
    const coarse_level& level = h.coarse[l];
    workspace::level& v = w.coarse[l];
    const bool last = l + 1 == h.coarse.size();
    if (last && h.direct) {
        direct_solve(h.cholesky, v.b.data(), v.x.data(), w.solve);
        return;
    }
    std::fill(v.x.begin(), v.x.end(), 0.0);
    for (int s = 0; s < smoothing_steps; ++s)
        gauss_seidel(level, v.b.data(), v.x.data(), true);
    if (!last) {
        const coarse_level& next = h.coarse[l + 1];
        coarse_residual(level, v.b.data(), v.x.data(), v.t.data());
        restrict_to(h.transfers[l + 1], level.ny, v.t.data(), next.nx, next.ny,
                    w.coarse[l + 1].b.data());
        coarse_cycle(h, w, l + 1);
        prolong_add(h.transfers[l + 1], level.ny, w.coarse[l + 1].x.data(), next.nx, next.ny,
                    v.x.data());
    }
    for (int s = 0; s < smoothing_steps; ++s)
        gauss_seidel(level, v.b.data(), v.x.data(), false);
}

template <class Faces>
void fine_cycle(const hierarchy& h, const Faces& c, workspace& w, const double* r, double* z)
{
    const fine_level& f = h.fine;
    // Pre-smoothing red then black, post-smoothing black then red: the one is the other's
    // adjoint, so the cycle is a symmetric operator.
    smooth_colour(f, c, r, z, 0, true);
    smooth_colour(f, c, r, z, 1, false);
    for (int s = 1; s < smoothing_steps; ++s) {
        smooth_colour(f, c, r, z, 0, false);
        smooth_colour(f, c, r, z, 1, false);
    }
    if (!h.coarse.empty()) {
        const coarse_level& next = h.coarse[0];
        fine_residual(f, c, r, z, w.t.data());
        restrict_to(h.transfers[0], f.ny, w.t.data(), next.nx, next.ny, w.coarse[0].b.data());
        coarse_cycle(h, w, 0);
        prolong_add(h.transfers[0], f.ny, w.coarse[0].x.data(), next.nx, next.ny, z);
    }
    for (int s = 0; s < smoothing_steps; ++s) {
        smooth_colour(f, c, r, z, 1, false);
        smooth_colour(f, c, r, z, 0, false);
    }
}

} // namespace

void build(hierarchy& h, const geometry& g)
{
    fine_level& f = h.fine;
    f.nx = g.width;
    f.ny = g.height;
    const std::size_t cells = static_cast<std::size_t>(g.width) * g.height;
    f.mask.assign(cells, 0.0f);
    h.unknowns = 0;
    for (int x = 1; x + 1 < g.width; ++x)
        for (int y = 1; y + 1 < g.height; ++y)
            if (!is_fixed(g, x, y)) {
                f.mask[static_cast<std::size_t>(x) * g.height + y] = 1.0f;
                ++h.unknowns;
            }
    f.unit = g.permittivity == nullptr;
    if (!f.unit) {
        face_coefficients faces_of_grid = faces(g);
        f.cx = std::move(faces_of_grid.along_x);
        f.cy = std::move(faces_of_grid.along_y);
        f.inv_d.assign(cells, 0.0f);
        const index ny = f.ny;
        for (index x = 1; x + 1 < f.nx; ++x)
            for (index y = 1; y + 1 < f.ny; ++y) {
                const index i = x * ny + y;
                if (f.mask[i] != 0)
                    f.inv_d[i] = static_cast<float>(
                        1 / ((f.cx[i - ny] + f.cx[i]) + (f.cy[i - 1] + f.cy[i])));
            }
    }
    h.coarse.clear();
    h.transfers.clear();
    h.direct = false;
    if (h.unknowns == 0) return;

    // Coarsen while the coarser level has unknowns and the exact solve is still too dear.
    int nx = f.nx, ny = f.ny;
    for (;;) {
        const int nxc = nx / 2 + 1, nyc = ny / 2 + 1;
        if (nxc < 3 || nyc < 3) break;
        transfer t;
        coarse_level c;
        std::size_t coarse_unknowns;
        if (h.coarse.empty()) {
            const fine_rows rows{f};
            coarse_unknowns = make_transfer(rows, nxc, nyc, t);
            if (coarse_unknowns == 0) break;
            c = galerkin(rows, nx, ny, t, nxc, nyc);
        } else {
            const coarse_rows rows{h.coarse.back()};
            coarse_unknowns = make_transfer(rows, nxc, nyc, t);
            if (coarse_unknowns == 0) break;
            c = galerkin(rows, nx, ny, t, nxc, nyc);
        }
        h.transfers.push_back(std::move(t));
        h.coarse.push_back(std::move(c));
        nx = nxc;
        ny = nyc;
        const double band = static_cast<double>(number_unknowns(h.coarse.back(), h.cholesky));
        if (static_cast<double>(coarse_unknowns) * band * band <= direct_budget) {
            h.direct = true;
            break;
        }
    }
    if (!h.coarse.empty()) {
        if (!h.direct) {
            const double m = static_cast<double>(h.cholesky.point.size());
            const double band = static_cast<double>(h.cholesky.band);
            h.direct = m * band * band <= largest_direct;
        }
        if (h.direct)
            factor(h.coarse.back(), h.cholesky);
        else
            h.cholesky = {};
    }
}

workspace::workspace(const hierarchy& h) : t(static_cast<std::size_t>(h.fine.nx) * h.fine.ny, 0.0)
{
    for (const coarse_level& l : h.coarse) {
        const std::size_t points = static_cast<std::size_t>(l.nx) * l.ny;
        coarse.push_back({std::vector<double>(points, 0.0), std::vector<double>(points, 0.0),
                          std::vector<double>(points, 0.0)});
    }
}

void precondition(const hierarchy& h, workspace& w, const double* r, double* z)
{
    with_faces(h.fine, [&](const auto& c) { fine_cycle(h, c, w, r, z); });
}

double apply(const hierarchy& h, const double* p, double* q)
{
    return with_faces(h.fine, [&](const auto& c) { return fine_apply(h.fine, c, p, q); });
}

double residual(const hierarchy& h, const double* v, double* r)
{
    return with_faces(h.fine, [&](const auto& c) { return full_residual(h.fine, c, v, r); });
}

double update(const hierarchy& h, double alpha, const double* p, const double* q, double* v,
              double* r)
{
    return with_faces(h.fine,
                      [&](const auto& c) { return fine_update(h.fine, c, alpha, p, q, v, r); });
}

void sign_pattern(const hierarchy& h, double* r)
{
    const fine_level& f = h.fine;
    const index ny = f.ny;
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (index x = 1; x <= f.nx - 2; ++x) {
        for (index y = 1; y <= ny - 2; ++y) {
            const index i = x * ny + y;
            // xorshift64: the same signs on every run and every machine.
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            if (f.mask[i] == 0) {
                r[i] = 0;
                continue;
            }
            const double d = f.unit ? 4.0 : (f.cx[i - ny] + f.cx[i]) + (f.cy[i - 1] + f.cy[i]);
            r[i] = (state & 1) ? d : -d;
        }
    }
}

} // namespace marovin::solve::detail
