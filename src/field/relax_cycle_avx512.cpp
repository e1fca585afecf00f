// SPDX-License-Identifier: MIT
// The relaxation sweep with eight lanes to an AVX-512 register, for processors that have
// AVX-512 F, VL, BW and DQ and BMI2 (this file alone is compiled for them; relax_cycle.cpp
// chooses it at run time). It computes exactly what the plain sweep computes, bit for bit
// (relax_cycle.cpp gives the plain loop and why a wavefront keeps its order):
//
//     V(x, y) = (((V(x - 1, y) + V(x, y + 1)) + V(x + 1, y)) + V(x, y - 1)) / 4
//
// The wavefront. A block of 8 w columns (w registers of eight lanes; w = 4 for the
// widest) is swept lane L = j + m w in lane m of register j, lane L walking down column
// x0 + L, at row 1 + t - L at step t. Its left neighbour is lane L - 1's value of step
// t - 1, its upper neighbour its own value of step t - 1, its lower neighbour its own old
// value of step t + 1 and its right neighbour lane L + 1's old value of step t + 1 (the
// same row): so register j's left neighbours are register j - 1's last values lane for
// lane, its right neighbours register j + 1's old values of the next step, and only
// register 0 (left) and register w - 1 (right) need their lanes moved by one (valignq),
// with the column left of the block, already swept, and the column right of it, not yet
// swept, filling the lane that comes in. The w registers of a step are independent
// chains, so w of them hide the latency of a cell's three additions and multiply.
//
// Why eight cells at a time. The two-lane form reads and writes every lane's cell by
// itself, because the lanes of a register are a column apart: four instructions a cell,
// which bound it. Here four successive steps of a lane are four successive rows of its
// column, contiguous in memory: every register's four steps are read as eight 256-bit
// loads (one per lane), turned into four registers of one step each (a 8 x 4 transpose:
// four inserts, eight shuffles), computed, turned back and written as eight 256-bit
// stores. The loads of the next four steps are made before the current four are computed,
// because the last step's lower and right neighbours are among them.
//
// Electrodes. A cell that is fixed keeps its old value: the multiply by 0.25 is masked
// (a lane whose mask bit is clear keeps the old value, bitwise), with the mask built from
// the fixed flags of the same four rows of the eight lanes (four bytes a lane; BMI2's
// pext gathers one bit of each byte). A step's lanes that are above or below the interior
// (the wavefront's start and end) are treated as fixed and are not written, so the
// border rows they read are the values the real cells see.
//
// The arithmetic is the plain order in every lane: ((left + lower) + right) + upper, then
// the multiply by 0.25 (exact, so equal to the division by 4); the file is compiled with
// -ffp-contract=off like the rest of the sweep, and there is no multiply-add here to
// contract anyway.
//
// This file must include nothing that defines inline functions with external linkage
// (grids.hpp, the standard library's algorithms): their AVX-512 builds here could be the
// ones the linker keeps for the whole program.
#include "field/relax_avx512.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
// GCC 12's AVX-512 intrinsics start their results from a deliberately undefined register
// (__Y = __Y), which its -Wmaybe-uninitialized then reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace marovin {
namespace {

using vec = __m512d;
constexpr int chunk = 4; // steps read, computed and written at once

constexpr std::ptrdiff_t clamped(std::ptrdiff_t a, std::ptrdiff_t low, std::ptrdiff_t high)
{
    return a < low ? low : a > high ? high : a;
}

// Bits first..end - 1 of the four steps of a chunk (clamped to 0..4).
inline unsigned steps_between(std::ptrdiff_t first, std::ptrdiff_t end)
{
    first = clamped(first, 0, chunk);
    end = clamped(end, 0, chunk);
    return end > first ? ((1u << end) - 1u) & ~((1u << first) - 1u) : 0u;
}

// (a[0], a[1], b[0], b[1], a[4], a[5], b[4], b[5]) and (a[2], a[3], b[2], b[3], a[6], ...)
inline __m512i first_pairs() { return _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0); }
inline __m512i second_pairs() { return _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2); }

