// SPDX-License-Identifier: MIT
// The relaxation sweep with eight lanes to an AVX-512 register, for processors that have
// AVX-512 F, VL, BW and DQ and BMI2 (this file alone is compiled for them; relax_cycle.cpp
// chooses it at run time). It computes exactly what the plain sweep computes, bit for bit
// (relax_cycle.cpp gives the plain loop and why a wavefront keeps its order):
//
//     V(x, y) = (((V(x - 1, y) + V(x, y + 1)) + V(x + 1, y)) + V(x, y - 1)) / 4
//
// The wavefront. A block of 8 w columns (w registers of eight lanes: w = 2, 16 columns, for
// all blocks but a first one of the columns left over) is swept lane L = j + m w in lane m
// of register j, lane L walking down column x0 + L, at row 1 + t - 2 L at step t: each
// lane two rows behind the lane on its left. Its left neighbour is lane L - 1's new value
// of step t - 2, its upper neighbour its own new value of step t - 1, its lower neighbour
// its own old value of step t + 1 and its right neighbour lane L + 1's old value of step
// t + 2 (the same row). So register j's left neighbours are register j - 1's values lane
// for lane, its right neighbours register j + 1's, and only register 0 (left) and register
// w - 1 (right) need their lanes moved by one (valignq), with the column left of the
// block, already swept, and the column right of it, not yet swept, filling the lane that
// comes in.
//
// Why two rows apart. A cell's left neighbour enters its sum first, so three additions and
// the multiply (16 cycles) separate a lane's value from the one on its right; its upper
// neighbour enters last (8 cycles). With lanes one row apart every step waits 16 cycles
// for the step before; two rows apart, the left neighbour is two steps old and each step
// waits only for the upper one. The price is a longer start and end of each block (30
// steps instead of 15, out of 228 at the window's height).
//
// Why four cells of a lane at a time. The two-lane form reads and writes every lane's
// cell by itself, because the lanes of a register are a column apart: four instructions
// a cell, which bound it. Here four successive steps of a lane are four successive rows
// of its column, contiguous in memory: every register's four steps are read as eight
// 256-bit loads (one a lane), turned into four registers of one step each (an 8 x 4
// transpose: four inserts, eight shuffles), computed, turned back and written as eight
// 256-bit stores. The next chunk's cells are read before the current one's are computed:
// the last steps' lower and right neighbours are among them.
//
// Electrodes. A cell that is fixed keeps its old value: the multiply by 0.25 is masked
// (a lane whose mask bit is clear keeps the old value, bitwise), with the mask built from
// the fixed flags of the same four rows of the eight lanes. At the start and end of a
// block, where some lanes' rows are above or below their column's interior, those cells
// keep their values too and are written back unchanged (see block::sweep).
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
// (__Y = __Y), which its -W(maybe-)uninitialized then reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace marovin {
namespace {

using vec = __m512d;
constexpr int chunk = 4;  // steps read, computed and written at once
constexpr int skew = 2;   // rows each lane runs behind the lane on its left
constexpr int widest = 2; // registers of every block but the first: 16 lanes
// The window's column height: there every lane's cell is the chunk's first cell plus a
// constant (an address mode of its own), where at other heights it is read from a table.
constexpr std::ptrdiff_t window_height = 200;
// Lanes read and write back cells up to 40 rows above and below their own column's (see
// `sweep` below); lower grids, and grids narrower than a whole block, take the two-lane
// form.
constexpr int lowest_height = 64;

constexpr std::ptrdiff_t clamped(std::ptrdiff_t a, std::ptrdiff_t low, std::ptrdiff_t high)
{
    return a < low ? low : a > high ? high : a;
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

    // Sweeps columns x0..x0 + g.real - 1, row 1 of column x0 at v0 (its flags at f0).
    // left_column is row 1 of column x0 - 1, already swept, right_column row 1 of column
    // x0 + lanes where the block is whole. Where it is not, lane g.real reads column
    // x0 + g.real, which must be an interior column, and the lanes after it read the same
    // column (their values are kept and never used).
    //
    // Every lane reads and writes back all four rows of each chunk, including those above
    // and below its column's interior (at the start and end of the block): border cells,
    // or the last rows of the column on its left and the first rows of the column on its
    // right. All of them keep their values. The column on the left's lane reaches those
    // last rows about `height` steps later, after the write-back, and the column on the
    // right's lane wrote those first rows about `height` steps earlier, before the read:
    // so every write-back puts back the value the cell holds. This needs columns of at
    // least lowest_height cells.
    static void sweep(double* v0, const bool* f0, const geometry& g, const double* left_column,
                      const double* right_column)
    {
        place at{v0, f0, left_column, right_column, g, {}};
        for (int L = 0; L < lanes; ++L)
            at.offset[L] = std::ptrdiff_t(L <= g.real ? L : g.real) * g.height - skew * L;
        // Lane real - 1 is at its last row at the step before this one.
        const std::ptrdiff_t steps = skew * (g.real - 1) + g.rows;
        // The lanes' values before step 0: row 0 of column x0 for lane 0, the upper
        // neighbour of its first cell; the other lanes are above their columns there.
        lane_values lane;
#pragma GCC unroll 8
        for (int j = 0; j < regs; ++j) {
            load<0>(at, 0, j, lane.in[j]);
#pragma GCC unroll 4
            for (int k = 0; k < chunk; ++k)
                lane.out[j][k] = _mm512_setzero_pd();
        }
        lane.out[0][chunk - 1] = _mm512_maskz_broadcastsd_pd(1, _mm_load_sd(v0 - 1));
        // A block without electrodes (a whole grid of free cells, or a stretch of one)
        // takes no masks but those of the rows outside the interior: one check of its
        // columns instead of one a chunk.
        const bool electrodes = any_electrodes(f0, g);
        const bool window = g.real == lanes && g.height == window_height;
        std::ptrdiff_t t0 = 0;
        t0 = general_chunks(window, electrodes, at, t0, steps, true, lane);
        if constexpr (regs == widest) { // only whole blocks of the widest have chunks inside
            if (t0 < steps && inside(g, t0)) {
                if (g.height == window_height)
                    t0 = electrodes ? inside_chunks<true, window_height>(at, t0, lane)
                                    : inside_chunks<false, window_height>(at, t0, lane);
                else
                    t0 = electrodes ? inside_chunks<true, 0>(at, t0, lane)
                                    : inside_chunks<false, 0>(at, t0, lane);
            }
        }
        if (t0 < steps) general_chunks(window, electrodes, at, t0, steps, false, lane);
    }

  private:
    // Whether the interior rows of the block's real columns hold an electrode: 64 flags
    // at a time, and the last (overlapping) 64 of each column.
    static bool any_electrodes(const bool* f0, const geometry& g)
    {
        __m512i any = _mm512_setzero_si512();
        for (int L = 0; L < g.real && L < lanes; ++L) {
            const bool* const column = f0 + L * g.height;
            std::ptrdiff_t row = 0;
            for (; row + 64 <= g.rows; row += 64)
                any = _mm512_or_si512(any, _mm512_loadu_si512(column + row));
            any = _mm512_or_si512(any, _mm512_loadu_si512(column + g.rows - 64));
        }
        return _mm512_test_epi8_mask(any, any) != 0;
    }

    struct place {
        double* v0;
        const bool* f0;
        const double* left_column;
        const double* right_column;
        const geometry& g;
        // Lane L's cell at step t is v0 + offset[L] + t.
        std::ptrdiff_t offset[lanes];
    };
    struct lane_values {
        vec in[regs][chunk];  // the cells of the chunk's steps: old values, then new ones
        vec out[regs][chunk]; // the previous chunk's new values
    };

    // Whether every lane's four rows at steps t0..t0 + 3 are interior rows of a column of
    // its own: no cell needs keeping but the electrodes.
    static bool inside(const geometry& g, std::ptrdiff_t t0)
    {
        return g.real == lanes && t0 >= skew * (lanes - 1) && t0 + chunk <= g.rows;
    }

    // Lane m of register j is lane j + m regs.
    static constexpr int lane_of(int j, int m) { return j + m * regs; }
    // Where lane (j, m)'s cell at step t is: v0 + offset + t. A constant at the window's
    // height in a whole block.
    template <std::ptrdiff_t height>
    [[gnu::always_inline]] static std::ptrdiff_t offset(const place& at, int j, int m)
    {
        if constexpr (height != 0)
            return std::ptrdiff_t(lane_of(j, m)) * (height - skew);
        else
            return at.offset[lane_of(j, m)];
    }

    // Steps t0..t0 + 3 of every lane.
    template <bool whole_inside, bool electrodes, std::ptrdiff_t height>
    [[gnu::always_inline]] static void chunk_steps(const place& at, std::ptrdiff_t t0,
                                                   lane_values& lane)
    {
        const geometry& g = at.g;
        const __m512d quarter = _mm512_set1_pd(0.25);
        __mmask8 compute[regs][chunk];
#pragma GCC unroll 8
        for (int j = 0; j < regs; ++j)
            masks<whole_inside, electrodes, height>(at, t0, j, compute[j]);
        // The next chunk's cells: the lower and right neighbours of the last steps.
        vec next[regs][chunk];
#pragma GCC unroll 8
        for (int j = 0; j < regs; ++j)
            load<height>(at, t0 + chunk, j, next[j]);
        // Register j's values at step k (k from -chunk to 2 chunk - 1): this chunk's,
        // the one before's new ones or the next one's old ones.
        auto at_step = [&](int j, int k) -> const vec& {
            return k < 0 ? lane.out[j][k + chunk] : k < chunk ? lane.in[j][k] : next[j][k - chunk];
        };
#pragma GCC unroll 4
        for (int k = 0; k < chunk; ++k) {
            const std::ptrdiff_t t = t0 + k;
            // Row 1 + t of the column on the left, and the row of the last lane of the
            // column on the right (clamped into the column where no lane uses them).
            const double left_value =
                at.left_column[whole_inside ? t : clamped(t, -1, g.rows)];
            const double right_value = at.right_column[whole_inside
                                                           ? t - skew * (lanes - 1)
                                                           : clamped(t - skew * (lanes - 1), -1, g.rows)];
#pragma GCC unroll 8
            for (int j = 0; j < regs; ++j) {
                // Left: the lane on the left's new value `skew` steps before; right: the lane
                // on the right's old value `skew` steps on; lower: this lane's old value a
                // step on; upper: its new value a step before.
                const vec left_lanes = at_step(j > 0 ? j - 1 : regs - 1, k - skew);
                const vec left = j > 0 ? left_lanes : shift_in(left_lanes, left_value);
                const vec right_lanes = at_step(j + 1 < regs ? j + 1 : 0, k + skew);
                const vec right = j + 1 < regs ? right_lanes : shift_out(right_lanes, right_value);
                const vec lower = at_step(j, k + 1);
                const vec upper = at_step(j, k - 1);
                const vec sum =
                    _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(left, lower), right), upper);
                lane.in[j][k] = _mm512_mask_mul_pd(lane.in[j][k], compute[j][k], sum, quarter);
            }
        }
#pragma GCC unroll 8
        for (int j = 0; j < regs; ++j) {
            store<height>(at, t0, j, lane.in[j]);
#pragma GCC unroll 4
            for (int k = 0; k < chunk; ++k) {
                lane.out[j][k] = lane.in[j][k];
                lane.in[j][k] = next[j][k];
            }
        }
    }
    // The chunks from t0 on up to the last, or up to the first that lies inside where
    // `until_inside`; returns the first one not taken. As inside_chunks.
    template <bool electrodes, std::ptrdiff_t height>
    [[gnu::noinline]] static std::ptrdiff_t general_chunks(const place& at, std::ptrdiff_t t0,
                                                           std::ptrdiff_t steps,
                                                           bool until_inside, lane_values& lane)
    {
        lane_values kept = lane;
        for (; t0 < steps && !(until_inside && inside(at.g, t0)); t0 += chunk)
            chunk_steps<false, electrodes, height>(at, t0, kept);
        lane = kept;
        return t0;
    }
    static std::ptrdiff_t general_chunks(bool window, bool electrodes, const place& at,
                                         std::ptrdiff_t t0, std::ptrdiff_t steps,
                                         bool until_inside, lane_values& lane)
    {
        if (window)
            return electrodes
                       ? general_chunks<true, window_height>(at, t0, steps, until_inside, lane)
                       : general_chunks<false, window_height>(at, t0, steps, until_inside, lane);
        return electrodes ? general_chunks<true, 0>(at, t0, steps, until_inside, lane)
                          : general_chunks<false, 0>(at, t0, steps, until_inside, lane);
    }
    // The chunks from t0 on that lie inside; returns the first that does not. The lanes'
    // values are kept in registers, a copy of their own.
    template <bool electrodes, std::ptrdiff_t height>
    [[gnu::noinline]] static std::ptrdiff_t inside_chunks(const place& at, std::ptrdiff_t t0,
                                                          lane_values& lane)
    {
        lane_values kept = lane;
        for (; inside(at.g, t0); t0 += chunk)
            chunk_steps<true, electrodes, height>(at, t0, kept);
        lane = kept;
        return t0;
    }

    // T[k] lane m = lane (j, m)'s cell at step t0 + k: eight 256-bit loads, one a lane,
    // transposed.
    template <std::ptrdiff_t height>
    [[gnu::always_inline]] static void load(const place& at, std::ptrdiff_t t0, int j,
                                            vec (&T)[chunk])
    {
        vec z[4];
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q)
            z[q] = _mm512_insertf64x4(
                _mm512_castpd256_pd512(_mm256_loadu_pd(at.v0 + offset<height>(at, j, q) + t0)),
                _mm256_loadu_pd(at.v0 + offset<height>(at, j, q + 4) + t0), 1);
        // (a00 a10 a02 a12 a40 a50 a42 a52), (a01 a11 a03 a13 ...), (a20 a30 ...), (a21 a31 ...)
        const vec u0 = _mm512_unpacklo_pd(z[0], z[1]), u1 = _mm512_unpackhi_pd(z[0], z[1]);
        const vec u2 = _mm512_unpacklo_pd(z[2], z[3]), u3 = _mm512_unpackhi_pd(z[2], z[3]);
        T[0] = _mm512_permutex2var_pd(u0, first_pairs(), u2);
        T[1] = _mm512_permutex2var_pd(u1, first_pairs(), u3);
        T[2] = _mm512_permutex2var_pd(u0, second_pairs(), u2);
        T[3] = _mm512_permutex2var_pd(u1, second_pairs(), u3);
    }

    // Writes T (as load reads it) back.
    template <std::ptrdiff_t height>
    [[gnu::always_inline]] static void store(const place& at, std::ptrdiff_t t0, int j,
                                             const vec (&T)[chunk])
    {
        const vec u0 = _mm512_permutex2var_pd(T[0], first_pairs(), T[2]);
        const vec u2 = _mm512_permutex2var_pd(T[0], second_pairs(), T[2]);
        const vec u1 = _mm512_permutex2var_pd(T[1], first_pairs(), T[3]);
        const vec u3 = _mm512_permutex2var_pd(T[1], second_pairs(), T[3]);
        // Lanes q and q + 4 in z[q].
        const vec z[4]{_mm512_unpacklo_pd(u0, u1), _mm512_unpackhi_pd(u0, u1),
                       _mm512_unpacklo_pd(u2, u3), _mm512_unpackhi_pd(u2, u3)};
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            _mm256_storeu_pd(at.v0 + offset<height>(at, j, q) + t0, _mm512_castpd512_pd256(z[q]));
            _mm256_storeu_pd(at.v0 + offset<height>(at, j, q + 4) + t0,
                             _mm512_extractf64x4_pd(z[q], 1));
        }
    }

    // compute[k] bit m: lane (j, m) computes its cell at step t0 + k; where the bit is
    // clear the cell keeps its value: an electrode, or (unless whole_inside) a cell
    // outside the interior rows of the lane's column or of a lane without a column.
    template <bool whole_inside, bool electrodes, std::ptrdiff_t height>
    [[gnu::always_inline]] static void masks(const place& at, std::ptrdiff_t t0, int j,
                                             __mmask8 (&compute)[chunk])
    {
        if constexpr (electrodes) {
            // The four flags of lane m in bytes 4m..4m + 3 (eight broadcasts from memory into
            // one lane each, which run on more ports than inserts), then bit 4m + k of `keep`
            // holds lane m's flag at step k.
            __m256i flags = _mm256_setzero_si256();
#pragma GCC unroll 8
            for (int m = 0; m < 8; ++m) {
                std::int32_t four;
                std::memcpy(&four, at.f0 + offset<height>(at, j, m) + t0, sizeof four);
                flags = _mm256_mask_set1_epi32(flags, __mmask8(1u << m), four);
            }
            const std::uint32_t keep = _mm256_test_epi8_mask(flags, flags);
#pragma GCC unroll 4
            for (int k = 0; k < chunk; ++k)
                compute[k] = __mmask8(~_pext_u32(keep, 0x11111111u << k));
        } else {
#pragma GCC unroll 4
            for (int k = 0; k < chunk; ++k)
                compute[k] = 0xFF;
        }
        if constexpr (!whole_inside) {
            const __m256i lane_numbers =
                _mm256_add_epi32(_mm256_set1_epi32(j), _mm256_setr_epi32(0, regs, 2 * regs,
                                                                          3 * regs, 4 * regs,
                                                                          5 * regs, 6 * regs,
                                                                          7 * regs));
            const __mmask8 real = _mm256_cmplt_epi32_mask(lane_numbers, _mm256_set1_epi32(at.g.real));
            // Each lane's row at step t0, less 1: t0 - skew L; at step t0 + k an interior row
            // where 0 <= t0 + k - skew L < rows, which one unsigned comparison tells.
            const __m256i row = _mm256_sub_epi32(_mm256_set1_epi32(int(t0)),
                                                 _mm256_mullo_epi32(lane_numbers, _mm256_set1_epi32(skew)));
            const __m256i rows = _mm256_set1_epi32(int(at.g.rows));
#pragma GCC unroll 4
            for (int k = 0; k < chunk; ++k)
                compute[k] &= real & _mm256_cmplt_epu32_mask(
                                         _mm256_add_epi32(row, _mm256_set1_epi32(k)), rows);
        }
    }
};

} // namespace

