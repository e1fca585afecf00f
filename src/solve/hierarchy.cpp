// SPDX-License-Identifier: MIT
// The multigrid hierarchy's set-up: operator-dependent prolongation, Galerkin coarse
// operators, a banded Cholesky factor at the bottom (the V-cycle is in kernels.cpp).
#include "solve/hierarchy.hpp"

#include "solve/fine_faces.hpp"
#include "solve/stencil.hpp"
#include "solve/team.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace marovin::solve::detail {
namespace {

// Coarsening stops at the first level whose exact solve costs at most this many
// multiply-adds to factor (unknowns x band^2); a coarsest level that is reached because
// the next would have no unknown is factored when it costs at most `largest_direct`.
constexpr double direct_budget = 2e5;
constexpr double largest_direct = 2e8;

// ---- Passes over columns, on the set-up's threads ----
//
// Every value the set-up forms at a point is made from the same values by the same
// operations whichever piece of columns holds the point, and what is gathered over the
// pieces (counts, the runs of free cells, the smallest and largest face) is gathered in the
// order of the pieces or exactly in any order: the hierarchy has the same bits for any
// number of threads and any cut. A level's passes are cut in pieces when it has at least
// `from_points` points; a few pieces a thread, so that a thread the system has paused holds
// up less of the pass (the team's threads claim them one at a time).
struct columns_split {
    team& crew;
    std::size_t from_points;

