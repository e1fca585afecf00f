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
    t.w.resize(static_cast<std::size_t>(nxc) * nyc * 8);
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
        v->resize(points);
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

// ---- Kernels ----
//
// Every pass over a level runs column by column (y contiguous, so the compiler vectorises
// each column), and each pass chains its stages with a lag of a column or two: a stage works
// on a column once the stages before it have finished the columns it reads. Each array then
// streams through memory once per pass instead of once per stage, and every value is
// computed from exactly the values the stages would have seen run one after another, so the
// bits are the same. Sums over a column use fixed lanes added in a fixed order, and columns
// are added in order, so no result depends on how a loop was compiled.

// The loop below it carries no dependence that changes a result.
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

// The largest |a[y]| (times scale[y]), y = 0 .. n - 1, in two lanes.
inline double lane_largest(const double* a, index n)
{
    double m0 = 0, m1 = 0;
    index y = 0;
    for (; y + 2 <= n; y += 2) {
        m0 = std::max(m0, std::abs(a[y]));
        m1 = std::max(m1, std::abs(a[y + 1]));
    }
    if (y < n) m0 = std::max(m0, std::abs(a[y]));
    return std::max(m0, m1);
}

// (A v)_i at a free cell of the finest level, from the differences to its neighbours.
template <class Faces> inline double row_times(const Faces& c, const double* v, index i, index ny)
{
    const double u = v[i];
    return (c.x(i - ny) * (u - v[i - ny]) + c.x(i) * (u - v[i + ny])) +
           (c.y(i - 1) * (u - v[i - 1]) + c.y(i) * (u - v[i + 1]));
}

// ---- The finest level ----