int sweep_avx512(double* voltage, const bool* fixed, int width, int height)
{
    constexpr int lanes = block<widest>::lanes;
    if (height < lowest_height || width - 2 < lanes) return 1;
    const std::ptrdiff_t column = height;
    auto row_1 = [&](int x) { return std::ptrdiff_t(x) * column + 1; };
    // First the columns left over after the whole blocks, in a block of one register or
    // two, its lanes past the last of them reading the column right of it (an interior
    // column: a whole block follows).
    int x = 1;
    const int rest = (width - 2) % lanes;
    if (rest > 0) {
        const geometry part{column, column - 2, rest};
        double* const v0 = voltage + row_1(x);
        const bool* const f0 = fixed + row_1(x);
        const double* const left = voltage + row_1(x - 1);
        const double* const right = voltage + row_1(x + rest);
        if (rest <= 8)
            block<1>::sweep(v0, f0, part, left, right);
        else
            block<2>::sweep(v0, f0, part, left, right);
        x += rest;
    }
    const geometry whole{column, column - 2, lanes};
    for (; x + lanes <= width - 1; x += lanes)
        block<widest>::sweep(voltage + row_1(x), fixed + row_1(x), whole, voltage + row_1(x - 1),
                             voltage + row_1(x + lanes));
    return x;
}

} // namespace marovin