    // The pieces a pass over `columns` columns of a level of `points` points is cut in.
    int pieces(index columns, std::size_t points) const
    {
        if (crew.size() < 2 || points < from_points) return 1;
        return static_cast<int>(std::clamp<index>(columns / 16, 1, 4 * crew.size()));
    }
    // Runs part(from, to, k) for the pieces k of columns first .. last - 1, `count` of them
    // (pieces()), and returns when all have; what a piece throws is thrown here (the first
    // piece's first).
    template <class Part> void run(int count, index first, index last, Part&& part)
    {
        const index columns = last - first;
        std::vector<std::exception_ptr> thrown(static_cast<std::size_t>(count));
        crew.run(count, [&](int k, int) {
            try {
                part(first + columns * k / count, first + columns * (k + 1) / count, k);
            } catch (...) {
                thrown[static_cast<std::size_t>(k)] = std::current_exception();
            }
        });
        for (const std::exception_ptr& e : thrown)
            if (e) std::rethrow_exception(e);
    }
};

// A level's matrix row at a point: a[dx + 1][dy + 1] = A[i][i + dx ny + dy], all zero at a
// point that holds no unknown (or lies outside the level).
struct row9 {
    double a[3][3] = {};
};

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
        const double w = f.face_x(i - ny), e = f.face_x(i);
        const double s = f.face_y(i - 1), n = f.face_y(i);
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
//
// With `lump` (geometry::lump_towards_fixed), a fine point between K and a coarse point that
// holds no unknown also lumps the couplings of its column on that side into its diagonal.
// On a 9-point level those couplings can lead to unknowns (the diagonal neighbours, where a
// staircase of fixed cells cuts between the coarse point and them); left out, the weights
// of a row whose faces to fixed cells are weak add up to well under 1, constants are not
// interpolated along the boundary, and the coarse levels miss the smooth boundary modes.
// Lumped, the weight is -towards / (the row's sum less towards): about 1 next to weak
// faces, and still small next to an electrode, whose strong faces are in the row's sum.
template <class Rows>
void column(const Rows& rows, int x0, int y0, double phi[3][3], bool lump)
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
        if (lump && !rows.unknown(x0 + 2 * dx, y0 + 2 * dy)) {
            if (dy == 0) denominator += (r.a[1 + dx][0] + r.a[1 + dx][1]) + r.a[1 + dx][2];
            else denominator += (r.a[0][1 + dy] + r.a[1][1 + dy]) + r.a[2][1 + dy];
        }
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

// The weights of the transfer from a level (rows) to the coarser one of nxc x nyc points, in
// the coarse columns from .. to - 1 (t.w sized for all, and zero); returns the number of
// coarse unknowns among them. `lump` as column()'s.
template <class Rows>
std::size_t make_transfer(const Rows& rows, int nxc, int nyc, transfer& t, bool lump, int from,
                          int to)
{
    std::size_t unknowns = 0;
    for (int X = from; X < to; ++X) {
        for (int Y = 1; Y <= nyc - 2; ++Y) {
            if (!rows.unknown(2 * X, 2 * Y)) continue;
            ++unknowns;
            double phi[3][3];
            column(rows, 2 * X, 2 * Y, phi, lump);
            const index k = static_cast<index>(X) * nyc + Y;
            for (int j = 0; j < 8; ++j)
                t.w[j * static_cast<std::size_t>(nxc) * nyc + k] =
                    static_cast<float>(phi[weight_dx[j] + 1][weight_dy[j] + 1]);
        }
    }
    return unknowns;
}

// Point j's entries of a coarse operator, formed in double, stored in float.
void store_row(coarse_level& l, index j, double c, double e, double n, double ne, double se)
{
    // A_c is symmetric positive definite in exact arithmetic; rounding cannot make a
    // diagonal entry of a nonzero column vanish, but keep the unknown set exact: the
    // diagonal of an unknown stays a positive float.
    float diagonal = static_cast<float>(c);
    if (!(diagonal > 0))
        diagonal = std::max(static_cast<float>(std::abs(c)), std::numeric_limits<float>::min());
    l.c[j] = diagonal;
    l.e[j] = static_cast<float>(e);
    l.n[j] = static_cast<float>(n);
    l.ne[j] = static_cast<float>(ne);
    l.se[j] = static_cast<float>(se);
    l.inv_c[j] = 1 / diagonal;
}

// The Galerkin operator P^T A P on the coarse level; columns(X, Y, phi) gives the weights
// of coarse point (X, Y) exactly as the cycle uses them.
// A coarse level of nx x ny points, every stencil array sized (and zero).
coarse_level sized_coarse_level(int nx, int ny)
{
    coarse_level c;
    c.nx = nx;
    c.ny = ny;
    const std::size_t points = static_cast<std::size_t>(nx) * ny;
    for (auto* v : {&c.c, &c.e, &c.n, &c.ne, &c.se, &c.inv_c})
        v->resize(points);
    return c;
}

// Formed in the coarse columns from .. to - 1 of c (sized, and zero elsewhere).
template <class Rows, class Columns>
void galerkin(const Rows& rows, const Columns& columns, int nxf, int nyf, coarse_level& c, int from,
              int to)
{
    const int nxc = c.nx, nyc = c.ny;
    auto coarse_unknown = [&](int X, int Y) {
        return X >= 1 && Y >= 1 && X <= nxc - 2 && Y <= nyc - 2 && rows.unknown(2 * X, 2 * Y);
    };
    for (int X = from; X < to; ++X) {
        for (int Y = 1; Y <= nyc - 2; ++Y) {
            if (!coarse_unknown(X, Y)) continue;
            const index j = static_cast<index>(X) * nyc + Y;
            const int x0 = 2 * X, y0 = 2 * Y;
            double phi[3][3];
            columns(X, Y, phi);
            // A phi at fine points (x0 + ox, y0 + oy), ox in -1..2, oy in -2..2: all that the
            // columns of this point and of its neighbours E, N, NE and SE overlap.
            double pad[7][7] = {}; // phi at offsets -3 .. 3, zero outside its support
            for (int ox = -1; ox <= 1; ++ox)
                for (int oy = -1; oy <= 1; ++oy)
                    pad[ox + 3][oy + 3] = phi[ox + 1][oy + 1];
            double a_phi[4][5] = {};
            for (int ox = -1; ox <= 2; ++ox) {
                if (x0 + ox > nxf - 1) continue;
                for (int oy = -2; oy <= 2; ++oy) {
                    if (y0 + oy > nyf - 1) continue;
                    const row9 r = rows(x0 + ox, y0 + oy);
                    if (!(r.a[1][1] > 0)) continue;
                    double sum = 0;
                    for (int dx = -1; dx <= 1; ++dx)
                        for (int dy = -1; dy <= 1; ++dy)
                            sum += r.a[dx + 1][dy + 1] * pad[ox + dx + 3][oy + dy + 3];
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
            store_row(c, j, entry(0, 0), entry(1, 0), entry(0, 1), entry(1, 1), entry(1, -1));
        }
    }
}

// A row's product with the weights phi[(dx + 1) * 3 + (dy + 1)] of a coarse point at
// offset (-ox, -oy) from the row's point, as galerkin() forms it (the sum over the row's
// nine entries in order, phi taken as zero outside its 3 x 3 support) but over only the
// entries where phi is not: the terms left out are products with 0, each +0 or -0, and a
// sum that starts at +0 is never -0 (x + -x is +0), so adding them changes nothing, and
// this is the same number. The offsets are constants, so the loops unroll.
template <int ox, int oy> inline double support_product(const row9& r, const double* phi)
{
    constexpr int dx0 = std::max(-1, -1 - ox), dx1 = std::min(1, 1 - ox);
    constexpr int dy0 = std::max(-1, -1 - oy), dy1 = std::min(1, 1 - oy);
    double sum = 0;
    for (int dx = dx0; dx <= dx1; ++dx)
        for (int dy = dy0; dy <= dy1; ++dy)
            sum += r.a[dx + 1][dy + 1] * phi[(ox + dx + 1) * 3 + (oy + dy + 1)];
    return sum;
}

// Entry (J, K) of the coarse operator, K = J + (kx, ky): phi_K . (A phi_J), where
// a_phi(ox, oy) is (A phi_J) at the fine offset (ox, oy) from J's fine point (ox in -1 .. 2,
// oy in -2 .. 2), and phi_k holds K's weights. The sum over the offsets both reach, in one
// fixed order for both products that use it.
template <class Product>
inline double coarse_entry(index kx, index ky, const double* phi_k, const Product& a_phi)
{
    double sum = 0;
    for (index ox = std::max<index>(-1, 2 * kx - 1); ox <= std::min<index>(2, 2 * kx + 1); ++ox)
        for (index oy = std::max<index>(-2, 2 * ky - 1); oy <= std::min<index>(2, 2 * ky + 1);
             ++oy)
            sum += phi_k[(ox - 2 * kx + 1) * 3 + (oy - 2 * ky + 1)] * a_phi(ox, oy);
    return sum;
}

// The Galerkin operator of a coarse level's 9-point rows (`finer`) on the next level (out,
// sized, and zero elsewhere), with the weights t, in the coarse columns from .. to - 1:
// galerkin()'s operations in galerkin()'s order (the same bits; galerkin_plainly() forms
// it so for the tests), but with each fine row and each coarse point's weights read once
// into columns kept while they are needed, instead of once for every coarse point whose
// product takes them (a fine row about five times, weights five times): the products of
// the coarse levels took half the set-up's instructions.
void coarse_galerkin(const coarse_level& finer, const transfer& t, coarse_level& out, index from,
                     index to)
{
    const coarse_rows rows{finer};
    const index nxf = finer.nx, nyf = finer.ny, nxc = out.nx, nyc = out.ny;
    auto unknown = [&](index X, index Y) {
        return X >= 1 && Y >= 1 && X <= nxc - 2 && Y <= nyc - 2 &&
               rows.unknown(static_cast<int>(2 * X), static_cast<int>(2 * Y));
    };
    // The rows of fine columns x0 - 1 .. x0 + 2 (zero past the level's last column).
    std::vector<row9> columns[4];
    for (std::vector<row9>& c : columns)
        c.resize(static_cast<std::size_t>(nyf));
    auto fill_rows = [&](index x, std::vector<row9>& c) {
        for (index y = 0; y < nyf; ++y)
            c[static_cast<std::size_t>(y)] =
                x <= nxf - 1 ? rows(static_cast<int>(x), static_cast<int>(y)) : row9{};
    };
    // The weights of coarse column X: 9 per coarse point, 0 for non-unknowns.
    std::vector<double> here(static_cast<std::size_t>(nyc) * 9), right(here.size());
    auto fill_weights = [&](index X, std::vector<double>& w) {
        std::fill(w.begin(), w.end(), 0.0);
        for (index Y = 1; Y <= nyc - 2; ++Y)
            if (unknown(X, Y))
                stored_column(t, X * nyc + Y, reinterpret_cast<double(*)[3]>(w.data() + 9 * Y));
    };
    for (index k = 0; k < 2; ++k)
        fill_rows(2 * from - 1 + k, columns[k]);
    fill_weights(from, here);
    for (index X = from; X < to; ++X) {
        const index x0 = 2 * X;
        fill_rows(x0 + 1, columns[2]);
        fill_rows(x0 + 2, columns[3]);
        fill_weights(X + 1, right);
        for (index Y = 1; Y <= nyc - 2; ++Y) {
            if (!unknown(X, Y)) continue;
            const index j = X * nyc + Y, y0 = 2 * Y;
            const double* phi = here.data() + 9 * Y; // phi[(ox + 1) * 3 + (oy + 1)]
            // A phi at (x0 + ox, y0 + oy), ox in -1 .. 2, oy in -2 .. 2 (support_product()).
            double a_phi[4][5] = {};
            auto at = [&]<int ox, int oy>() {
                if (x0 + ox > nxf - 1 || y0 + oy > nyf - 1) return;
                const row9& r = columns[ox + 1][static_cast<std::size_t>(y0 + oy)];
                if (!(r.a[1][1] > 0)) return;
                a_phi[ox + 1][oy + 2] = support_product<ox, oy>(r, phi);
            };
            [&]<int... k>(std::integer_sequence<int, k...>) {
                (at.template operator()<k / 5 - 1, k % 5 - 2>(), ...);
            }(std::make_integer_sequence<int, 20>{});
            // Entry (J, K) = phi_K . A phi_J for K = J + (kx, ky), with K's weights.
            auto entry = [&](index kx, index ky, const double* phi_k) {
                if (!unknown(X + kx, Y + ky)) return 0.0;
                return coarse_entry(kx, ky, phi_k,
                                    [&](index ox, index oy) { return a_phi[ox + 1][oy + 2]; });
            };
            store_row(out, j, entry(0, 0, phi), entry(1, 0, right.data() + 9 * Y),
                      entry(0, 1, here.data() + 9 * (Y + 1)),
                      entry(1, 1, right.data() + 9 * (Y + 1)),
                      entry(1, -1, right.data() + 9 * (Y - 1)));
        }
        std::swap(columns[0], columns[2]);
        std::swap(columns[1], columns[3]);
        std::swap(here, right);
    }
}

// The Galerkin operator of the finest level's 5-point rows, as galerkin() computes it but
// with the weights of each coarse column computed once and the rows' five terms only:
// (A phi)(g) = d_g phi(g) - sum over g's faces of c phi(neighbour), with phi zero at every
// cell that is no unknown (so the faces to them need no mask).
// Formed in the coarse columns from .. to - 1 of out (sized, and zero elsewhere).
template <class Faces>
void fine_galerkin(const fine_level& f, const Faces& c, coarse_level& out, index from, index to)
{
    const index nxc = out.nx, nyc = out.ny;
    const index ny = f.ny, nx = f.nx;
    const float* s = f.s.data();
    const float* m = f.mask.data();
    auto unknown = [&](index X, index Y) {
        return X >= 1 && Y >= 1 && X <= nxc - 2 && Y <= nyc - 2 && m[2 * X * ny + 2 * Y] != 0;
    };
    // The columns (weights) of coarse column X: 9 per coarse point, 0 for non-unknowns.
    std::vector<double> here(static_cast<std::size_t>(nyc) * 9), right(here.size());
    auto fill = [&](index X, std::vector<double>& columns) {
        std::fill(columns.begin(), columns.end(), 0.0);
        for (index Y = 1; Y <= nyc - 2; ++Y)
            if (unknown(X, Y))
                fine_column(s, c, 2 * X * ny + 2 * Y, 2 * X, ny,
                            reinterpret_cast<double(*)[3]>(columns.data() + 9 * Y));
    };
    fill(from, here);
    for (index X = from; X < to; ++X) {
        fill(X + 1, right);
        const index x0 = 2 * X;
        for (index Y = 1; Y <= nyc - 2; ++Y) {
            if (!unknown(X, Y)) continue;
            const index y0 = 2 * Y, j = X * nyc + Y;
            const double* phi = here.data() + 9 * Y; // phi[(ox + 1) * 3 + (oy + 1)]
            // phi at offsets -3 .. 3, zero outside its 3 x 3 support.
            double pad[7][7] = {};
            for (index ox = -1; ox <= 1; ++ox)
                for (index oy = -1; oy <= 1; ++oy)
                    pad[ox + 3][oy + 3] = phi[(ox + 1) * 3 + (oy + 1)];
            double ap[5][5] = {}; // (A phi)(x0 + ox, y0 + oy) at [ox + 2][oy + 2]
            for (index ox = -1; ox <= 2; ++ox) {
                if (x0 + ox > nx - 1) continue;
                for (index oy = -2; oy <= 2; ++oy) {
                    if (std::abs(ox) + std::abs(oy) > 3 || y0 + oy > ny - 1) continue; // corners
                    const index gx = x0 + ox, gy = y0 + oy, g = gx * ny + gy;
                    // Exactly the faces along y (the first and last row's), which enter the
                    // diagonal; along x, the face in the first or last row joins two fixed
                    // cells, where phi is 0.
                    const double w = c.x(g - ny, gx - 1), e = c.x(g, gx),
                                 s_ = exact_y(c, g - 1, gx, gy - 1), n = exact_y(c, g, gx, gy);
                    const double* column = pad[ox + 3];
                    ap[ox + 2][oy + 2] = ((w + e) + (s_ + n)) * column[oy + 3] -
                                         ((w * pad[ox + 2][oy + 3] + e * pad[ox + 4][oy + 3]) +
                                          (s_ * column[oy + 2] + n * column[oy + 4]));
                }
            }
            // Entry (J, K) for K = J + (kx, ky), with K's weights.
            auto entry = [&](index kx, index ky, const double* phi_k) {
                if (!unknown(X + kx, Y + ky)) return 0.0;
                return coarse_entry(kx, ky, phi_k,
                                    [&](index ox, index oy) { return ap[ox + 2][oy + 2]; });
            };
            store_row(out, j, entry(0, 0, phi), entry(1, 0, right.data() + 9 * Y),
                      entry(0, 1, here.data() + 9 * (Y + 1)),
                      entry(1, 1, right.data() + 9 * (Y + 1)),
                      entry(1, -1, right.data() + 9 * (Y - 1)));
        }
        std::swap(here, right);
    }
}

// ---- The coarsest solve ----

// Numbers the level's unknowns along its shorter side and returns the half bandwidth of its
// matrix in that numbering; once unknowns x band^2 exceeds `budget`, returns a band that
// says so without looking further (the band only grows).
index number_unknowns(const coarse_level& l, band_cholesky& ch,
                      double budget = std::numeric_limits<double>::infinity())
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
    const index ny = l.ny, m = static_cast<index>(ch.point.size());
    for (index k = 0; k < m; ++k) {
        const index p = ch.point[k];
        for (index d : {-ny - 1, -ny, -ny + 1, index{-1}, index{1}, ny - 1, ny, ny + 1}) {
            const index q = number[p + d];
            if (q >= 0) band = std::max(band, std::abs(q - k));
        }
        if (static_cast<double>(m) * static_cast<double>(band) * static_cast<double>(band) > budget)
            break;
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

// True when every face the geometry gives in columns from .. to - 1 is its column's:
// face_x[x * H + y] the same for every y (x + 1 < W), and face_y[x * H + y] the same for every
// y + 1 < H. Faces between two fixed cells count too, so that every face the hierarchy
// reports (fine_level::face_x) is the geometry's. Stops early once `differs` is set (by this
// piece or another: the answer is then no).
bool faces_by_column(const geometry& g, index from, index to, const std::atomic<bool>& differs)
{
    const std::size_t h = static_cast<std::size_t>(g.height);
    for (std::size_t x = static_cast<std::size_t>(from); x < static_cast<std::size_t>(to); ++x) {
        if (differs.load(std::memory_order_relaxed)) return false;
        const double* fx = g.face_x + x * h;
        const double* fy = g.face_y + x * h;
        if (x + 1 < static_cast<std::size_t>(g.width) && std::find_if(fx, fx + h, [&](double c) {
                return c != fx[0];
            }) != fx + h)
            return false;
        if (h > 1 && std::find_if(fy, fy + h - 1, [&](double c) { return c != fy[0]; }) != fy + h - 1)
            return false;
    }
    return true;
}

// Faces by column and row (fine_level::by_rows): the rows of a table in which a face is not
// 0, taken from the first column that has one (for faces along x the columns 0 .. W - 2,
// along y the rows 0 .. H - 2; 0 beyond), and the row whose faces stand for each column's
// (the first row of the pattern; -1 when every face is 0).
struct row_pattern {
    std::vector<double> x, y; // 1 or 0 per row
    index row_x = -1, row_y = -1;
};

row_pattern pattern_of_rows(const geometry& g)
{
    const index w = g.width, h = g.height;
    row_pattern p;
    p.x.assign(static_cast<std::size_t>(h), 0.0);
    p.y.assign(static_cast<std::size_t>(h), 0.0);
    auto take = [&](const double* table, index columns, index rows, std::vector<double>& factor,
                    index& first) {
        for (index x = 0; x < columns && first < 0; ++x) {
            const double* column = table + x * h;
            if (std::find_if(column, column + rows, [](double c) { return c != 0; }) ==
                column + rows)
                continue;
            for (index y = 0; y < rows; ++y)
                factor[static_cast<std::size_t>(y)] = column[y] != 0 ? 1.0 : 0.0;
            first = std::find(factor.begin(), factor.end(), 1.0) - factor.begin();
        }
    };
    take(g.face_x, w - 1, h, p.x, p.row_x);
    take(g.face_y, w, h - 1, p.y, p.row_y);
    return p;
}

// True when every face the geometry gives in columns from .. to - 1 is its column's face in
// the pattern's row times the row's factor, bit for bit (faces between fixed cells too, as
// for faces_by_column()). Stops early once `differs` is set.
bool faces_by_rows(const geometry& g, const row_pattern& p, index from, index to,
                   const std::atomic<bool>& differs)
{
    const index w = g.width, h = g.height;
    // The bits in which two doubles differ, gathered over a column without a branch, so that
    // the loops vectorise (0.4 M fewer instructions than a compare and a way out per face at
    // 200 x 200 with four mirrors).
    auto bits = [](double a) {
        std::uint64_t u;
        std::memcpy(&u, &a, sizeof u);
        return u;
    };
    auto differ = [&](const double* faces, double c, const std::vector<double>& factor,
                      index n) {
        std::uint64_t any = 0;
        for (index y = 0; y < n; ++y)
            any |= bits(faces[y]) ^ bits(c * factor[static_cast<std::size_t>(y)]);
        return any != 0;
    };
    for (index x = from; x < to; ++x) {
        if (differs.load(std::memory_order_relaxed)) return false;
        const double* fx = g.face_x + x * h;
        const double* fy = g.face_y + x * h;
        if (x + 1 < w && differ(fx, p.row_x >= 0 ? fx[p.row_x] : 0.0, p.x, h)) return false;
        if (differ(fy, p.row_y >= 0 ? fy[p.row_y] : 0.0, p.y, h - 1)) return false;
    }
    return true;
}

// The smallest and the largest positive face (exact in any order).
struct face_range {
    double smallest = std::numeric_limits<double>::infinity(), largest = 0;
    void take(double c)
    {
        if (c > 0) smallest = std::min(smallest, c), largest = std::max(largest, c);
    }
    void take(const face_range& r)
    {
        smallest = std::min(smallest, r.smallest);
        largest = std::max(largest, r.largest);
    }
};

// All faces times a power of two that puts the smallest and the largest about as far below
// 1 as above: the solution is the same (every equation is multiplied by it, exactly), and
// the V-cycle's floats then take any overall scale of permittivity and contrasts up to about
// 1e30 between the faces. 1 when no face is positive.
double balancing_scale(const face_range& r)
{
    if (!(r.largest > 0)) return 1;
    return std::ldexp(1.0, -(std::ilogb(r.smallest) + std::ilogb(r.largest)) / 2);
}

// The columns' faces of either column form times the scale of balancing_scale(), which the
// weights alone determine (the smallest and the largest, in any order).
void scale_column_faces(fine_level& f)
{
    face_range range;
    for (const array<double>* faces : {&f.column_x, &f.column_y})
        for (double c : *faces)
            range.take(c);
    f.face_scale = balancing_scale(range);
    for (array<double>* faces : {&f.column_x, &f.column_y})
        for (double& c : *faces)
            c *= f.face_scale;
}

// The finest level. Its arrays are written column by column in pieces (columns_split),
// each piece on the thread that takes it: also the first touch of their pages, which the
// system clears then, side by side on the team's threads.
void build_fine(hierarchy& h, const geometry& g, columns_split& split)
{
    fine_level& f = h.fine;
    f.nx = g.width;
    f.ny = g.height;
    const std::size_t cells = static_cast<std::size_t>(g.width) * g.height;
    const index nx = f.nx, ny = f.ny;
    const index inner = std::max<index>(nx - 2, 0);
    f.mask.resize(cells);
    // The mask, the free cells and their runs (within columns, so a piece's own), gathered
    // in the order of the pieces.
    {
        const int pieces = split.pieces(inner, cells);
        std::vector<std::vector<index>> runs(static_cast<std::size_t>(pieces));
        std::vector<std::size_t> free(static_cast<std::size_t>(pieces));
        split.run(pieces, 1, 1 + inner, [&](index from, index to, int k) {
            std::vector<index>& own = runs[static_cast<std::size_t>(k)];
            std::size_t count = 0;
            for (index x = from; x < to; ++x) {
                float* m = f.mask.data() + x * ny;
                for (index y = 1; y + 1 < ny; ++y)
                    if (!is_fixed(g, static_cast<int>(x), static_cast<int>(y))) {
                        m[y] = 1;
                        ++count;
                    }
                for (index y = 1; y + 1 < ny; ++y) {
                    if (m[y] == 0) continue;
                    if (y == 1 || m[y - 1] == 0) own.push_back(x * ny + y);
                    if (y + 2 == ny || m[y + 1] == 0) own.push_back(x * ny + y + 1);
                }
            }
            free[static_cast<std::size_t>(k)] = count;
        });
        h.unknowns = 0;
        f.runs.clear();
        for (int k = 0; k < pieces; ++k) {
            h.unknowns += free[static_cast<std::size_t>(k)];
            const std::vector<index>& own = runs[static_cast<std::size_t>(k)];
            f.runs.insert(f.runs.end(), own.begin(), own.end());
        }
    }
    f.unit = g.permittivity == nullptr && !given_faces(g);
    f.face_scale = 1;
    f.by_column = g.column_face_x != nullptr;
    if (!f.by_column && g.face_x != nullptr) {
        // Reading a given table through to find its columns alike: on the threads, each
        // piece giving up once another has found a column that is not.
        const int pieces = split.pieces(nx, cells);
        std::atomic<bool> differs{false};
        split.run(pieces, 0, nx, [&](index from, index to, int) {
            if (!faces_by_column(g, from, to, differs)) differs.store(true);
        });
        f.by_column = !differs.load();
    }
    row_pattern rows;
    f.by_rows = false;
    if (!f.by_column && g.face_x != nullptr) {
        // Faces by column but in the first and last rows, found as those by column are.
        rows = pattern_of_rows(g);
        // Only the first and the last row of a column may differ from the others (what the
        // kernels read exactly there, fine_faces.hpp's column_faces).
        const std::size_t last = static_cast<std::size_t>(ny) - 1;
        bool ends_only = true;
        for (std::size_t y = 1; y < last; ++y)
            ends_only = ends_only && (rows.row_x < 0 || rows.x[y] == 1) &&
                        (rows.row_y < 0 || y + 1 == last || rows.y[y] == 1);
        const int pieces = split.pieces(nx, cells);
        std::atomic<bool> differs{false};
        if (ends_only)
            split.run(pieces, 0, nx, [&](index from, index to, int) {
                if (!faces_by_rows(g, rows, from, to, differs)) differs.store(true);
            });
        f.by_rows = ends_only && !differs.load();
    }
    if (f.by_column) {
        // One weight per column (given so, or row 0's of the table: every row's is the
        // same), scaled as the table below would be, and 1 / d as the table would hold it
        // at a free cell of the column: the same numbers, so the same bits, as the tables
        // give.
        const std::size_t columns = static_cast<std::size_t>(f.nx), ny_ = f.ny;
        f.column_x.resize(columns);
        f.column_y.resize(columns);
        f.column_inv_d.resize(columns);
        for (std::size_t x = 0; x < columns; ++x) {
            const bool given = g.column_face_x != nullptr;
            if (x + 1 < columns) f.column_x[x] = given ? g.column_face_x[x] : g.face_x[x * ny_];
            if (ny_ > 1) f.column_y[x] = given ? g.column_face_y[x] : g.face_y[x * ny_];
        }
        scale_column_faces(f);
        for (std::size_t x = 1; x + 1 < columns; ++x)
            f.column_inv_d[x] = static_cast<float>(
                1 / ((f.column_x[x - 1] + f.column_x[x]) + (f.column_y[x] + f.column_y[x])));
    } else if (f.by_rows) {
        // One weight per column (the pattern row's face), the rows' factors 1 or 0, scaled as
        // the table would be: a face times 1 or 0 is the table's face exactly, and the
        // positive ones are the columns' weights, so the scale is the table's too. 1 / d per
        // cell below, as the table's.
        const std::size_t columns = static_cast<std::size_t>(f.nx), ny_ = f.ny;
        f.column_x.assign(columns, 0.0);
        f.column_y.assign(columns, 0.0);
        for (std::size_t x = 0; x < columns; ++x) {
            if (x + 1 < columns && rows.row_x >= 0)
                f.column_x[x] = g.face_x[x * ny_ + static_cast<std::size_t>(rows.row_x)];
            if (rows.row_y >= 0)
                f.column_y[x] = g.face_y[x * ny_ + static_cast<std::size_t>(rows.row_y)];
        }
        scale_column_faces(f);
        // 1 / d of a cell in the middle rows, as by_column; the rows beside the ring have
        // theirs per cell.
        f.column_inv_d.resize(columns);
        for (std::size_t x = 1; x + 1 < columns; ++x)
            f.column_inv_d[x] = static_cast<float>(
                1 / ((f.column_x[x - 1] + f.column_x[x]) + (f.column_y[x] + f.column_y[x])));
        f.row_x.assign(rows.x.begin(), rows.x.end());
        f.row_y.assign(rows.y.begin(), rows.y.end());
        f.inv_d.resize(cells);
    } else if (!f.unit) {
        f.cx.resize(cells);
        f.cy.resize(cells);
        f.inv_d.resize(cells);
        const int pieces = split.pieces(nx, cells);
        std::vector<face_range> ranges(static_cast<std::size_t>(pieces));
        split.run(pieces, 0, nx, [&](index from, index to, int k) {
            face_range& range = ranges[static_cast<std::size_t>(k)];
            if (g.face_x != nullptr) { // the given table, face by face
                for (index x = from; x < to; ++x)
                    for (index y = 0; y < ny; ++y) {
                        const index i = x * ny + y;
                        const int xi = static_cast<int>(x), yi = static_cast<int>(y);
                        if (x + 1 < nx) range.take(f.cx[i] = face_coefficient(g, xi, yi, true));
                        if (y + 1 < ny) range.take(f.cy[i] = face_coefficient(g, xi, yi, false));
                    }
                return;
            }
            // The permittivity rule: face_coefficient(g, x, y, along_x) of every face, its
            // operands (is_fixed() and the permittivities of the two cells) read once a cell
            // instead of asking for each face which rule applies and where its cells lie
            // (a quarter of the set-up with dielectrics was that): the same numbers.
            const double* eps = g.permittivity;
            auto fixed = [&](index cx, index cy) {
                return cx <= 0 || cy <= 0 || cx >= nx - 1 || cy >= ny - 1 ||
                       (g.fixed && g.fixed[cx * ny + cy]);
            };
            for (index x = from; x < to; ++x) {
                bool here = fixed(x, 0);
                for (index y = 0; y < ny; ++y) {
                    const index i = x * ny + y;
                    if (x + 1 < nx)
                        range.take(f.cx[i] =
                                       face_coefficient(here, eps[i], fixed(x + 1, y), eps[i + ny]));
                    if (y + 1 < ny) {
                        const bool up = fixed(x, y + 1);
                        range.take(f.cy[i] = face_coefficient(here, eps[i], up, eps[i + 1]));
                        here = up;
                    }
                }
            }
        });
        face_range range;
        for (const face_range& r : ranges)
            range.take(r);
        f.face_scale = balancing_scale(range);
        if (f.face_scale != 1)
            split.run(pieces, 0, nx, [&](index from, index to, int) {
                for (array<double>* faces : {&f.cx, &f.cy})
                    for (double* c = faces->data() + from * ny; c != faces->data() + to * ny; ++c)
                        *c *= f.face_scale;
            });
    }
    // The prolongation scales: column()'s denominators for the 5-point rows, in which a free
    // cell's couplings are its faces to free neighbours and its diagonal the sum of all four;
    // and with the table of faces 1 / (that sum), the smoother's.
    f.s.resize(cells);
    with_faces(f, [&](const auto& faces) {
        const exact_faces<std::decay_t<decltype(faces)>> c{faces};
        const float* m = f.mask.data();
        float* inv_d = f.inv_d.empty() ? nullptr : f.inv_d.data();
        split.run(split.pieces(inner, cells), 1, 1 + inner, [&](index from, index to, int) {
            for (index x = from; x < to; ++x)
                for (index y = 1; y + 1 < ny; ++y) {
                    const index i = x * ny + y;
                    if (m[i] == 0) continue;
                    const double d =
                        (c.x(i - ny, x - 1) + c.x(i, x)) + (c.y(i - 1, x) + c.y(i, x));
                    if (inv_d) inv_d[i] = static_cast<float>(1 / d);
                    double denominator = d;
                    if (x % 2 == 1 && y % 2 == 0)
                        denominator = d - (c.y(i - 1, x) * m[i - 1] + c.y(i, x) * m[i + 1]);
                    if (x % 2 == 0 && y % 2 == 1)
                        denominator = d - (c.x(i - ny, x - 1) * m[i - ny] + c.x(i, x) * m[i + ny]);
                    f.s[i] = x % 2 == 0 && y % 2 == 0 ? 1.0f : static_cast<float>(1 / denominator);
                }
        });
    });
}

} // namespace

void build(hierarchy& h, const geometry& g, int threads, std::size_t threaded_points)
{
    // No threads when no level is large enough to be cut (the grid is the largest), and no
    // more than the grid has pieces of 16 columns for.
    team crew;
    const std::size_t cells = static_cast<std::size_t>(std::max(g.width, 0)) *
                              static_cast<std::size_t>(std::max(g.height, 0));
    const int strips = static_cast<int>(std::clamp((g.width - 2) / 16, 1, 65535));
    if (cells >= threaded_points) crew.resize(std::min(threads, strips));
    columns_split split{crew, threaded_points};
    build_fine(h, g, split);
    const fine_level& f = h.fine;
    h.coarse.clear();
    h.transfers.clear();
    h.direct = false;
    if (h.unknowns == 0) return;

    // Coarsen while the coarser level has unknowns and the exact solve is still too dear.
    int nx = f.nx, ny = f.ny;
    for (;;) {
        const int nxc = nx / 2 + 1, nyc = ny / 2 + 1;
        if (nxc < 3 || nyc < 3) break;
        // The products are cut by the size of the finer level, which they read.
        const std::size_t points = static_cast<std::size_t>(nx) * ny;
        const int pieces = split.pieces(nxc - 2, points);
        transfer t;
        coarse_level c;
        std::size_t coarse_unknowns = 0;
        if (h.coarse.empty()) {
            for (index X = 1; X <= nxc - 2; ++X)
                for (index Y = 1; Y <= nyc - 2; ++Y)
                    coarse_unknowns += f.mask[2 * X * f.ny + 2 * Y] != 0;
            if (coarse_unknowns == 0) break;
            c = sized_coarse_level(nxc, nyc);
            with_faces(f, [&](const auto& faces_of_grid) {
                split.run(pieces, 1, nxc - 1, [&](index from, index to, int) {
                    fine_galerkin(f, faces_of_grid, c, from, to);
                });
            });
        } else {
            const coarse_rows rows{h.coarse.back()};
            t.w.resize(static_cast<std::size_t>(nxc) * nyc * 8);
            std::vector<std::size_t> found(static_cast<std::size_t>(pieces));
            split.run(pieces, 1, nxc - 1, [&](index from, index to, int k) {
                found[static_cast<std::size_t>(k)] =
                    make_transfer(rows, nxc, nyc, t, g.lump_towards_fixed, static_cast<int>(from),
                                  static_cast<int>(to));
            });
            for (const std::size_t n : found)
                coarse_unknowns += n;
            if (coarse_unknowns == 0) break;
            c = sized_coarse_level(nxc, nyc);
            split.run(pieces, 1, nxc - 1, [&](index from, index to, int) {
                coarse_galerkin(h.coarse.back(), t, c, from, to);
            });
        }
        h.transfers.push_back(std::move(t));
        h.coarse.push_back(std::move(c));
        nx = nxc;
        ny = nyc;
        // unknowns x band^2 >= unknowns: a level with more unknowns than the budget is not
        // worth numbering.
        if (static_cast<double>(coarse_unknowns) > direct_budget) continue;
        const double band =
            static_cast<double>(number_unknowns(h.coarse.back(), h.cholesky, direct_budget));
        if (static_cast<double>(coarse_unknowns) * band * band <= direct_budget) {
            h.direct = true;
            break;
        }
    }
    if (!h.coarse.empty()) {
        if (!h.direct) {
            // The coarsest level, which the loop may have left unnumbered (too many unknowns)
            // or numbered only as far as the budget.
            number_unknowns(h.coarse.back(), h.cholesky);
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

coarse_level galerkin_plainly(const hierarchy& h, std::size_t l)
{
    const coarse_level& finer = h.coarse.at(l - 1);
    const transfer& t = h.transfers.at(l);
    coarse_level c = sized_coarse_level(h.coarse[l].nx, h.coarse[l].ny);
    const int nyc = c.ny;
    auto columns = [&](int X, int Y, double phi[3][3]) {
        stored_column(t, static_cast<index>(X) * nyc + Y, phi);
    };
    galerkin(coarse_rows{finer}, columns, finer.nx, finer.ny, c, 1, c.nx - 1);
    return c;
}

void sign_pattern(const hierarchy& h, double* r)
{
    const fine_level& f = h.fine;
    const index ny = f.ny;
    with_faces(f, [&](const auto& faces) {
        const exact_faces<std::decay_t<decltype(faces)>> c{faces};
        for (index x = 1; x <= f.nx - 2; ++x) {
            for (index y = 1; y <= ny - 2; ++y) {
                const index i = x * ny + y;
                // A bit of a mixing hash of the cell's number (Wellons' lowbias32): signs
                // without pattern, the same on every run and every machine.
                std::uint32_t k = static_cast<std::uint32_t>(i);
                k ^= k >> 16;
                k *= 0x7feb352du;
                k ^= k >> 15;
                k *= 0x846ca68bu;
                k ^= k >> 16;
                const bool plus = k & 1;
                const double d =
                    f.mask[i] * ((c.x(i - ny, x - 1) + c.x(i, x)) + (c.y(i - 1, x) + c.y(i, x)));
                r[i] = plus ? d : -d;
            }
        }
    });
}

} // namespace marovin::solve::detail
