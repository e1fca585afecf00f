// SPDX-License-Identifier: MIT
// The run-time kernels: the V-cycle, the conjugate-gradient steps and the residual. Each
// entry point is compiled twice on x86-64, for the baseline instructions and AVX2, with all
// it calls inlined into it, and the loader picks the one the processor runs. Every
// operation is element-wise or summed in explicit lanes, and -ffp-contract=off keeps
// multiplies and adds apart, so both give the same bits. (An AVX-512 form as well took a
// sixth off a V-cycle at 200 x 200 when the V-cycle was single-threaded code; with the
// threads' strips it made this file 124 s of CPU to compile against 71 s, and whole
// --solve runs took the same time without it: 0.14-0.17 s against 0.15-0.20 s at 600 x 600,
// 0.94-0.98 s against 0.96-1.00 s at 2000 x 2000, one thread, the same bits.)
#include "solve/kernels.hpp"

#include "solve/fine_faces.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

// Not under the address or thread sanitizers: the loader calls the clones' resolver before
// the sanitizer's runtime is set up, and the instrumented resolver crashes there.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && defined(__linux__) &&      \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) &&                            \
    !defined(MAROVIN_SOLVE_BASELINE_ONLY)
#define MAROVIN_KERNEL __attribute__((target_clones("avx2", "default"), flatten))
#else
#define MAROVIN_KERNEL
#endif

