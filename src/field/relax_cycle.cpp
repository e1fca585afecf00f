// SPDX-License-Identifier: MIT
// The relaxation sweep, the program's hot path: a run is thousands of sweeps.
//
// Cell (x, y) needs the new values of (x - 1, y) and (x, y - 1) and the old values of
// (x + 1, y) and (x, y + 1). Taken column by column, every cell waits for the one above
// it, so the plain loop is bound by the latency of one add chain per cell. Here `lanes`
// columns are swept at once as a wavefront: lane k runs one row behind lane k - 1, so
// its left neighbour is the value lane k - 1 produced one step earlier and its upper
// neighbour its own last value, both kept in registers. The lanes are independent
// chains, and two of them share each register, so one instruction serves two cells.
// Each cell is computed with the same operations in the same order as the plain loop,
// (((left + lower) + right) + upper) * 0.25 (the multiply is exact, so it equals the
// division by 4), and the dependencies are all met, so every result is bit-identical
// to a sweep in x-outer, y-inner order.
//
// Lane k takes the interior columns 1 + k, 1 + k + lanes, 1 + k + 2 lanes, ... one after
// another: when it leaves row 198 of one column it starts row 1 of its next one on the
// following step, so every lane stays busy from the first block of columns to the last.
#include "field/grids.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MAROVIN_RELAX_SSE2 1
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace marovin {
namespace {

constexpr int interior = grid_size - 2; // interior rows and columns, 1..198
constexpr int lanes = 18;               // columns swept at once
constexpr int pairs = lanes / 2;        // lanes j and j + pairs share a register
static_assert(lanes % 2 == 0 && interior % lanes == 0, "every block has all its lanes");
static_assert(interior > lanes, "a lane finishes a column after the next lane starts it");
constexpr int blocks = interior / lanes;
constexpr int chunk = 16;         // steps checked for electrodes at once
constexpr int crossing_rows = 24; // rows checked at each end of a block's columns
static_assert(chunk % 8 == 0 && crossing_rows % 8 == 0 && crossing_rows >= lanes);

// Distances in cells within the grids, which are stored column after column.
constexpr std::ptrdiff_t column = grid_size;       // (x, y) to (x + 1, y)
constexpr std::ptrdiff_t lane_offset = column - 1; // lane k to k + 1: a column right, a row up
constexpr std::ptrdiff_t block_size = lanes * column;
constexpr std::ptrdiff_t next_block = block_size - interior; // row 199 to row 1, a block on
static_assert(sizeof(grid_of<double>) == sizeof(double) * grid_size * grid_size);
static_assert(sizeof(grid_of<bool>) == grid_size * grid_size);

// Two potentials, one of each of two lanes. An electrode keeps its value by a bitwise
// select (and, and-not, or), not by a branch the predictor would have to learn.
#ifdef MAROVIN_RELAX_SSE2
using pair = __m128d;
inline pair zero_pair() { return _mm_setzero_pd(); }
inline pair load_pair(const double* low, const double* high)
{
    return _mm_loadh_pd(_mm_load_sd(low), high);
}
inline pair with_low(pair p, const double* low) { return _mm_loadl_pd(p, low); }
inline pair with_high(pair p, const double* high) { return _mm_loadh_pd(p, high); }
// (*low, the low half of p)
inline pair low_and_low(const double* low, pair p) { return _mm_unpacklo_pd(_mm_load_sd(low), p); }
inline void store_low(double* low, pair p) { _mm_storel_pd(low, p); }
inline void store_high(double* high, pair p) { _mm_storeh_pd(high, p); }
inline pair add(pair a, pair b) { return _mm_add_pd(a, b); }
inline pair quarter(pair a) { return _mm_mul_pd(a, _mm_set1_pd(0.25)); }
alignas(16) constexpr std::uint64_t keep_masks[4][2]{
    {0, 0}, {~0ull, 0}, {0, ~0ull}, {~0ull, ~0ull}};
inline pair keep_if_fixed(bool low, bool high, pair old_values, pair new_values)
{
    const pair keep = _mm_castsi128_pd(_mm_load_si128(
        reinterpret_cast<const __m128i*>(keep_masks[std::size_t{low} + 2 * std::size_t{high}])));
    return _mm_or_pd(_mm_and_pd(keep, old_values), _mm_andnot_pd(keep, new_values));
}
#else
struct pair {
    double low, high;
};
inline pair zero_pair() { return {0, 0}; }
inline pair load_pair(const double* low, const double* high) { return {*low, *high}; }
inline pair with_low(pair p, const double* low) { return {*low, p.high}; }
inline pair with_high(pair p, const double* high) { return {p.low, *high}; }
inline pair low_and_low(const double* low, pair p) { return {*low, p.low}; }
inline void store_low(double* low, pair p) { *low = p.low; }
inline void store_high(double* high, pair p) { *high = p.high; }
inline pair add(pair a, pair b) { return {a.low + b.low, a.high + b.high}; }
inline pair quarter(pair a) { return {a.low * 0.25, a.high * 0.25}; }
inline double keep_if_fixed(bool fixed, double old_value, double new_value)
{
    const std::uint64_t keep = std::uint64_t{0} - std::uint64_t{fixed};
    std::uint64_t o, n;
    std::memcpy(&o, &old_value, sizeof o);
    std::memcpy(&n, &new_value, sizeof n);
    const std::uint64_t bits = (o & keep) | (n & ~keep);
    double result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}
inline pair keep_if_fixed(bool low, bool high, pair old_values, pair new_values)
{
    return {keep_if_fixed(low, old_values.low, new_values.low),
            keep_if_fixed(high, old_values.high, new_values.high)};
}
#endif

// The same pointer, which the compiler cannot see through. A cell's own value is read
// through it, afresh, instead of being kept from the step before, when it was the lower
// neighbour: that would hold more values than there are registers.
inline const double* opaque(const double* p)
{
#if defined(__GNUC__)
    asm("" : "+r"(p));
#endif
    return p;
}

// Each lane's last value, the upper neighbour of its current cell: lane j in the low
// half of up[j], lane j + pairs in the high half.
struct lane_values {
    pair up[pairs];
};

// Where lane k is at step i: v + i + offset. The lanes up to `jumped` have gone on to
// the next block.
template <int k, int jumped>
constexpr std::ptrdiff_t lane_position = (k * lane_offset) + (k <= jumped ? next_block : 0);

// One step of lanes j and j + pairs. Only lanes first..last store their results; the
// others have not started or have finished, and their halves, read from cells above or
// below their column (in the grids all the same), are ignored. Lane `fresh` starts a
// column on this step, below the column's border cell. `last_before` is up[pairs - 1]
// from before the step: lane pairs - 1 is lane pairs' left neighbour.
template <int j, int first, int last, int fresh, int jumped, bool with_electrodes>
[[gnu::always_inline]] inline void pair_step(double* v, const double* v_again, const bool* fixed,
                                             std::ptrdiff_t i, lane_values& lane, pair last_before)
{
    constexpr int low = j, high = j + pairs;
    constexpr bool low_active = first <= low && low <= last;
    constexpr bool high_active = first <= high && high <= last;
    if constexpr (low_active || high_active) {
        constexpr std::ptrdiff_t low_at = lane_position<low, jumped>;
        constexpr std::ptrdiff_t high_at = lane_position<high, jumped>;
        double* const low_cell = v + i + low_at;
        double* const high_cell = v + i + high_at;
        pair& up = lane.up[j];
        if constexpr (low == fresh) up = with_low(up, low_cell - 1);
        if constexpr (high == fresh) up = with_high(up, high_cell - 1);
        pair left;
        if constexpr (j == 0)
            left = low_and_low(low_cell - column, last_before); // lane 0's: finished long ago
        else
            left = lane.up[j - 1];
        const pair lower = load_pair(low_cell + 1, high_cell + 1);
        const pair right = load_pair(low_cell + column, high_cell + column);
        pair next = quarter(add(add(add(left, lower), right), up));
        if constexpr (with_electrodes) {
            const pair old_values = load_pair(v_again + i + low_at, v_again + i + high_at);
            next = keep_if_fixed(fixed[i + low_at], fixed[i + high_at], old_values, next);
        }
        if constexpr (low_active) store_low(low_cell, next);
        if constexpr (high_active) store_high(high_cell, next);
        up = next;
    }
}

// One step of every pair, from the last to the first so that up[j - 1] still holds the
// step before's values when pair j reads it.
template <int first, int last, int fresh, int jumped, bool with_electrodes, int... n>
[[gnu::always_inline]] inline void step_pairs(double* v, const bool* fixed, std::ptrdiff_t i,
                                              lane_values& lane, std::integer_sequence<int, n...>)
{
    const pair last_before = lane.up[pairs - 1];
    const double* const v_again = opaque(v);
    (pair_step<pairs - 1 - n, first, last, fresh, jumped, with_electrodes>(v, v_again, fixed, i,
                                                                           lane, last_before),
     ...);
}

template <int first, int last, int fresh, int jumped, bool with_electrodes>
[[gnu::always_inline]] inline void step(double* v, const bool* fixed, std::ptrdiff_t i,
                                        lane_values& lane)
{
    step_pairs<first, last, fresh, jumped, with_electrodes>(
        v, fixed, i, lane, std::make_integer_sequence<int, pairs>{});
}

// The first steps, in which the lanes start one after another.
template <int... t>
[[gnu::always_inline]] inline void starting_steps(double* v, const bool* fixed, lane_values& lane,
                                                  std::integer_sequence<int, t...>)
{
    (step<0, t, t, -1, true>(v, fixed, t, lane), ...);
}

// The steps in which the lanes go on, one per step, from the current block to the next.
template <bool with_electrodes, int... t>
lane_values crossing_steps(double* v, const bool* fixed, lane_values lane,
                           std::integer_sequence<int, t...>)
{
    (step<0, lanes - 1, t, t, with_electrodes>(v, fixed, interior + t, lane), ...);
    return lane;
}

// The last steps, in which the lanes finish one after another.
template <int... t>
[[gnu::always_inline]] inline void finishing_steps(double* v, const bool* fixed, lane_values& lane,
                                                   std::integer_sequence<int, t...>)
{
    (step<t + 1, lanes - 1, -1, -1, true>(v, fixed, interior + t, lane), ...);
}

// Whether a set of cells holds electrodes: the runs of `length` cells at first + k *
// stride, one for each lane k.
enum class cells_kind : std::uint8_t { free, mixed, all_fixed };

struct electrode_census {
    std::uint64_t any = 0;                 // OR of the flags, eight at a time
    std::uint64_t all = ~std::uint64_t{0}; // AND of them

    template <int length> void add_runs(const bool* first, std::ptrdiff_t stride)
    {
        for (int k = 0; k < lanes; ++k) {
            for (int part = 0; part < length; part += 8) {
                std::uint64_t eight;
                std::memcpy(&eight, first + k * stride + part, sizeof eight);
                any |= eight;
                all &= eight;
            }
        }
    }
    cells_kind kind() const
    {
        constexpr std::uint64_t all_true = 0x0101010101010101; // eight flags holding true
        if (any == 0) return cells_kind::free;
        return all == all_true ? cells_kind::all_fixed : cells_kind::mixed;
    }
};

// The steps in which every lane is in the current block, `chunk` steps at a time, each
// chunk the fastest way its cells allow: without a select where they hold no electrode,
// not at all where they are all electrodes.
lane_values block_steps(double* v, const bool* fixed, lane_values lane)
{
    for (std::ptrdiff_t first = lanes; first < interior; first += chunk) {
        const std::ptrdiff_t end = std::min<std::ptrdiff_t>(first + chunk, interior);
        electrode_census cells; // of a whole chunk, also where the block ends sooner
        cells.add_runs<chunk>(fixed + first, lane_offset);
        switch (cells.kind()) {
        case cells_kind::free:
            for (std::ptrdiff_t i = first; i < end; ++i)
                step<0, lanes - 1, -1, -1, false>(v, fixed, i, lane);
            break;
        case cells_kind::mixed:
            for (std::ptrdiff_t i = first; i < end; ++i)
                step<0, lanes - 1, -1, -1, true>(v, fixed, i, lane);
            break;
        case cells_kind::all_fixed:
            // Nothing changes; the lanes pick up where the chunk's last step leaves them.
            for (int j = 0; j < pairs; ++j)
                lane.up[j] = load_pair(v + (end - 1) + j * lane_offset,
                                       v + (end - 1) + (j + pairs) * lane_offset);
            break;
        }
    }
    return lane;
}

// Code that used 256- or 512-bit registers (a library's copy or image routine, say) and
// left their upper halves in use makes every SSE instruction here wait for the whole
// register: the sweep ran four times slower after such code. Clearing them first costs
// nothing; the instruction exists only on processors with AVX.
#if defined(__GNUC__) && defined(__x86_64__)
[[gnu::target("avx")]] void clear_upper_halves() { _mm256_zeroupper(); }
void clear_wide_registers()
{
    if (__builtin_cpu_supports("avx")) clear_upper_halves();
}
#else
void clear_wide_registers() {}
#endif

} // namespace

void relax_cycle(grids& g)
{
    clear_wide_registers();
    double* const v = &g.voltage_grid[1][1];
    const bool* const fixed = &g.fixed_grid[1][1];

    lane_values lane;
    for (pair& up : lane.up)
        up = zero_pair(); // each lane reads its border cell as it starts
    starting_steps(v, fixed, lane, std::make_integer_sequence<int, lanes>{});

    constexpr auto crossing = std::make_integer_sequence<int, lanes>{};
    for (int b = 0; b < blocks; ++b) {
        double* const vb = v + b * block_size;
        const bool* const fb = fixed + b * block_size;
        lane = block_steps(vb, fb, lane);
        if (b + 1 == blocks) {
            finishing_steps(vb, fb, lane, std::make_integer_sequence<int, lanes - 1>{});
            break;
        }
        // The last rows of this block's columns and the first rows of the next block's.
        electrode_census cells;
        cells.add_runs<crossing_rows>(fb + interior - crossing_rows, column);
        cells.add_runs<crossing_rows>(fb + block_size, column);
        if (cells.kind() == cells_kind::free)
            lane = crossing_steps<false>(vb, fb, lane, crossing);
        else
            lane = crossing_steps<true>(vb, fb, lane, crossing);
    }
}

} // namespace marovin