// (e, r[0], ..., r[6]) and (r[1], ..., r[7], e)
inline vec shift_in(vec r, double e)
{
    return _mm512_castsi512_pd(
        _mm512_alignr_epi64(_mm512_castpd_si512(r), _mm512_castpd_si512(_mm512_set1_pd(e)), 7));
}
inline vec shift_out(vec r, double e)
{
    return _mm512_castsi512_pd(
        _mm512_alignr_epi64(_mm512_castpd_si512(_mm512_set1_pd(e)), _mm512_castpd_si512(r), 1));
}

struct geometry {
    std::ptrdiff_t height; // cells in a column
    std::ptrdiff_t rows;   // interior rows: height - 2
    int real;              // lanes 0..real - 1 sweep a column each; the others only read
};

// The sweep of one block of 8 * regs lanes.
template <int regs> class block {
  public:
    static constexpr int lanes = 8 * regs;

    // Sweeps columns x0..x0 + g.real - 1, row 1 of column x0 at v0 (its flags at f0). The
    // column x0 + g.real is read (never written) where g.real < lanes; where the block is
    // whole, right_column is row 1 of column x0 + lanes. left_column is row 1 of column
    // x0 - 1, already swept.
    static void sweep(double* v0, const bool* f0, const geometry& g, const double* left_column,
                      const double* right_column)
    {
        const std::ptrdiff_t steps = g.real + g.rows - 1; // lane real - 1 ends at the last row
        const __m512d quarter = _mm512_set1_pd(0.25);
        vec in[regs][chunk], next[regs][chunk], up[regs];
        // Each lane's value of the step before: row 0 of column x0 for lane 0, which starts
        // at step 0; the other lanes' are above their columns and kept, never read.
#pragma GCC unroll 8
        for (int j = 0; j < regs; ++j)
            up[j] = _mm512_setzero_pd();
        up[0] = _mm512_maskz_broadcastsd_pd(1, _mm_load_sd(v0 - 1));

#pragma GCC unroll 8
        for (int j = 0; j < regs; ++j)
            load<true>(v0, g, 0, j, in[j]);
        for (std::ptrdiff_t t0 = 0; t0 < steps; t0 += chunk) {
            const bool calm = inside(g, t0);
            // The next chunk's cells: the last step's lower and right neighbours.
            if (inside(g, t0 + chunk)) {
#pragma GCC unroll 8
                for (int j = 0; j < regs; ++j)
                    load<false>(v0, g, t0 + chunk, j, next[j]);
            } else {
#pragma GCC unroll 8
                for (int j = 0; j < regs; ++j)
                    load<true>(v0, g, t0 + chunk, j, next[j]);
            }
            __mmask8 compute[regs][chunk];
#pragma GCC unroll 8
            for (int j = 0; j < regs; ++j)
                calm ? masks<false>(f0, g, t0, j, compute[j]) : masks<true>(f0, g, t0, j, compute[j]);

#pragma GCC unroll 4
            for (int k = 0; k < chunk; ++k) {
                const std::ptrdiff_t t = t0 + k;
                const vec last_before = up[regs - 1];
                // Row 1 + t of the column on the left, and the row of the last lane of the
                // column on the right (clamped into the column where no lane uses them).
                const double left_value = left_column[clamped(t, -1, g.rows)];
                const double right_value = right_column[clamped(t - (lanes - 1), -1, g.rows)];
                // From the last register to the first, so that up[j - 1] still holds the step
                // before's values when register j reads it.
#pragma GCC unroll 8
                for (int j = regs - 1; j >= 0; --j) {
                    const vec lower = k + 1 < chunk ? in[j][k + 1] : next[j][0];
                    const vec right_old = j + 1 < regs ? (k + 1 < chunk ? in[j + 1][k + 1] : next[j + 1][0])
                                                       : (k + 1 < chunk ? in[0][k + 1] : next[0][0]);
                    const vec right = j + 1 < regs ? right_old : shift_out(right_old, right_value);
                    const vec left = j > 0 ? up[j - 1] : shift_in(last_before, left_value);
                    const vec sum =
                        _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(left, lower), right), up[j]);
                    const vec value = _mm512_mask_mul_pd(in[j][k], compute[j][k], sum, quarter);
                    up[j] = value;
                    in[j][k] = value;
                }
            }

#pragma GCC unroll 8
            for (int j = 0; j < regs; ++j) {
                calm ? store<false>(v0, g, t0, j, in[j]) : store<true>(v0, g, t0, j, in[j]);
#pragma GCC unroll 4
                for (int k = 0; k < chunk; ++k)
                    in[j][k] = next[j][k];
            }
        }
    }

  private:
    // Whether every lane's four rows at steps t0..t0 + 3 are interior rows of a column of
    // its own (the block's steady part).
    static bool inside(const geometry& g, std::ptrdiff_t t0)
    {
        return g.real == lanes && t0 >= lanes - 1 && t0 + chunk <= g.rows;
    }

    // Lane m of register j: lane j + m regs, at row 1 + t0 - L at step t0, which is
    // v0 + L height + (t0 - L).
    static constexpr int lane(int j, int m) { return j + m * regs; }

    // T[k] lane m = lane (j, m)'s cell at step t0 + k. At the start and end (edge) only
    // the rows 0..height - 1 of the lanes' own columns are read (the others are 0); lanes
    // past the one right of the last real one read nothing.
    template <bool edge>
    static void load(const double* v0, const geometry& g, std::ptrdiff_t t0, int j,
                     vec (&T)[chunk])
    {
        __m256d a[8];
#pragma GCC unroll 8
        for (int m = 0; m < 8; ++m) {
            const std::ptrdiff_t L = lane(j, m);
            const double* const at = v0 + L * g.height + (t0 - L);
            if constexpr (edge) {
                const std::ptrdiff_t row = 1 + t0 - L;
                const __mmask8 rows = L > g.real ? 0 : steps_between(-row, g.height - row);
                a[m] = _mm256_maskz_loadu_pd(rows, at);
            } else {
                a[m] = _mm256_loadu_pd(at);
            }
        }
        vec z[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q)
            z[q] = _mm512_insertf64x4(_mm512_castpd256_pd512(a[q]), a[q + 4], 1);
        // (a00 a10 a02 a12 a40 a50 a42 a52), (a01 a11 a03 a13 ...), (a20 a30 ...), (a21 a31 ...)
        const vec u0 = _mm512_unpacklo_pd(z[0], z[1]), u1 = _mm512_unpackhi_pd(z[0], z[1]);
        const vec u2 = _mm512_unpacklo_pd(z[2], z[3]), u3 = _mm512_unpackhi_pd(z[2], z[3]);
        T[0] = _mm512_permutex2var_pd(u0, first_pairs(), u2);
        T[1] = _mm512_permutex2var_pd(u1, first_pairs(), u3);
        T[2] = _mm512_permutex2var_pd(u0, second_pairs(), u2);
        T[3] = _mm512_permutex2var_pd(u1, second_pairs(), u3);
    }

    // The rows of lane (j, m) at steps t0..t0 + 3 that are its column's interior rows,
    // as bits 0..3, none for lanes past the last real one.
    static unsigned interior(const geometry& g, std::ptrdiff_t t0, int j, int m)
    {
        const std::ptrdiff_t L = lane(j, m);
        const std::ptrdiff_t row = 1 + t0 - L;
        return L < g.real ? steps_between(1 - row, g.height - 1 - row) : 0;
    }

    // compute[k] bit m: lane (j, m) computes its cell at step t0 + k (it is free and an
    // interior cell of a real lane); where the bit is clear the cell keeps its value.
    template <bool edge>
    static void masks(const bool* f0, const geometry& g, std::ptrdiff_t t0, int j,
                      __mmask8 (&compute)[chunk])
    {
        constexpr std::uint32_t low_bits = 0x01010101; // the flag of each of four bools
        std::uint32_t keep = 0;                        // nibble m: lane m's steps that keep
        if constexpr (!edge) {
            std::uint32_t flags[8], any = 0;
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) {
                const std::ptrdiff_t L = lane(j, m);
                std::memcpy(&flags[m], f0 + L * g.height + (t0 - L), sizeof flags[m]);
                any |= flags[m];
            }
            if (any == 0) {
#pragma GCC unroll 4
                for (int k = 0; k < chunk; ++k)
                    compute[k] = 0xFF;
                return;
            }
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m)
                keep |= _pext_u32(flags[m], low_bits) << (4 * m);
        } else {
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) {
                const std::ptrdiff_t L = lane(j, m);
                const unsigned live = interior(g, t0, j, m);
                const std::uint32_t flags = static_cast<std::uint32_t>(_mm_cvtsi128_si32(
                    _mm_maskz_loadu_epi8(__mmask16(live), f0 + L * g.height + (t0 - L))));
                keep |= (_pext_u32(flags, low_bits) | (~live & 0xFu)) << (4 * m);
            }
        }
