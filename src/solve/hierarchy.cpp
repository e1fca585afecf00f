// SPDX-License-Identifier: MIT
// The multigrid hierarchy: operator-dependent prolongation, Galerkin coarse operators, a
// banded Cholesky solve at the bottom, and the symmetric V-cycle built from them.
#include "solve/hierarchy.hpp"

#include "solve/stencil.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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
    const std::size_t points = t.w.size() / 8;
    phi[1][1] = 1;
    for (int j = 0; j < 8; ++j)
        phi[weight_dx[j] + 1][weight_dy[j] + 1] = t.w[j * points + k];
}

// The column of the coarse point on fine cell k0 of the finest level, from the cells' scales
// s (1 / the denominators of column()) and the faces: the same weights column() gives from
// the 5-point rows, computed where they are needed instead of stored. The coupling of two
// cells is the face between them: along x at the lower of the two indices in cx, along y
// in cy.
template <class Faces>
inline void fine_column(const float* s, const Faces& c, index k0, index ny, double phi[3][3])
{
    phi[1][1] = 1;
    phi[2][1] = s[k0 + ny] * c.x(k0);
    phi[0][1] = s[k0 - ny] * c.x(k0 - ny);
    phi[1][2] = s[k0 + 1] * c.y(k0);
    phi[1][0] = s[k0 - 1] * c.y(k0 - 1);
    phi[2][2] = s[k0 + ny + 1] * (c.y(k0 + ny) * phi[2][1] + c.x(k0 + 1) * phi[1][2]);
    phi[0][2] = s[k0 - ny + 1] * (c.y(k0 - ny) * phi[0][1] + c.x(k0 - ny + 1) * phi[1][2]);
    phi[2][0] = s[k0 + ny - 1] * (c.y(k0 + ny - 1) * phi[2][1] + c.x(k0 - 1) * phi[1][0]);
    phi[0][0] = s[k0 - ny - 1] * (c.y(k0 - ny - 1) * phi[0][1] + c.x(k0 - ny - 1) * phi[1][0]);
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
                t.w[j * static_cast<std::size_t>(nxc) * nyc + k] =
                    static_cast<float>(phi[weight_dx[j] + 1][weight_dy[j] + 1]);
        }
    }
    return unknowns;
}

// The Galerkin operator P^T A P on the coarse level; columns(X, Y, phi) gives the weights
// of coarse point (X, Y) exactly as the cycle uses them.
template <class Rows, class Columns>
coarse_level galerkin(const Rows& rows, const Columns& columns, int nxf, int nyf, int nxc, int nyc)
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
            columns(X, Y, phi);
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
                columns(X + kx, Y + ky, phi_k);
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
//
// Column by column (y contiguous), written so that the compiler vectorises them. Sums over
// a column use fixed lanes added in a fixed order, so the result never depends on how the
// loop was compiled.

// The loop below it carries no dependence that changes a result (see smooth_colour).
#if defined(__clang__)
#define MAROVIN_INDEPENDENT _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define MAROVIN_INDEPENDENT _Pragma("GCC ivdep")
#else
#define MAROVIN_INDEPENDENT
#endif

// sum of a[y] b[y], y = 0 .. n - 1, in four lanes.
inline double lane_dot(const double* a, const double* b, index n)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    index y = 0;
    for (; y + 4 <= n; y += 4) {
        s0 += a[y] * b[y];
        s1 += a[y + 1] * b[y + 1];
        s2 += a[y + 2] * b[y + 2];
        s3 += a[y + 3] * b[y + 3];
    }
    for (; y < n; ++y)
        s0 += a[y] * b[y];
    return (s0 + s1) + (s2 + s3);
}

// Gauss-Seidel on the cells of one colour ((x + y) % 2) in place. A cell of the colour
// reads only cells of the other colour, which this pass does not change, so the cells of a
// column may be computed in any order (and so, vectorised) with the same bits.
// `from_zero`: the other colour is still 0, and is set so.
template <class Faces>
void smooth_colour(const fine_level& f, const Faces& c, const double* b, double* e, int colour,
                   bool from_zero)
{
    const index ny = f.ny;
    for (index x = 1; x <= f.nx - 2; ++x) {
        const index first = x * ny + 1 + ((colour + x + 1) & 1), last = x * ny + ny - 2;
        if (from_zero) {
            for (index i = x * ny + 1; i <= last; ++i)
                e[i] = 0;
            for (index i = first; i <= last; i += 2)
                e[i] = c.inv_d(i) * b[i];
            continue;
        }
        MAROVIN_INDEPENDENT
        for (index i = first; i <= last; i += 2) {
            const double s = (c.x(i - ny) * e[i - ny] + c.x(i) * e[i + ny]) +
                             (c.y(i - 1) * e[i - 1] + c.y(i) * e[i + 1]);
            e[i] = c.inv_d(i) * (b[i] + s);
        }
    }
}