template <class Faces> struct fine_kernels {
    const fine_level& f;
    const Faces& c;
    index ny;
    fine_kernels(const fine_level& level, const Faces& faces) : f(level), c(faces), ny(level.ny) {}

    // Red-black Gauss-Seidel on the cells of one colour ((x + y) % 2) of column x. A cell of
    // the colour reads only cells of the other colour, which this stage does not change, so
    // the column's cells may be computed in any order with the same bits.
    void relax(const double* b, double* e, index x, int colour) const
    {
        const index first = x * ny + 1 + ((colour + x + 1) & 1), last = x * ny + ny - 2;
        MAROVIN_INDEPENDENT
        for (index i = first; i <= last; i += 2) {
            const double s = (c.x(i - ny) * e[i - ny] + c.x(i) * e[i + ny]) +
                             (c.y(i - 1) * e[i - 1] + c.y(i) * e[i + 1]);
            e[i] = c.inv_d(i) * (b[i] + s);
        }
    }

    // The red cells of column x from e = 0 (their neighbours all 0), the black ones set to 0.
    void red_from_zero(const double* b, double* e, index x) const
    {
        const index base = x * ny;
        for (index i = base + 1; i <= base + ny - 2; ++i)
            e[i] = 0;
        for (index i = base + 1 + ((x + 1) & 1); i <= base + ny - 2; i += 2)
            e[i] = c.inv_d(i) * b[i];
    }

    // t = b - A e at the free cells of column x, 0 at fixed ones and on the border.
    void residual(const double* b, const double* e, index x, double* t) const
    {
        t[0] = t[ny - 1] = 0;
        if (x > f.nx - 2) {
            std::fill(t, t + ny, 0.0);
            return;
        }
        const float* m = f.mask.data();
        for (index y = 1; y <= ny - 2; ++y) {
            const index i = x * ny + y;
            t[y] = m[i] * (b[i] - row_times(c, e, i, ny));
        }
    }

    // Coarse column X of P^T t from the residual columns 2X - 1, 2X and 2X + 1.
    void restrict_column(const double* left, const double* middle, const double* right, index X,
                         const coarse_level& next, double* coarse) const
    {
        const float* s = f.s.data();
        const index nyc = next.ny;
        MAROVIN_INDEPENDENT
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

    // Column x of z += P v, gathered: a cell on a coarse point takes its value; one between
    // two coarse points s times the faces towards them times their values; one amid four, s
    // times its faces times the values of its four neighbours so interpolated.
    void prolong_column(const double* v, index nyc, double* z, index x) const
    {
        const index last_y = ny - 2, a0 = (x / 2) * nyc, b0 = a0 + nyc, base = x * ny;
        const float* s = f.s.data();
        auto along_y = [&](index i, index k) {
            return s[i] * (c.y(i - 1) * v[k] + c.y(i) * v[k + 1]);
        };
        auto along_x = [&](index i, index a, index b) {
            return s[i] * (c.x(i - ny) * v[a] + c.x(i) * v[b]);
        };
        // Row y = 0 is the border: the pair loops start at Y = 1 after y = 1 alone.
        if (x % 2 == 0) {
            z[base + 1] += along_y(base + 1, a0);
            MAROVIN_INDEPENDENT
            for (index Y = 1; 2 * Y + 1 <= last_y; ++Y) {
                const index i = base + 2 * Y;
                z[i] += v[a0 + Y];
                z[i + 1] += along_y(i + 1, a0 + Y);
            }
            if (last_y % 2 == 0) z[base + last_y] += v[a0 + last_y / 2];
            return;
        }
        auto amid = [&](index g, index a, index b) {
            const double west = along_y(g - ny, a), east = along_y(g + ny, b);
            const double south = along_x(g - 1, a, b), north = along_x(g + 1, a + 1, b + 1);
            return s[g] *
                   ((c.x(g - ny) * west + c.x(g) * east) + (c.y(g - 1) * south + c.y(g) * north));
        };
        z[base + 1] += amid(base + 1, a0, b0);
        MAROVIN_INDEPENDENT
        for (index Y = 1; 2 * Y + 1 <= last_y; ++Y) {
            const index i = base + 2 * Y, a = a0 + Y, b = b0 + Y;
            z[i] += along_x(i, a, b);
            z[i + 1] += amid(i + 1, a, b);
        }
        if (last_y % 2 == 0) {
            const index i = base + last_y;
            z[i] += along_x(i, a0 + last_y / 2, b0 + last_y / 2);
        }
    }
};

// ---- Coarse levels ----

struct coarse_view {
    const double* __restrict c;
    const double* __restrict e;
    const double* __restrict n;
    const double* __restrict ne;
    const double* __restrict se;
    const double* __restrict inv_c;
    index nx, ny;
    explicit coarse_view(const coarse_level& l)
        : c(l.c.data()), e(l.e.data()), n(l.n.data()), ne(l.ne.data()), se(l.se.data()),
          inv_c(l.inv_c.data()), nx(l.nx), ny(l.ny)
    {
    }
    // sum over j != i of A[i][j] x[j]
    double off_diagonal(const double* x, index i) const
    {
        return ((e[i] * x[i + ny] + e[i - ny] * x[i - ny]) +
                (n[i] * x[i + 1] + n[i - 1] * x[i - 1])) +
               ((ne[i] * x[i + ny + 1] + ne[i - ny - 1] * x[i - ny - 1]) +
                (se[i] * x[i + ny - 1] + se[i - ny + 1] * x[i - ny + 1]));
    }

    // Gauss-Seidel in four colours (x % 2, y % 2), taken in this order going down and in the
    // reverse going up (the adjoint): points of one colour are two apart and do not touch
    // through the 9-point stencil, so a colour's points may be computed in any order.
    static constexpr int colours[4][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};
    void relax(const double* b, double* x, index px, int colour) const
    {
        if (px < 1 || px > nx - 2 || (px & 1) != colours[colour][0]) return;
        const index first = px * ny + 2 - colours[colour][1], last = px * ny + ny - 2;
        MAROVIN_INDEPENDENT
        for (index i = first; i <= last; i += 2)
            x[i] = inv_c[i] * (b[i] - off_diagonal(x, i));
    }
    // Column px of x = 0, then its points of the first colour from there.
    void first_from_zero(const double* b, double* x, index px) const
    {
        const index base = px * ny;
        for (index i = base + 1; i <= base + ny - 2; ++i)
            x[i] = 0;
        if ((px & 1) != colours[0][0]) return;
        for (index i = base + 2 - colours[0][1]; i <= base + ny - 2; i += 2)
            x[i] = inv_c[i] * b[i];
    }

    void residual(const double* b, const double* x, index px, double* t) const
    {
        t[0] = t[ny - 1] = 0;
        if (px > nx - 2) {
            std::fill(t, t + ny, 0.0);
            return;
        }
        const index base = px * ny;
        MAROVIN_INDEPENDENT
        for (index y = 1; y <= ny - 2; ++y)
            t[y] = b[base + y] - (c[base + y] * x[base + y] + off_diagonal(x, base + y));
    }
};

// Coarse column X of P^T t with the stored weights, from residual columns 2X - 1 .. 2X + 1.
void restrict_column(const transfer& t, const double* left, const double* middle,
                     const double* right, index X, const coarse_level& next, double* coarse)
{
    const index nyc = next.ny;
    const std::size_t points = static_cast<std::size_t>(next.nx) * nyc;
    const float* w[8];
    for (int j = 0; j < 8; ++j)
        w[j] = t.w.data() + j * points;
    for (index Y = 1; Y <= nyc - 2; ++Y) {
        const index k = X * nyc + Y, y = 2 * Y;
        coarse[k] =
            middle[y] + ((w[0][k] * left[y - 1] + w[1][k] * left[y] + w[2][k] * left[y + 1]) +
                         (w[3][k] * middle[y - 1] + w[4][k] * middle[y + 1]) +
                         (w[5][k] * right[y - 1] + w[6][k] * right[y] + w[7][k] * right[y + 1]));
    }
}

// Column x of fine += P coarse with the stored weights, gathered from the coarse points
// around each fine point.
void prolong_column(const transfer& t, index nyf, const double* coarse, index nyc, double* fine,
                    index x)
{
    const std::size_t points = t.w.size() / 8;
    const float* w[8];
    for (int j = 0; j < 8; ++j)
        w[j] = t.w.data() + j * points;
    const index last_y = nyf - 2, k0 = (x / 2) * nyc;
    double* f = fine + x * nyf;
    if (x % 2 == 0) {
        // y = 2Y on the coarse point; y = 2Y + 1 between (X, Y) and (X, Y + 1).
        f[1] += w[4][k0] * coarse[k0] + w[3][k0 + 1] * coarse[k0 + 1];
        MAROVIN_INDEPENDENT
        for (index Y = 1; 2 * Y + 1 <= last_y; ++Y) {
            const index k = k0 + Y;
            f[2 * Y] += coarse[k];
            f[2 * Y + 1] += w[4][k] * coarse[k] + w[3][k + 1] * coarse[k + 1];
        }
        if (last_y % 2 == 0) f[last_y] += coarse[k0 + last_y / 2];
        return;
    }
    // Between columns X and X + 1: y = 2Y from (X, Y), (X + 1, Y); y = 2Y + 1 from those
    // and (X, Y + 1), (X + 1, Y + 1).
    const index k1 = k0 + nyc;
    auto amid = [&](index a, index b) {
        return (w[7][a] * coarse[a] + w[5][a + 1] * coarse[a + 1]) +
               (w[2][b] * coarse[b] + w[0][b + 1] * coarse[b + 1]);
    };
    f[1] += amid(k0, k1);
    MAROVIN_INDEPENDENT
    for (index Y = 1; 2 * Y + 1 <= last_y; ++Y) {
        const index a = k0 + Y, b = k1 + Y;
        f[2 * Y] += w[6][a] * coarse[a] + w[1][b] * coarse[b];
        f[2 * Y + 1] += amid(a, b);
    }
    if (last_y % 2 == 0) {
        const index a = k0 + last_y / 2, b = k1 + last_y / 2;
        f[last_y] += w[6][a] * coarse[a] + w[1][b] * coarse[b];
    }
}

// ---- The cycle ----

// Residual columns go through a rolling buffer of three; coarse column X is restricted as
// soon as fine columns 2X - 1 .. 2X + 1 are in it.
inline double* residual_row(std::vector<double>& rows, index x, index ny)
{
    return rows.data() + (x % 3) * ny;
}

void coarse_cycle(const hierarchy& h, workspace& w, std::size_t l)
{
    const coarse_level& level = h.coarse[l];
    workspace::level& v = w.coarse[l];
    const bool last = l + 1 == h.coarse.size();
    if (last && h.direct) {
        direct_solve(h.cholesky, v.b.data(), v.x.data(), w.solve);
        return;
    }
    const coarse_view a(level);
    const index nx = level.nx, ny = level.ny;
    double* x = v.x.data();
    const double* b = v.b.data();
    // Down: x = 0 and the four colours forward, the residual and its restriction.
    for (index s = 1; s <= nx - 1 + 4; ++s) {
        if (s <= nx - 2) a.first_from_zero(b, x, s);
        for (int k = 1; k < 4; ++k)
            a.relax(b, x, s - k, k);
        if (last) continue;
        const index pr = s - 4;
        if (pr < 1 || pr > nx - 1) continue;
        a.residual(b, x, pr, residual_row(w.rows, pr, ny));
        const index X = (pr - 1) / 2;
        const coarse_level& next = h.coarse[l + 1];
        if (pr % 2 == 1 && X >= 1 && X <= next.nx - 2)
            restrict_column(h.transfers[l + 1], residual_row(w.rows, pr - 2, ny),
                            residual_row(w.rows, pr - 1, ny), residual_row(w.rows, pr, ny), X, next,
                            w.coarse[l + 1].b.data());
    }
    if (!last) coarse_cycle(h, w, l + 1);
    // Up: the correction from the coarser level, then the four colours backward.
    for (index s = 1; s <= nx - 2 + 4; ++s) {
        if (!last && s <= nx - 2)
            prolong_column(h.transfers[l + 1], ny, w.coarse[l + 1].x.data(), h.coarse[l + 1].ny, x,
                           s);
        for (int k = 0; k < 4; ++k)
            a.relax(b, x, s - 1 - k, 3 - k);
    }
}

// Down on the finest level: optionally the conjugate-gradient update (v += alpha p at free
// cells, r -= alpha q, the largest |r_i| / d_i), then red from zero and black, the residual
// and its restriction. Returns the largest change.
template <class Faces>
double fine_down(const hierarchy& h, const Faces& c, workspace& w, const double* r, double* z,
                 const update_step* u)
{
    const fine_level& f = h.fine;
    const fine_kernels<Faces> k(f, c);
    const index nx = f.nx, ny = f.ny;
    const bool coarse = !h.coarse.empty();
    std::size_t run = 0;
    double l0 = 0, l1 = 0;
    for (index s = 1; s <= nx - 1 + 2; ++s) {
        if (s <= nx - 2) {
            if (u) {
                const index end = (s + 1) * ny;
                for (; run < f.runs.size() && f.runs[run] < end; run += 2)
                    for (index i = f.runs[run]; i < f.runs[run + 1]; ++i)
                        u->v[i] += u->alpha * u->p[i];
                const index first = s * ny + 1, last = s * ny + ny - 2;
                for (index i = first; i <= last; ++i)
                    u->r[i] = r[i] - u->alpha * u->q[i];
                index i = first;
                for (; i + 1 <= last; i += 2) {
                    l0 = std::max(l0, std::abs(r[i]) * c.inv_d(i));
                    l1 = std::max(l1, std::abs(r[i + 1]) * c.inv_d(i + 1));
                }
                if (i <= last) l0 = std::max(l0, std::abs(r[i]) * c.inv_d(i));
            }
            k.red_from_zero(r, z, s);
        }
        if (s - 1 >= 1 && s - 1 <= nx - 2) k.relax(r, z, s - 1, 1);
        const index pr = s - 2;
        if (!coarse || pr < 1 || pr > nx - 1) continue;
        k.residual(r, z, pr, residual_row(w.rows, pr, ny));
        const index X = (pr - 1) / 2;
        if (pr % 2 == 1 && X >= 1 && X <= h.coarse[0].nx - 2)
            k.restrict_column(residual_row(w.rows, pr - 2, ny), residual_row(w.rows, pr - 1, ny),
                              residual_row(w.rows, pr, ny), X, h.coarse[0], w.coarse[0].b.data());
    }
    return std::max(l0, l1);
}

// Up on the finest level: the correction from the coarser level, black then red, and r . z
// and the largest |z| of the result.
template <class Faces>
preconditioned fine_up(const hierarchy& h, const Faces& c, workspace& w, const double* r, double* z)
{
    const fine_level& f = h.fine;
    const fine_kernels<Faces> k(f, c);
    const index nx = f.nx, ny = f.ny;
    const bool coarse = !h.coarse.empty();
    preconditioned result{0, 0};
    for (index s = 1; s <= nx - 2 + 2; ++s) {
        if (coarse && s <= nx - 2) k.prolong_column(w.coarse[0].x.data(), h.coarse[0].ny, z, s);
        if (s - 1 >= 1 && s - 1 <= nx - 2) k.relax(r, z, s - 1, 1);
        const index x = s - 2;
        if (x < 1 || x > nx - 2) continue;
        k.relax(r, z, x, 0);
        result.rz += lane_dot(r + x * ny + 1, z + x * ny + 1, ny - 2);
        result.z_largest = std::max(result.z_largest, lane_largest(z + x * ny + 1, ny - 2));
    }
    return result;
}

template <class Faces>
preconditioned fine_cycle(const hierarchy& h, const Faces& c, workspace& w, const double* r,
                          double* z, const update_step* u, double* change)
{
    const double largest_change = fine_down(h, c, w, r, z, u);
    if (change) *change = largest_change;
    if (!h.coarse.empty()) coarse_cycle(h, w, 0);
    return fine_up(h, c, w, u ? u->r : r, z);
}

// p = z + beta p (p = z when `first`) and q = A p, column by column; returns p . q.
template <class Faces>
double fine_direction(const fine_level& f, const Faces& c, double beta, bool first, const double* z,
                      double* p, double* q)
{
    const index nx = f.nx, ny = f.ny;
    const float* m = f.mask.data();
    double dot = 0;
    for (index s = 1; s <= nx - 2 + 1; ++s) {
        if (s <= nx - 2) {
            const index lo = s * ny + 1, hi = s * ny + ny - 2;
            if (first)
                for (index i = lo; i <= hi; ++i)
                    p[i] = z[i];
            else
                for (index i = lo; i <= hi; ++i)
                    p[i] = z[i] + beta * p[i];
        }
        const index x = s - 1;
        if (x < 1) continue;
        const index lo = x * ny + 1, hi = x * ny + ny - 2;
        for (index i = lo; i <= hi; ++i)
            q[i] = m[i] * row_times(c, p, i, ny);
        dot += lane_dot(p + lo, q + lo, ny - 2);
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

} // namespace

void build(hierarchy& h, const geometry& g)
{
    fine_level& f = h.fine;
    f.nx = g.width;
    f.ny = g.height;
    const std::size_t cells = static_cast<std::size_t>(g.width) * g.height;
    f.mask.resize(cells);
    h.unknowns = 0;
    for (int x = 1; x + 1 < g.width; ++x)
        for (int y = 1; y + 1 < g.height; ++y)
            if (!is_fixed(g, x, y)) {
                f.mask[static_cast<std::size_t>(x) * g.height + y] = 1;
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
        f.cx.resize(cells);
        f.cy.resize(cells);
        for (int x = 0; x < g.width; ++x)
            for (int y = 0; y < g.height; ++y) {
                const std::size_t i = static_cast<std::size_t>(x) * g.height + y;
                if (x + 1 < g.width) f.cx[i] = face_coefficient(g, x, y, true);
                if (y + 1 < g.height) f.cy[i] = face_coefficient(g, x, y, false);
            }
        f.inv_d.resize(cells);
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
    f.s.resize(cells);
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
        // unknowns x band^2 >= unknowns: a level with more unknowns than the budget is not
        // worth numbering.
        if (static_cast<double>(coarse_unknowns) > direct_budget) continue;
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
    // calloc: fresh pages from the system come zeroed without being written; reused heap
    // memory it clears.
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    if (bytes >= 2 * huge_page) {
        // A hint for the whole huge pages inside the block.
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t first = (start + huge_page - 1) / huge_page * huge_page;
        const std::uintptr_t last = (start + bytes) / huge_page * huge_page;
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    return p;
}

void release_big(void* p, std::size_t) noexcept { std::free(p); }

workspace::workspace(const hierarchy& h)
{
    const std::size_t cells = static_cast<std::size_t>(h.fine.nx) * h.fine.ny;
    std::size_t total = 3 * cells;
    for (const coarse_level& l : h.coarse)
        total += 2 * static_cast<std::size_t>(l.nx) * l.ny;
    memory_.resize(total);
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

preconditioned precondition(const hierarchy& h, workspace& w, const double* r, double* z)
{
    return with_faces(h.fine,
                      [&](const auto& c) { return fine_cycle(h, c, w, r, z, nullptr, nullptr); });
}

double direction(const hierarchy& h, double beta, bool first, const double* z, double* p, double* q)
{
    return with_faces(
        h.fine, [&](const auto& c) { return fine_direction(h.fine, c, beta, first, z, p, q); });
}

step_result step(const hierarchy& h, workspace& w, const update_step& u, double* z)
{
    return with_faces(h.fine, [&](const auto& c) {
        step_result result;
        const preconditioned pz = fine_cycle(h, c, w, u.r, z, &u, &result.change);
        result.rz = pz.rz;
        result.z_largest = pz.z_largest;
        return result;
    });
}

double residual(const hierarchy& h, const double* v, double* r)
{
    return with_faces(h.fine, [&](const auto& c) { return full_residual(h.fine, c, v, r); });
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