#pragma GCC unroll 4
        for (int k = 0; k < chunk; ++k)
            compute[k] = __mmask8(~_pext_u32(keep, 0x11111111u << k));
    }

    // Writes T (as load reads it) back: at the start and end only the interior rows of
    // the real lanes.
    template <bool edge>
    static void store(double* v0, const geometry& g, std::ptrdiff_t t0, int j, const vec (&T)[chunk])
    {
        const vec u0 = _mm512_permutex2var_pd(T[0], first_pairs(), T[2]);
        const vec u2 = _mm512_permutex2var_pd(T[0], second_pairs(), T[2]);
        const vec u1 = _mm512_permutex2var_pd(T[1], first_pairs(), T[3]);
        const vec u3 = _mm512_permutex2var_pd(T[1], second_pairs(), T[3]);
        // Lanes q and q + 4 in z[q].
        const vec z[4]{_mm512_unpacklo_pd(u0, u1), _mm512_unpackhi_pd(u0, u1),
                       _mm512_unpacklo_pd(u2, u3), _mm512_unpackhi_pd(u2, u3)};
#pragma GCC unroll 8
        for (int m = 0; m < 8; ++m) {
            const __m256d cells =
                m < 4 ? _mm512_castpd512_pd256(z[m]) : _mm512_extractf64x4_pd(z[m - 4], 1);
            const std::ptrdiff_t L = lane(j, m);
            double* const at = v0 + L * g.height + (t0 - L);
            if constexpr (edge) {
                const unsigned live = interior(g, t0, j, m);
                if (live != 0) _mm256_mask_storeu_pd(at, __mmask8(live), cells);
            } else {
                _mm256_storeu_pd(at, cells);
            }
        }
    }
};

} // namespace