// (A v)_i at a free cell from the differences to its neighbours.
template <class Faces> inline double row_times(const Faces& c, const double* v, index i, index ny)
{
    const double u = v[i];
    return (c.x(i - ny) * (u - v[i - ny]) + c.x(i) * (u - v[i + ny])) +
           (c.y(i - 1) * (u - v[i - 1]) + c.y(i) * (u - v[i + 1]));
}

template <class Faces>
double fine_apply(const fine_level& f, const Faces& c, const double* p, double* q)
{
    const index ny = f.ny;
    const float* m = f.mask.data();
    double dot = 0;
    for (index x = 1; x <= f.nx - 2; ++x) {
        const index first = x * ny + 1;
        for (index i = first; i <= x * ny + ny - 2; ++i)
            q[i] = m[i] * row_times(c, p, i, ny);
        dot += lane_dot(p + first, q + first, ny - 2);
    }
    return dot;
}

template <class Faces>
double full_residual(const fine_level& f, const Faces& c, const double* v, double* r)
{
    const index ny = f.ny;
    const float* m = f.mask.data();
    double largest = 0;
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
            if (!(change <= largest)) {
                if (std::isnan(change)) return change;
                largest = change;
            }
        }
    }
    return largest;
}

template <class Faces>
double fine_update(const fine_level& f, const Faces& c, double alpha, const double* p,
                   const double* q, double* v, double* r)
{
    const index ny = f.ny;
    for (std::size_t k = 0; k < f.runs.size(); k += 2)
        for (index i = f.runs[k]; i < f.runs[k + 1]; ++i)
            v[i] += alpha * p[i];
    double l0 = 0, l1 = 0;
    for (index x = 1; x <= f.nx - 2; ++x) {
        const index first = x * ny + 1, last = x * ny + ny - 2;
        for (index i = first; i <= last; ++i)
            r[i] = r[i] - alpha * q[i];
        index i = first;
        for (; i + 1 <= last; i += 2) {
            l0 = std::max(l0, std::abs(r[i]) * c.inv_d(i));
            l1 = std::max(l1, std::abs(r[i + 1]) * c.inv_d(i + 1));
        }
        if (i <= last) l0 = std::max(l0, std::abs(r[i]) * c.inv_d(i));
    }
    return std::max(l0, l1);
}

// ---- Coarse levels' kernels ----

// The neighbours' part of row i times x: sum over j != i of A[i][j] x[j].
struct coarse_view {
    const double* __restrict c;
    const double* __restrict e;
    const double* __restrict n;
    const double* __restrict ne;
    const double* __restrict se;
    const double* __restrict inv_c;
    index ny;
    explicit coarse_view(const coarse_level& l)
        : c(l.c.data()), e(l.e.data()), n(l.n.data()), ne(l.ne.data()), se(l.se.data()),
          inv_c(l.inv_c.data()), ny(l.ny)
    {
    }
    double off_diagonal(const double* x, index i) const
    {
        return ((e[i] * x[i + ny] + e[i - ny] * x[i - ny]) +
                (n[i] * x[i + 1] + n[i - 1] * x[i - 1])) +
               ((ne[i] * x[i + ny + 1] + ne[i - ny - 1] * x[i - ny - 1]) +
                (se[i] * x[i + ny - 1] + se[i - ny + 1] * x[i - ny + 1]));
    }
};

// Gauss-Seidel in four colours (x % 2, y % 2): points of one colour are two apart and do not
// touch through the 9-point stencil, so each colour's pass may run in any order (and so,
// vectorised) with the same bits. Forward takes the colours in one order, backward in the
// reverse, the adjoint of forward.
void gauss_seidel(const coarse_level& l, const double* b, double* x, bool forward)
{
    const coarse_view a(l);
    const index ny = l.ny;
    static constexpr int colours[4][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};
    for (int step = 0; step < 4; ++step) {
        const int* colour = colours[forward ? step : 3 - step];
        for (index px = 2 - colour[0]; px <= l.nx - 2; px += 2) {
            const index first = px * ny + 2 - colour[1], last = px * ny + ny - 2;
            MAROVIN_INDEPENDENT
            for (index i = first; i <= last; i += 2)
                x[i] = a.inv_c[i] * (b[i] - a.off_diagonal(x, i));
        }
    }
}