namespace marovin::solve::detail {
namespace {

void direct_solve(const band_cholesky& ch, const float* b, float* x, std::vector<double>& y)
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
        x[ch.point[i]] = static_cast<float>(y[i]);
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

// The largest |a[y]|, y = 0 .. n - 1 (a not-a-number is passed over), in four lanes: the
// largest of a set is exact in any order, so the lanes only let the loop vectorise.
inline double lane_largest(const double* a, index n)
{
    double m[4] = {0, 0, 0, 0};
    index y = 0;
    for (; y + 4 <= n; y += 4)
        for (int j = 0; j < 4; ++j) {
            const double v = std::abs(a[y + j]);
            m[j] = m[j] < v ? v : m[j];
        }
    for (; y < n; ++y)
        m[0] = std::max(m[0], std::abs(a[y]));
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

// (A v)_i at a free cell of the finest level (in column x), from the differences to its
// neighbours.
template <class Faces>
inline double row_times(const Faces& c, const double* v, index i, index x, index ny)
{
    const double u = v[i];
    return (c.x(i - ny, x - 1) * (u - v[i - ny]) + c.x(i, x) * (u - v[i + ny])) +
           (c.y(i - 1, x) * (u - v[i - 1]) + c.y(i, x) * (u - v[i + 1]));
}

// ---- The finest level ----
//
// The V-cycle works in single precision on every level (see coarse_level): on the grid it
// relaxes a float correction zf against the float right-hand side bf = r * unit, and hands
// z = zf / unit back in double to conjugate gradients, which stay in double throughout.

template <class Faces> struct fine_kernels {
    const fine_level& f;
    const Faces& c;
    index ny;
    fine_kernels(const fine_level& level, const Faces& faces) : f(level), c(faces), ny(level.ny) {}

    // The faces and 1 / d of cell i, which lies in column x.
    float fx(index i, index x) const { return static_cast<float>(c.x(i, x)); }
    float fy(index i, index x) const { return static_cast<float>(c.y(i, x)); }
    float inv_d(index i, index x) const { return static_cast<float>(c.inv_d(i, x)); }

    // Red-black Gauss-Seidel on the cells of one colour ((x + y) % 2) of column x. A cell of
    // the colour reads only cells of the other colour, which this stage does not change, so
    // the column's cells may be computed in any order with the same bits.
    void relax(const float* b, float* e, index x, int colour) const
    {
        const index first = x * ny + 1 + ((colour + x + 1) & 1), last = x * ny + ny - 2;
        MAROVIN_INDEPENDENT
        for (index i = first; i <= last; i += 2) {
            const float s = (fx(i - ny, x - 1) * e[i - ny] + fx(i, x) * e[i + ny]) +
                            (fy(i - 1, x) * e[i - 1] + fy(i, x) * e[i + 1]);
            e[i] = inv_d(i, x) * (b[i] + s);
        }
        if constexpr (Faces::row_exceptions)
            if (c.ends()) relax_ends(b, e, x, first, last);
    }

    // Column faces with exceptions (fine_faces.hpp): the cells of relax() beside the ring
    // again with their own 1 / d; no cell of the colour has read them.
    //
    // Inlined, as the other ends() below, into the entry points like the rest: out of line
    // they were compiled once, for the baseline instructions, and the AVX2 copy of the
    // kernels called them with the upper halves of its vector registers in use, which on
    // this machine's processor costs every such SSE instruction a wait (the solve at
    // 200 x 202 took 0.57 ms an iteration against 0.43 ms inlined, for nearly the same
    // instructions). kernels.cpp takes 5 % longer to compile (docs/performance.md).
    void relax_ends(const float* b, float* e, index x, index first, index last) const
    {
        for (const index i : {x * ny + 1, last}) {
            if (i < first || ((i - first) & 1) != 0) continue;
            const float s = (fx(i - ny, x - 1) * e[i - ny] + fx(i, x) * e[i + ny]) +
                            (fy(i - 1, x) * e[i - 1] + fy(i, x) * e[i + 1]);
            e[i] = static_cast<float>(c.inv_d_exact(i, x)) * (b[i] + s);
        }
    }

    // The red cells of column x from e = 0 (their neighbours all 0), the black ones set to 0.
    void red_from_zero(const float* b, float* e, index x) const
    {
        const index base = x * ny;
        for (index i = base + 1; i <= base + ny - 2; ++i)
            e[i] = 0;
        const index first = base + 1 + ((x + 1) & 1), last = base + ny - 2;
        for (index i = first; i <= last; i += 2)
            e[i] = inv_d(i, x) * b[i];
        if constexpr (Faces::row_exceptions)
            if (c.ends()) red_ends(b, e, base + 1, first, last, x);
    }
    void red_ends(const float* b, float* e, index lo, index first, index last, index x) const
    {
        for (const index i : {lo, last})
            if (i >= first && ((i - first) & 1) == 0)
                e[i] = static_cast<float>(c.inv_d_exact(i, x)) * b[i];
    }

    // t = b - A e at the red cells ((x + y) even) of column x, 0 at fixed ones and on the
    // border. The black cells' residual is left out: the cycle's last half-sweep going down
    // has just solved their equations from red neighbours that have not changed since, so it
    // is rounding, and with permittivities also what the float 1 / d_i leaves (at most 6e-8
    // of the cell's terms). Leaving that out perturbs the preconditioner by as little, far
    // below the factor of ten a conjugate-gradient iteration gains, and halves the residual
    // and the restriction. The black entries of t are neither written nor read.
    void residual(const float* b, const float* e, index x, float* t) const
    {
        t[0] = t[ny - 1] = 0;
        if (x > f.nx - 2) {
            std::fill(t, t + ny, 0.0f);
            return;
        }
        const float* m = f.mask.data();
        MAROVIN_INDEPENDENT
        for (index y = 2 - (x & 1); y <= ny - 2; y += 2) {
            const index i = x * ny + y;
            const float u = e[i];
            const float row = (fx(i - ny, x - 1) * (u - e[i - ny]) + fx(i, x) * (u - e[i + ny])) +
                              (fy(i - 1, x) * (u - e[i - 1]) + fy(i, x) * (u - e[i + 1]));
            t[y] = m[i] * (b[i] - row);
        }
        if constexpr (Faces::row_exceptions)
            if (c.ends()) residual_ends(b, e, x, t);
    }
    // The first and last row again with their own faces along y (column faces with
    // exceptions: the loop read the column's).
    void residual_ends(const float* b, const float* e, index x, float* t) const
    {
        const float* m = f.mask.data();
        for (const index y : {index{1}, ny - 2}) {
            if (((x + y) & 1) != 0) continue;
            const index i = x * ny + y;
            const float u = e[i];
            const float below = static_cast<float>(c.y_exact(i - 1, x));
            const float above = static_cast<float>(c.y_exact(i, x));
            const float row = (fx(i - ny, x - 1) * (u - e[i - ny]) + fx(i, x) * (u - e[i + ny])) +
                              (below * (u - e[i - 1]) + above * (u - e[i + 1]));
            t[y] = m[i] * (b[i] - row);
        }
    }

    // Coarse column X of P^T t from the residual columns 2X - 1, 2X and 2X + 1, of which
    // only the red cells are nonzero: the coarse point itself and its four diagonal
    // neighbours.
    void restrict_column(const float* left, const float* middle, const float* right, index X,
                         const coarse_level& next, float* coarse) const
    {
        const float* s = f.s.data();
        const float* m = f.mask.data();
        const index nyc = next.ny;
        MAROVIN_INDEPENDENT
        for (index Y = 1; Y <= nyc - 2; ++Y) {
            const index k = X * nyc + Y, y = 2 * Y;
            float phi[3][3];
            fine_column<float>(s, c, 2 * X * ny + y, 2 * X, ny, phi);
            const float sum = middle[y] + ((phi[0][0] * left[y - 1] + phi[0][2] * left[y + 1]) +
                                           (phi[2][0] * right[y - 1] + phi[2][2] * right[y + 1]));
            // Zero (of either sign) at points that are no unknown, those on fixed cells, by
            // the mask rather than a branch, so that the loop vectorises.
            coarse[k] = sum * m[2 * X * ny + y];
        }
    }

    // Column x of z += P v, gathered: a cell on a coarse point takes its value; one between
    // two coarse points s times the faces towards them times their values; one amid four, s
    // times its faces times the values of its four neighbours so interpolated.
    void prolong_column(const float* v, index nyc, float* z, index x) const
    {
        const index last_y = ny - 2, a0 = (x / 2) * nyc, b0 = a0 + nyc, base = x * ny;
        const float* s = f.s.data();
        // Cell i of column cx between two coarse points along y (k, k + 1), and of column x
        // between two along x (a, b).
        auto along_y = [&](index i, index cx, index k) {
            return s[i] * (fy(i - 1, cx) * v[k] + fy(i, cx) * v[k + 1]);
        };
        auto along_x = [&](index i, index a, index b) {
            return s[i] * (fx(i - ny, x - 1) * v[a] + fx(i, x) * v[b]);
        };
        // Row y = 0 is the border: the pair loops start at Y = 1 after y = 1 alone.
        if (x % 2 == 0) {
            z[base + 1] += along_y(base + 1, x, a0);
            MAROVIN_INDEPENDENT
            for (index Y = 1; 2 * Y + 1 <= last_y; ++Y) {
                const index i = base + 2 * Y;
                z[i] += v[a0 + Y];
                z[i + 1] += along_y(i + 1, x, a0 + Y);
            }
            if (last_y % 2 == 0) z[base + last_y] += v[a0 + last_y / 2];
            return;
        }
        auto amid = [&](index g, index a, index b) {
            const float west = along_y(g - ny, x - 1, a), east = along_y(g + ny, x + 1, b);
            const float south = along_x(g - 1, a, b), north = along_x(g + 1, a + 1, b + 1);
            return s[g] * ((fx(g - ny, x - 1) * west + fx(g, x) * east) +
                           (fy(g - 1, x) * south + fy(g, x) * north));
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
    const float* __restrict c;
    const float* __restrict e;
    const float* __restrict n;
    const float* __restrict ne;
    const float* __restrict se;
    const float* __restrict inv_c;
    index nx, ny;
    explicit coarse_view(const coarse_level& l)
        : c(l.c.data()), e(l.e.data()), n(l.n.data()), ne(l.ne.data()), se(l.se.data()),
          inv_c(l.inv_c.data()), nx(l.nx), ny(l.ny)
    {
    }
    // sum over j != i of A[i][j] x[j]
    float off_diagonal(const float* x, index i) const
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
    void relax(const float* b, float* x, index px, int colour) const
    {
        if (px < 1 || px > nx - 2 || (px & 1) != colours[colour][0]) return;
        const index first = px * ny + 2 - colours[colour][1], last = px * ny + ny - 2;
        MAROVIN_INDEPENDENT
        for (index i = first; i <= last; i += 2)
            x[i] = inv_c[i] * (b[i] - off_diagonal(x, i));
    }
    // Column px of x = 0, then its points of the first colour from there.
    void first_from_zero(const float* b, float* x, index px) const
    {
        const index base = px * ny;
        for (index i = base + 1; i <= base + ny - 2; ++i)
            x[i] = 0;
        if ((px & 1) != colours[0][0]) return;
        for (index i = base + 2 - colours[0][1]; i <= base + ny - 2; i += 2)
            x[i] = inv_c[i] * b[i];
    }

    void residual(const float* b, const float* x, index px, float* t) const
    {
        t[0] = t[ny - 1] = 0;
        if (px > nx - 2) {
            std::fill(t, t + ny, 0.0f);
            return;
        }
        const index base = px * ny;
        MAROVIN_INDEPENDENT
        for (index y = 1; y <= ny - 2; ++y)
            t[y] = b[base + y] - (c[base + y] * x[base + y] + off_diagonal(x, base + y));
    }
};

// Coarse column X of P^T t with the stored weights, from residual columns 2X - 1 .. 2X + 1.
void restrict_column(const transfer& t, const float* left, const float* middle, const float* right,
                     index X, const coarse_level& next, float* coarse)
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
void prolong_column(const transfer& t, index nyf, const float* coarse, index nyc, float* fine,
                    index x)
{
    const std::size_t points = t.w.size() / 8;
    const float* w[8];
    for (int j = 0; j < 8; ++j)
        w[j] = t.w.data() + j * points;
    const index last_y = nyf - 2, k0 = (x / 2) * nyc;
    float* f = fine + x * nyf;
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

// ---- Passes split among threads ----
//
// A pass runs its stages along the columns with a lag of one column each (stage k works on
// column s - k at step s), and a stage reads the columns next to its own, as the stage
// before it left them. Split among T threads it runs in two parts:
//   strips: thread t takes the columns [b_t, b_t+1) and runs stage k on those that lie k
//           columns or more inside its strip (all of them at the grid's edges), so that
//           everything it reads was written by itself; then, once every thread is done,
//   seams:  around each inner boundary b the columns left out, stage k on [b - k, b + k),
//           in the same order of steps: each reads what the strips and the steps before it
//           wrote, and nothing it reads is written after it.
// Every value is computed from the same values as in the pass on one thread, by the same
// operations, so the bits do not depend on the number of threads. A residual stage feeding
// a restriction keeps its columns in a rolling buffer of three, which belongs to the
// thread: a seam computes again the residual columns on either side that its coarse
// columns need (the same values), and each coarse column is restricted exactly once: by the
// strip holding all three of its fine columns, or else by the seam.

constexpr int max_stages = 5;
// Strips narrower than this are not worth a thread; it keeps the seams (at most seven
// columns either side of a boundary) apart.
constexpr index min_strip_columns = 16;

// The shape of a pass over a level of nx columns: stage k on columns [1, end[k]) of the
// whole level, and (going down) the stage whose columns are restricted to a coarser level
// of coarse_nx columns.
struct pass_shape {
    int stages = 0;
    index end[max_stages] = {};
    int residual = -1;
    index coarse_nx = 0;
};

// The columns one part of a pass covers: stage k on [lo[k], hi[k]), and the coarse columns
// [restrict_lo, restrict_hi) restricted when their last residual column is formed.
struct columns {
    int stages = 0;
    index lo[max_stages] = {}, hi[max_stages] = {};
    index restrict_lo = 0, restrict_hi = 0;

    bool has(int k, index x) const { return lo[k] <= x && x < hi[k]; }
    bool restricts(index X) const { return restrict_lo <= X && X < restrict_hi; }
    // The steps s over which the stages' columns s - k are visited.
    index first_step() const
    {
        index s = std::numeric_limits<index>::max();
        for (int k = 0; k < stages; ++k)
            if (lo[k] < hi[k]) s = std::min(s, lo[k] + k);
        return s;
    }
    index end_step() const
    {
        index s = std::numeric_limits<index>::min();
        for (int k = 0; k < stages; ++k)
            if (lo[k] < hi[k]) s = std::max(s, hi[k] + k);
        return s;
    }
};

constexpr index half_up(index n) { return (n + 1) / 2; }

// The whole pass on one thread.
columns whole(const pass_shape& p)
{
    columns c;
    c.stages = p.stages;
    for (int k = 0; k < p.stages; ++k)
        c.lo[k] = 1, c.hi[k] = p.end[k];
    c.restrict_lo = 1;
    c.restrict_hi = p.coarse_nx - 1;
    return c;
}

// Strip [a, b) of columns 1 .. nx - 2; first and last: at the grid's edges.
columns strip(const pass_shape& p, index a, index b, bool first, bool last)
{
    columns c;
    c.stages = p.stages;
    for (int k = 0; k < p.stages; ++k) {
        c.lo[k] = first ? 1 : a + k;
        c.hi[k] = last ? p.end[k] : std::min(p.end[k], b - k);
    }
    const index r = p.residual;
    c.restrict_lo = first ? 1 : half_up(a + r + 1);
    c.restrict_hi = last ? p.coarse_nx - 1 : half_up(b - r - 1);
    return c;
}

// The seam around the boundary b of two strips.
columns seam(const pass_shape& p, index b)
{
    columns c;
    c.stages = p.stages;
    for (int k = 0; k < p.stages; ++k) {
        // The residual stage also forms the columns its coarse columns take from the strips.
        const index reach = k == p.residual ? k + 2 : k;
        c.lo[k] = b - reach;
        c.hi[k] = std::min(p.end[k], b + reach);
    }
    const index r = p.residual;
    c.restrict_lo = half_up(b - r - 1);
    c.restrict_hi = std::min(half_up(b + r + 1), p.coarse_nx - 1);
    return c;
}

// Runs pass(columns, thread) over a level of nx x ny points: on one thread when the level
// has fewer points than the workspace's threshold, else split into strips and seams among
// as many of the team's threads as leave each strip min_strip_columns wide. `thread` names
// the thread running the part (its own residual rows and largest values).
template <class Pass>
void split(workspace& w, const pass_shape& shape, index nx, index ny, Pass&& pass)
{
    const index points = nx * ny;
    int threads = w.crew.size();
    if (threads > 1 && static_cast<std::size_t>(points) >= w.threaded_points)
        threads = static_cast<int>(
            std::min<index>(threads, std::max<index>(1, (nx - 2) / min_strip_columns)));
    else
        threads = 1;
    if (threads == 1) {
        pass(whole(shape), 0);
        return;
    }
    // As many strips as threads; whichever thread is running takes the next one (a thread
    // the system has not run yet leaves its strip to the others), and the seams after them.
    auto bound = [&](int k) { return 1 + (nx - 2) * k / threads; };
    w.crew.run(threads, [&](int k, int thread) {
        pass(strip(shape, bound(k), bound(k + 1), k == 0, k == threads - 1), thread);
    });
    if (shape.stages > 1) // a single stage leaves no seam
        w.crew.run(threads - 1,
                   [&](int k, int thread) { pass(seam(shape, bound(k + 1)), thread); });
}

// The position in fine_level::runs of the first run at or after cell i.
std::size_t first_run(const std::vector<index>& runs, index i)
{
    std::size_t k = static_cast<std::size_t>(std::lower_bound(runs.begin(), runs.end(), i) -
                                             runs.begin());
    return k + (k & 1); // runs lie within columns: an odd k would be a run's end
}

// The largest of the threads' own largest values.
double largest_of(const workspace& w)
{
    double m = 0;
    for (const workspace::own& t : w.threads)
        m = std::max(m, t.largest);
    return m;
}

// The columns' sums 1 .. nx - 2 added in the order of the columns.
double sum_of_columns(const workspace& w, index nx)
{
    double sum = 0;
    for (index x = 1; x <= nx - 2; ++x)
        sum += w.column_sums[static_cast<std::size_t>(x)];
    return sum;
}

// ---- The cycle ----

// Residual columns go through a rolling buffer of three; coarse column X is restricted as
// soon as fine columns 2X - 1 .. 2X + 1 are in it.
template <class T> T* residual_row(std::vector<T>& rows, index x, index ny)
{
    return rows.data() + (x % 3) * ny;
}

// Down on coarse level l: x = 0 and the four colours forward, then (unless it is the
// coarsest) the residual and its restriction to level l + 1.
void coarse_down(const hierarchy& h, workspace& w, std::size_t l)
{
    const coarse_level& level = h.coarse[l];
    workspace::level& v = w.coarse[l];
    const bool last = l + 1 == h.coarse.size();
    const coarse_view a(level);
    const index nx = level.nx, ny = level.ny;
    float* x = v.x.data();
    const float* b = v.b.data();
    const pass_shape shape{5, {nx - 1, nx - 1, nx - 1, nx - 1, last ? 1 : nx}, 4,
                           last ? 0 : h.coarse[l + 1].nx};
    split(w, shape, nx, ny, [&](const columns& cols, int t) {
        std::vector<float>& rows = w.threads[static_cast<std::size_t>(t)].rows;
        for (index s = cols.first_step(); s < cols.end_step(); ++s) {
            if (cols.has(0, s)) a.first_from_zero(b, x, s);
            for (int k = 1; k < 4; ++k)
                if (cols.has(k, s - k)) a.relax(b, x, s - k, k);
            const index pr = s - 4;
            if (!cols.has(4, pr)) continue;
            a.residual(b, x, pr, residual_row(rows, pr, ny));
            const index X = (pr - 1) / 2;
            if (pr % 2 == 1 && cols.restricts(X))
                restrict_column(h.transfers[l + 1], residual_row(rows, pr - 2, ny),
                                residual_row(rows, pr - 1, ny), residual_row(rows, pr, ny), X,
                                h.coarse[l + 1], w.coarse[l + 1].b.data());
        }
    });
}

// Up on coarse level l: the correction from level l + 1 (unless it is the coarsest), then
// the four colours backward.
void coarse_up(const hierarchy& h, workspace& w, std::size_t l)
{
    const coarse_level& level = h.coarse[l];
    const bool last = l + 1 == h.coarse.size();
    const coarse_view a(level);
    const index nx = level.nx, ny = level.ny;
    float* x = w.coarse[l].x.data();
    const float* b = w.coarse[l].b.data();
    const pass_shape shape{5, {last ? 1 : nx - 1, nx - 1, nx - 1, nx - 1, nx - 1}};
    split(w, shape, nx, ny, [&](const columns& cols, int) {
        for (index s = cols.first_step(); s < cols.end_step(); ++s) {
            if (cols.has(0, s))
                prolong_column(h.transfers[l + 1], ny, w.coarse[l + 1].x.data(),
                               h.coarse[l + 1].ny, x, s);
            for (int k = 1; k <= 4; ++k)
                if (cols.has(k, s - k)) a.relax(b, x, s - k, 4 - k);
        }
    });
}

// The V-cycle below the finest level, level by level (no recursion, so that it inlines
// whole into each compiled variant of the entry points).
void coarse_cycle(const hierarchy& h, workspace& w)
{
    const std::size_t levels = h.coarse.size();
    const std::size_t smoothed = h.direct ? levels - 1 : levels;
    for (std::size_t l = 0; l < smoothed; ++l)
        coarse_down(h, w, l);
    if (h.direct)
        direct_solve(h.cholesky, w.coarse[levels - 1].b.data(), w.coarse[levels - 1].x.data(),
                     w.solve);
    for (std::size_t l = smoothed; l-- > 0;)
        coarse_up(h, w, l);
}

// Down on the finest level: optionally the conjugate-gradient update (v += alpha p at free
// cells, r -= alpha q), bf = r * unit, then red from zero and black, the residual and its
// restriction.
template <class Faces>
void fine_down(const hierarchy& h, const Faces& c, workspace& w, const double* r,
               const update_step* u, double unit)
{
    float* bf = w.bf.data();
    float* z = w.zf.data();
    const fine_level& f = h.fine;
    const fine_kernels<Faces> k(f, c);
    const index nx = f.nx, ny = f.ny;
    const bool coarse = !h.coarse.empty();
    const pass_shape shape{3, {nx - 1, nx - 1, coarse ? nx : 1}, 2,
                           coarse ? h.coarse[0].nx : 0};
    split(w, shape, nx, ny, [&](const columns& cols, int t) {
        std::vector<float>& rows = w.threads[static_cast<std::size_t>(t)].rows;
        std::size_t run = u ? first_run(f.runs, cols.lo[0] * ny) : 0;
        for (index s = cols.first_step(); s < cols.end_step(); ++s) {
            if (cols.has(0, s)) {
                if (u) {
                    const index end = (s + 1) * ny;
                    for (; run < f.runs.size() && f.runs[run] < end; run += 2)
                        for (index i = f.runs[run]; i < f.runs[run + 1]; ++i)
                            u->v[i] += u->alpha * u->p[i];
                    for (index i = s * ny + 1; i <= s * ny + ny - 2; ++i)
                        u->r[i] = r[i] - u->alpha * u->q[i];
                }
                for (index i = s * ny + 1; i <= s * ny + ny - 2; ++i)
                    bf[i] = static_cast<float>(r[i] * unit);
                k.red_from_zero(bf, z, s);
            }
            if (cols.has(1, s - 1)) k.relax(bf, z, s - 1, 1);
            const index pr = s - 2;
            if (!cols.has(2, pr)) continue;
            k.residual(bf, z, pr, residual_row(rows, pr, ny));
            const index X = (pr - 1) / 2;
            if (pr % 2 == 1 && cols.restricts(X))
                k.restrict_column(residual_row(rows, pr - 2, ny), residual_row(rows, pr - 1, ny),
                                  residual_row(rows, pr, ny), X, h.coarse[0],
                                  w.coarse[0].b.data());
        }
    });
}

// Up on the finest level: the correction from the coarser level, black then red, z = zf /
// unit, and r . z and the largest |z| of the result.
template <class Faces>
preconditioned fine_up(const hierarchy& h, const Faces& c, workspace& w, const double* r, double* z,
                       double unit)
{
    const float* bf = w.bf.data();
    float* zf = w.zf.data();
    const fine_level& f = h.fine;
    const fine_kernels<Faces> k(f, c);
    const index nx = f.nx, ny = f.ny;
    const bool coarse = !h.coarse.empty();
    const double inv_unit = 1 / unit;
    const pass_shape shape{3, {coarse ? nx - 1 : 1, nx - 1, nx - 1}};
    for (workspace::own& t : w.threads)
        t.largest = 0;
    split(w, shape, nx, ny, [&](const columns& cols, int t) {
        double& largest = w.threads[static_cast<std::size_t>(t)].largest;
        for (index s = cols.first_step(); s < cols.end_step(); ++s) {
            if (cols.has(0, s)) k.prolong_column(w.coarse[0].x.data(), h.coarse[0].ny, zf, s);
            if (cols.has(1, s - 1)) k.relax(bf, zf, s - 1, 1);
            const index x = s - 2;
            if (!cols.has(2, x)) continue;
            k.relax(bf, zf, x, 0);
            for (index i = x * ny + 1; i <= x * ny + ny - 2; ++i)
                z[i] = static_cast<double>(zf[i]) * inv_unit;
            w.column_sums[static_cast<std::size_t>(x)] = lane_dot(r + x * ny + 1, z + x * ny + 1, ny - 2);
            largest = std::max(largest, lane_largest(z + x * ny + 1, ny - 2));
        }
    });
    return {sum_of_columns(w, nx), largest_of(w)};
}

template <class Faces>
preconditioned fine_cycle(const hierarchy& h, const Faces& c, workspace& w, const double* r,
                          double* z, const update_step* u, double unit)
{
    fine_down(h, c, w, r, u, unit);
    if (!h.coarse.empty()) coarse_cycle(h, w);
    return fine_up(h, c, w, u ? u->r : r, z, unit);
}

// q = A p again in the first and last row of column x with their own faces (column faces
// with exceptions), inlined as fine_kernels' ends.
template <class Faces>
void direction_ends(const Faces& c, const float* m, const double* p, double* q,
                    index x, index ny)
{
    for (const index i : {x * ny + 1, x * ny + ny - 2})
        q[i] = m[i] * row_times(exact_faces<Faces>{c}, p, i, x, ny);
}

// p = z + beta p (p = z when `first`) and q = A p, column by column; returns p . q.
template <class Faces>
double fine_direction(const fine_level& f, const Faces& c, workspace& w, double beta, bool first,
                      const double* z, double* p, double* q)
{
    const index nx = f.nx, ny = f.ny;
    const float* m = f.mask.data();
    const pass_shape shape{2, {nx - 1, nx - 1}};
    split(w, shape, nx, ny, [&](const columns& cols, int) {
        for (index s = cols.first_step(); s < cols.end_step(); ++s) {
            if (cols.has(0, s)) {
                const index lo = s * ny + 1, hi = s * ny + ny - 2;
                if (first)
                    for (index i = lo; i <= hi; ++i)
                        p[i] = z[i];
                else
                    for (index i = lo; i <= hi; ++i)
                        p[i] = z[i] + beta * p[i];
            }
            const index x = s - 1;
            if (!cols.has(1, x)) continue;
            const index lo = x * ny + 1, hi = x * ny + ny - 2;
            for (index i = lo; i <= hi; ++i)
                q[i] = m[i] * row_times(c, p, i, x, ny);
            if constexpr (Faces::row_exceptions) // the first and last row with their own faces
                if (c.ends()) direction_ends(c, m, p, q, x, ny);
            w.column_sums[static_cast<std::size_t>(x)] = lane_dot(p + lo, q + lo, ny - 2);
        }
    });
    return sum_of_columns(w, nx);
}

// With a source, r = b - A v + s: the source enters only here, so without one the bits
// are those of the plain residual. Each thread keeps the largest change and drift of its
// columns (the largest is exact in any order); a change that is not a number ends its
// columns there, and is the result.
template <bool with_source, class Faces>
double full_residual(const fine_level& f, const Faces& c, workspace& w, const double* v,
                     const double* source, double* r, double* drift)
{
    const index ny = f.ny;
    const float* m = f.mask.data();
    for (workspace::own& t : w.threads)
        t.largest = t.moved = 0;
    const pass_shape shape{1, {f.nx - 1}};
    split(w, shape, f.nx, ny, [&](const columns& cols, int t) {
        workspace::own& mine = w.threads[static_cast<std::size_t>(t)];
        double moved = 0, largest = 0;
        for (index x = cols.lo[0]; x < cols.hi[0]; ++x) {
            for (index y = 1; y <= ny - 2; ++y) {
                const index i = x * ny + y;
                if (m[i] == 0) {
                    r[i] = 0;
                    continue;
                }
                const double w = c.x(i - ny, x - 1), e = c.x(i, x), s = c.y(i - 1, x),
                             n = c.y(i, x);
                const double u = v[i], before = r[i], d = (w + e) + (s + n);
                r[i] = (w * (v[i - ny] - u) + e * (v[i + ny] - u)) +
                       (s * (v[i - 1] - u) + n * (v[i + 1] - u));
                if constexpr (with_source) r[i] += source[i] * f.face_scale;
                moved = std::max(moved, std::abs((r[i] - before) / d));
                const double change = std::abs(r[i] / d);
                if (!(change <= largest)) {
                    if (std::isnan(change)) {
                        mine.largest = change;
                        return;
                    }
                    largest = change;
                }
            }
        }
        mine.largest = std::max(mine.largest, largest); // a not-a-number kept (x < NaN is false)
        mine.moved = std::max(mine.moved, moved);
    });
    double largest = 0, moved = 0;
    for (const workspace::own& t : w.threads) {
        if (std::isnan(t.largest)) return t.largest;
        largest = std::max(largest, t.largest);
        moved = std::max(moved, t.moved);
    }
    if (drift) *drift = moved;
    return largest;
}

} // namespace

MAROVIN_KERNEL preconditioned precondition(const hierarchy& h, workspace& w, const double* r,
                                           double* z, double unit)
{
    return with_faces(h.fine,
                      [&](const auto& c) { return fine_cycle(h, c, w, r, z, nullptr, unit); });
}

double residual_unit(const hierarchy& h, const double* r)
{
    const index cells = static_cast<index>(h.fine.nx) * h.fine.ny;
    const double largest = lane_largest(r, cells);
    if (!(largest > 0) || !std::isfinite(largest)) return 1;
    // 2^-k with largest * 2^-k in [0.5, 1); k kept within +-1000 so that the unit and its
    // inverse are both normal doubles and multiplying by either is exact.
    const int k = std::clamp(std::ilogb(largest) + 1, -1000, 1000);
    return std::ldexp(1.0, -k);
}

MAROVIN_KERNEL double direction(const hierarchy& h, workspace& w, double beta, bool first,
                                const double* z, double* p, double* q)
{
    return with_faces(
        h.fine, [&](const auto& c) { return fine_direction(h.fine, c, w, beta, first, z, p, q); });
}

MAROVIN_KERNEL preconditioned step(const hierarchy& h, workspace& w, const update_step& u,
                                   double* z)
{
    return with_faces(h.fine,
                      [&](const auto& c) { return fine_cycle(h, c, w, u.r, z, &u, u.unit); });
}

MAROVIN_KERNEL double residual(const hierarchy& h, workspace& w, const double* v,
                               const double* source, double* r, double* drift)
{
    return with_faces(h.fine, [&](const auto& faces) {
        const exact_faces<std::decay_t<decltype(faces)>> c{faces};
        return source ? full_residual<true>(h.fine, c, w, v, source, r, drift)
                      : full_residual<false>(h.fine, c, w, v, source, r, drift);
    });
}

} // namespace marovin::solve::detail