void sweep_avx512(double* voltage, const bool* fixed, int width, int height)
{
    const std::ptrdiff_t column = height;
    const geometry whole{column, column - 2, block<4>::lanes};
    auto row_1 = [&](int x) { return std::ptrdiff_t(x) * column + 1; };
    int x = 1;
    for (; x + block<4>::lanes <= width - 1; x += block<4>::lanes)
        block<4>::sweep(voltage + row_1(x), fixed + row_1(x), whole, voltage + row_1(x - 1),
                        voltage + row_1(x + block<4>::lanes));
    // The columns left over: one block of as few registers as hold them, its lanes past
    // the last column only reading (the last of them the border column).
    const int rest = width - 1 - x;
    if (rest <= 0) return;
    const geometry part{column, column - 2, rest};
    double* const v0 = voltage + row_1(x);
    const bool* const f0 = fixed + row_1(x);
    const double* const left = voltage + row_1(x - 1);
    const double* const right = voltage + row_1(x + rest);
    switch ((rest + 7) / 8) {
    case 1:
        block<1>::sweep(v0, f0, part, left, right);
        break;
    case 2:
        block<2>::sweep(v0, f0, part, left, right);
        break;
    case 3:
        block<3>::sweep(v0, f0, part, left, right);
        break;
    default:
        block<4>::sweep(v0, f0, part, left, right);
        break;
    }
}

} // namespace marovin