// coarse = P^T (b - A x): the residual of the level, column by column into a rolling
// buffer of three columns (rows, 3 ny values), restricted as soon as the three columns
// around a coarse column are there.
void restrict_residual(const coarse_level& l, const transfer& t, const double* __restrict b,
                       const double* __restrict x, int nxc, int nyc, double* __restrict coarse,
                       double* __restrict rows)
{
    const coarse_view a(l);
    const index ny = l.ny;
    auto residual_column = [&](index px) {
        double* r = rows + (px % 3) * ny;
        r[0] = r[ny - 1] = 0;
        if (px > l.nx - 2) {
            std::fill(r, r + ny, 0.0);
            return;
        }
        for (index y = 1; y <= ny - 2; ++y) {
            const index i = px * ny + y;
            r[y] = b[i] - (a.c[i] * x[i] + a.off_diagonal(x, i));
        }
    };
    const std::size_t points = static_cast<std::size_t>(nxc) * nyc;
    const float* __restrict w[8];
    for (int j = 0; j < 8; ++j)
        w[j] = t.w.data() + j * points;
    residual_column(1);
    for (index X = 1; X <= nxc - 2; ++X) {
        residual_column(2 * X);
        residual_column(2 * X + 1);
        const double* left = rows + ((2 * X - 1) % 3) * ny;
        const double* middle = rows + ((2 * X) % 3) * ny;
        const double* right = rows + ((2 * X + 1) % 3) * ny;
        for (index Y = 1; Y <= nyc - 2; ++Y) {
            const index k = X * nyc + Y, y = 2 * Y;
            coarse[k] = middle[y] +
                        ((w[0][k] * left[y - 1] + w[1][k] * left[y] + w[2][k] * left[y + 1]) +
                         (w[3][k] * middle[y - 1] + w[4][k] * middle[y + 1]) +
                         (w[5][k] * right[y - 1] + w[6][k] * right[y] + w[7][k] * right[y + 1]));
        }
    }
}

// fine += P coarse, gathered at each fine point from the coarse points around it: a fine
// point on a coarse point takes that point's value, one between two takes from both, one
// amid four from all four.
void prolong_add(const transfer& t, int nxf, int nyf, const double* __restrict coarse, int nyc,
                 double* __restrict fine)
{
    const std::size_t points = t.w.size() / 8;
    const float* __restrict w[8];
    for (int j = 0; j < 8; ++j)
        w[j] = t.w.data() + j * points;
    const index last_y = nyf - 2;
    for (index x = 1; x <= nxf - 2; ++x) {
        double* f = fine + x * nyf;
        const index X = x / 2, k0 = X * nyc;
        if (x % 2 == 0) {
            // y = 2Y on the coarse point; y = 2Y + 1 between (X, Y) and (X, Y + 1).
            for (index Y = 0; 2 * Y + 1 <= last_y; ++Y) {
                const index k = k0 + Y;
                if (Y > 0) f[2 * Y] += coarse[k];
                f[2 * Y + 1] += w[4][k] * coarse[k] + w[3][k + 1] * coarse[k + 1];
            }
            if (last_y % 2 == 0) f[last_y] += coarse[k0 + last_y / 2];
        } else {
            // Between columns X and X + 1: y = 2Y from (X, Y), (X + 1, Y); y = 2Y + 1 from
            // those and (X, Y + 1), (X + 1, Y + 1).
            const index k1 = k0 + nyc;
            for (index Y = 0; 2 * Y + 1 <= last_y; ++Y) {
                const index a = k0 + Y, b = k1 + Y;
                if (Y > 0) f[2 * Y] += w[6][a] * coarse[a] + w[1][b] * coarse[b];
                f[2 * Y + 1] += (w[7][a] * coarse[a] + w[5][a + 1] * coarse[a + 1]) +
                                (w[2][b] * coarse[b] + w[0][b + 1] * coarse[b + 1]);
            }
            if (last_y % 2 == 0) {
                const index a = k0 + last_y / 2, b = k1 + last_y / 2;
                f[last_y] += w[6][a] * coarse[a] + w[1][b] * coarse[b];
            }
        }
    }
}

// coarse = P^T (r - A z) from the finest level, as restrict_residual, with the weights
// computed from the scales and faces (fine_column()).
template <class Faces>
void fine_restrict_residual(const fine_level& f, const Faces& c, const double* __restrict r,
                            const double* __restrict z, const coarse_level& next,
                            double* __restrict coarse, double* __restrict rows)
{
    const index ny = f.ny;
    const float* m = f.mask.data();
    const float* s = f.s.data();
    auto residual_column = [&](index x) {
        double* t = rows + (x % 3) * ny;
        t[0] = t[ny - 1] = 0;
        if (x > f.nx - 2) {
            std::fill(t, t + ny, 0.0);
            return;
        }
        for (index y = 1; y <= ny - 2; ++y) {
            const index i = x * ny + y;
            t[y] = m[i] * (r[i] - row_times(c, z, i, ny));
        }
    };
    const index nyc = next.ny;
    residual_column(1);
    for (index X = 1; X <= next.nx - 2; ++X) {
        residual_column(2 * X);
        residual_column(2 * X + 1);
        const double* left = rows + ((2 * X - 1) % 3) * ny;
        const double* middle = rows + ((2 * X) % 3) * ny;
        const double* right = rows + ((2 * X + 1) % 3) * ny;
        for (index Y = 1; Y <= nyc - 2; ++Y) {
            const index k = X * nyc + Y, y = 2 * Y;
            double phi[3][3];
            fine_column(s, c, 2 * X * ny + y, ny, phi);
            const double sum =
                middle[y] +
                ((phi[0][0] * left[y - 1] + phi[0][1] * left[y] + phi[0][2] * left[y + 1]) +
                 (phi[1][0] * middle[y - 1] + phi[1][2] * middle[y + 1]) +
                 (phi[2][0] * right[y - 1] + phi[2][1] * right[y] + phi[2][2] * right[y + 1]));
            coarse[k] = next.inv_c[k] > 0 ? sum : 0.0;
        }
    }
}

// z += P v onto the finest level, gathered: a cell on a coarse point takes its value; one
// between two coarse points s times the faces towards them times their values; one amid
// four, s times its faces times the values of its four neighbours so interpolated.
template <class Faces>
void fine_prolong_add(const fine_level& f, const Faces& c, const double* __restrict v, int nyc,
                      double* __restrict z)
{
    const index ny = f.ny, last_y = ny - 2;
    const float* s = f.s.data();
    // Interpolated value at a cell between coarse points along y (k: coarse below it) and
    // along x (a, b: coarse points left and right).
    auto along_y = [&](index i, index k) { return s[i] * (c.y(i - 1) * v[k] + c.y(i) * v[k + 1]); };
    auto along_x = [&](index i, index a, index b) {
        return s[i] * (c.x(i - ny) * v[a] + c.x(i) * v[b]);
    };
    for (index x = 1; x <= f.nx - 2; ++x) {
        const index a0 = (x / 2) * nyc, b0 = a0 + nyc, base = x * ny;
        if (x % 2 == 0) {
            for (index Y = 0; 2 * Y + 1 <= last_y; ++Y) {
                const index i = base + 2 * Y;
                if (Y > 0) z[i] += v[a0 + Y];
                z[i + 1] += along_y(i + 1, a0 + Y);
            }
            if (last_y % 2 == 0) z[base + last_y] += v[a0 + last_y / 2];
        } else {
            for (index Y = 0; 2 * Y + 1 <= last_y; ++Y) {
                const index i = base + 2 * Y, a = a0 + Y, b = b0 + Y;
                if (Y > 0) z[i] += along_x(i, a, b);
                const index g = i + 1;
                const double west = along_y(g - ny, a), east = along_y(g + ny, b);
                const double south = along_x(g - 1, a, b), north = along_x(g + 1, a + 1, b + 1);
                z[g] += s[g] * ((c.x(g - ny) * west + c.x(g) * east) +
                                (c.y(g - 1) * south + c.y(g) * north));
            }
            if (last_y % 2 == 0) {
                const index i = base + last_y;
                z[i] += along_x(i, a0 + last_y / 2, b0 + last_y / 2);
            }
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
        restrict_residual(level, h.transfers[l + 1], v.b.data(), v.x.data(), next.nx, next.ny,
                          w.coarse[l + 1].b.data(), w.rows.data());
        coarse_cycle(h, w, l + 1);
        prolong_add(h.transfers[l + 1], level.nx, level.ny, w.coarse[l + 1].x.data(), next.ny,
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
        fine_restrict_residual(f, c, r, z, next, w.coarse[0].b.data(), w.rows.data());
        coarse_cycle(h, w, 0);
        fine_prolong_add(f, c, w.coarse[0].x.data(), next.ny, z);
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
    f.runs.clear();
    for (index x = 1; x + 1 < f.nx; ++x)
        for (index y = 1; y + 1 < f.ny; ++y) {
            const index i = x * f.ny + y;
            if (f.mask[i] == 0) continue;
            if (y == 1 || f.mask[i - 1] == 0) f.runs.push_back(i);
            if (y + 2 == f.ny || f.mask[i + 1] == 0) f.runs.push_back(i + 1);
        }
    f.unit = g.permittivity == nullptr;
    if (!f.unit) {
        const face_coefficients faces_of_grid = faces(g);
        f.cx.assign(faces_of_grid.along_x.begin(), faces_of_grid.along_x.end());
        f.cy.assign(faces_of_grid.along_y.begin(), faces_of_grid.along_y.end());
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
    // The prolongation scales (column() for the 5-point rows).
    f.s.assign(cells, 0.0f);
    {
        const fine_rows rows{f};
        for (int x = 1; x + 1 < f.nx; ++x)
            for (int y = 1; y + 1 < f.ny; ++y) {
                const row9 r = rows(x, y);
                const double d = r.a[1][1];
                if (!(d > 0)) continue;
                double denominator = d;
                if (x % 2 == 1 && y % 2 == 0) denominator = d + (r.a[1][0] + r.a[1][2]);
                if (x % 2 == 0 && y % 2 == 1) denominator = d + (r.a[0][1] + r.a[2][1]);
                f.s[static_cast<std::size_t>(x) * f.ny + y] =
                    x % 2 == 0 && y % 2 == 0 ? 1.0f : static_cast<float>(1 / denominator);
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
        std::size_t coarse_unknowns = 0;
        if (h.coarse.empty()) {
            for (index X = 1; X <= nxc - 2; ++X)
                for (index Y = 1; Y <= nyc - 2; ++Y)
                    coarse_unknowns += f.mask[2 * X * f.ny + 2 * Y] != 0;
            if (coarse_unknowns == 0) break;
            with_faces(f, [&](const auto& faces_of_grid) {
                const index fny = f.ny;
                auto columns = [&](int X, int Y, double phi[3][3]) {
                    fine_column(f.s.data(), faces_of_grid, 2 * X * fny + 2 * Y, fny, phi);
                };
                c = galerkin(fine_rows{f}, columns, nx, ny, nxc, nyc);
            });
        } else {
            const coarse_rows rows{h.coarse.back()};
            coarse_unknowns = make_transfer(rows, nxc, nyc, t);
            if (coarse_unknowns == 0) break;
            auto columns = [&](int X, int Y, double phi[3][3]) {
                stored_column(t, static_cast<index>(X) * nyc + Y, phi);
            };
            c = galerkin(rows, columns, nx, ny, nxc, nyc);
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

void* allocate_big(std::size_t bytes)
{
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    if (bytes < huge_page / 2) return ::operator new(bytes);
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    void* p = std::aligned_alloc(huge_page, rounded);
    if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(p, rounded, MADV_HUGEPAGE); // a hint: without huge pages all still works
#endif
    return p;
}

void release_big(void* p, std::size_t bytes) noexcept
{
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    if (bytes < huge_page / 2)
        ::operator delete(p);
    else
        std::free(p);
}

workspace::workspace(const hierarchy& h)
{
    const std::size_t cells = static_cast<std::size_t>(h.fine.nx) * h.fine.ny;
    std::size_t total = 3 * cells;
    for (const coarse_level& l : h.coarse)
        total += 2 * static_cast<std::size_t>(l.nx) * l.ny;
    memory_.assign(total, 0.0);
    rows.assign(3 * static_cast<std::size_t>(h.fine.ny), 0.0);
    double* next = memory_.data();
    auto take = [&](std::size_t n) {
        const std::span<double> s(next, n);
        next += n;
        return s;
    };
    r = take(cells);
    p = take(cells);
    zq = take(cells);
    for (const coarse_level& l : h.coarse) {
        const std::size_t points = static_cast<std::size_t>(l.nx) * l.ny;
        level v;
        v.x = take(points);
        v.b = take(points);
        coarse.push_back(v);
    }
}

std::unique_ptr<workspace> workspace_pool::take(const hierarchy& h)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (spare_) return std::move(spare_);
    }
    return std::make_unique<workspace>(h);
}

void workspace_pool::give_back(std::unique_ptr<workspace> w)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_) spare_ = std::move(w);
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
