// SPDX-License-Identifier: MIT
// The relaxation sweep, the program's hot path: a run is thousands of sweeps.
//
// It computes exactly what the plain sweep computes, bit for bit; the plain sweep is
// reference::plain_sweep in tests/support/reference_procedures.hpp, and
// tests/field/test_relax_cycle.cpp compares the two after many sweeps at many sizes:
//
//     for x = 1 .. width - 2 (outer), for y = 1 .. height - 2 (inner), if (x, y) is free:
//         V(x, y) = (((V(x - 1, y) + V(x, y + 1)) + V(x + 1, y)) + V(x, y - 1)) / 4
//
// Cell (x, y) needs the new values of (x - 1, y) and (x, y - 1) and the old values of
// (x + 1, y) and (x, y + 1). Taken column by column, every cell waits for the one above
// it, so the plain loop is bound by the latency of one add chain per cell. Here a block
// of `lanes` columns is swept at once as a wavefront: lane k runs one row behind lane
// k - 1, so its left neighbour is the value lane k - 1 produced one step earlier and its
// upper neighbour its own last value, both kept in registers. The lanes are independent
// chains, and two of them share each register, so one instruction serves two cells.
// Each cell is computed with the same operations in the same order as the plain loop,
// (((left + lower) + right) + upper) * 0.25 (the multiply is exact, so it equals the
// division by 4), and the dependencies are all met, so every result is bit-identical.
//
// Where lane k is at step i, drawn for 4 lanes and columns of 6 interior rows (the sweep
// uses 18 lanes and at least 24 rows): each cell shows the step at which it is computed.
//
//                   block b             block b + 1
//       lane:     0   1   2   3       0   1   2   3
//       row 1     0   1   2   3       6   7   8   9
//       row 2     1   2   3   4       7   8   9  10
//       row 3     2   3   4   5       8   9  10  11
//       row 4     3   4   5   6       9  10  11  12
//       row 5     4   5   6   7      10  11  12  13
//       row 6     5   6   7   8      11  12  13  14
//
// At step i lane k is at row 1 + i - k: on a diagonal, each lane a column right and a
// row up from the one before, which in memory (columns stored one after another) is
// v + i + k (height - 1), v being row 1 of the block's first column. Steps 0..3 start the
// lanes one after another (starting steps); then all of them run (steady steps); at steps
// 6..9 lanes 0, 1, 2, 3 in turn leave the last row of block b for the first row of block
// b + 1 (crossing steps), so every lane stays busy from the first block to the last;
// after the last block the lanes finish one after another (finishing steps).
//
// The columns left over after the blocks of 18 are swept in blocks of 8 and then 4
// lanes, and the last zero to three columns, like every column of a grid with fewer than
// 24 interior rows, by the plain loop. Each of these passes starts only when the one
// before has finished its last column, so the new left neighbours it reads are all there
// and its right neighbours are still old: the plain sweep's order holds across them too.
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

constexpr int chunk = 16;    // steady steps checked for electrodes at once
constexpr int min_rows = 24; // interior rows a column needs for the wavefront
constexpr int widest = 18;   // lanes of the widest block
constexpr int narrowest = 4; // lanes of the narrowest block; fewer columns go the plain way
static_assert(chunk % 8 == 0);
// A block's starting steps end before its first crossing step, and the flags the
// electrode checks read lie within the block's columns or the columns right of them.
static_assert(min_rows >= widest && min_rows >= (widest + 7) / 8 * 8 && min_rows >= chunk);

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
// (*low, the low half of p): the left neighbours of the first pair's lanes (see pair_step).
inline pair low_from_memory_high_from_low_half(const double* low, pair p)
{
    return _mm_unpacklo_pd(_mm_load_sd(low), p);
}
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
inline pair low_from_memory_high_from_low_half(const double* low, pair p) { return {*low, p.low}; }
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

// The distance in cells from a cell to its right neighbour: the grid's height. Fixed at
// compile time for the window's 200-cell columns, so that every lane's cell is the step's
// cell plus a constant (an address mode of its own, no register); read at run time for
// any other height.
template <std::ptrdiff_t height> struct fixed_height {
    static constexpr std::ptrdiff_t column = height;
};
struct any_height {
    std::ptrdiff_t column;
};

// What the lanes of a block do at one step.
inline constexpr int no_lane = -1;
struct phase {
    int first_running;           // lanes first_running..last_running compute and store
    int last_running;            // their cells; the others have not started or are done
    int starting_lane = no_lane; // starts its column at this step, below the border cell
    int moved_on = 0;            // lanes 0..moved_on - 1 are in the next block already
    bool electrodes = true;      // whether the step's cells may hold electrodes
};

// Whether a set of cells holds electrodes: the runs of `length` cells at first + k *
// stride, one for each lane k.
enum class cells_kind : std::uint8_t { free, mixed, all_fixed };

struct electrode_census {
    std::uint64_t any = 0;                 // OR of the flags, eight at a time
    std::uint64_t all = ~std::uint64_t{0}; // AND of them

    template <int lanes, int length> void add_runs(const bool* first, std::ptrdiff_t stride)
    {
        static_assert(length % 8 == 0);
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

// Sweeps blocks of `lanes` columns side by side, each column c.column cells high.
template <int lanes, typename Column> class wavefront {
    static_assert(lanes % 2 == 0 && lanes >= narrowest && lanes <= widest);
    static constexpr int pairs = lanes / 2; // lanes j and j + pairs share a register
    // Rows checked for electrodes at each end of a block's columns around a crossing:
    // those the crossing steps visit, rounded up to whole groups of eight flags.
    static constexpr int crossing_rows = (lanes + 7) / 8 * 8;

    // Step t (0..lanes - 1) of a block's start: lanes 0..t run, lane t starts.
    static constexpr phase starting(int t)
    {
        return {.first_running = 0, .last_running = t, .starting_lane = t};
    }
    // All lanes run in one block.
    static constexpr phase steady(bool electrodes)
    {
        return {.first_running = 0, .last_running = lanes - 1, .electrodes = electrodes};
    }
    // Crossing step t (0..lanes - 1): lane t starts its column in the next block, where
    // lanes 0..t - 1 already are.
    static constexpr phase crossing(int t, bool electrodes)
    {
        return {.first_running = 0,
                .last_running = lanes - 1,
                .starting_lane = t,
                .moved_on = t + 1,
                .electrodes = electrodes};
    }
    // Finishing step t (0..lanes - 2) after the last block: lanes 0..t are done.
    static constexpr phase finishing(int t)
    {
        return {.first_running = t + 1, .last_running = lanes - 1};
    }

    // Each lane's last value, the upper neighbour of its current cell: lane j in the low
    // half of up[j], lane j + pairs in the high half.
    struct lane_values {
        pair up[pairs];
    };

    static std::ptrdiff_t interior_rows(Column c) { return c.column - 2; }

    // Where lane k is at a step i of phase p: v + i + lane_position<p>(k).
    template <phase p> static std::ptrdiff_t lane_position(int k, Column c)
    {
        // From row height - 1 of a column (just past its last interior row) to row 1 of the
        // column `lanes` to the right.
        const std::ptrdiff_t to_next_block = lanes * c.column - interior_rows(c);
        return k * (c.column - 1) + (k < p.moved_on ? to_next_block : 0);
    }

    // One step of lanes j and j + pairs. Only the running lanes store their results; the
    // others' halves, read from cells above or below their column (in the grid all the
    // same), are ignored. `last_before` is up[pairs - 1] from before the step.
    template <int j, phase p>
    [[gnu::always_inline]] static void pair_step(double* v, const double* v_for_old_values,
                                                 const bool* fixed, std::ptrdiff_t i,
                                                 lane_values& lane, pair last_before, Column c)
    {
        constexpr int low = j, high = j + pairs;
        constexpr bool low_running = p.first_running <= low && low <= p.last_running;
        constexpr bool high_running = p.first_running <= high && high <= p.last_running;
        if constexpr (low_running || high_running) {
            const std::ptrdiff_t low_at = lane_position<p>(low, c);
            const std::ptrdiff_t high_at = lane_position<p>(high, c);
            double* const low_cell = v + i + low_at;
            double* const high_cell = v + i + high_at;
            pair& up = lane.up[j];
            if constexpr (low == p.starting_lane) up = with_low(up, low_cell - 1);
            if constexpr (high == p.starting_lane) up = with_high(up, high_cell - 1);
            pair left;
            if constexpr (j == 0)
                // Lane 0's left neighbour lies in the column before the block, finished long
                // ago; lane pairs's is lane pairs - 1's value from the step before.
                left = low_from_memory_high_from_low_half(low_cell - c.column, last_before);
            else
                left = lane.up[j - 1];
            const pair lower = load_pair(low_cell + 1, high_cell + 1);
            const pair right = load_pair(low_cell + c.column, high_cell + c.column);
            pair next = quarter(add(add(add(left, lower), right), up));
            if constexpr (p.electrodes) {
                const pair old_values =
                    load_pair(v_for_old_values + i + low_at, v_for_old_values + i + high_at);
                next = keep_if_fixed(fixed[i + low_at], fixed[i + high_at], old_values, next);
            }
            if constexpr (low_running) store_low(low_cell, next);
            if constexpr (high_running) store_high(high_cell, next);
            up = next;
        }
    }

    // One step of every pair, from the last to the first so that up[j - 1] still holds the
    // step before's values when pair j reads it.
    template <phase p, int... n>
    [[gnu::always_inline]] static void step_pairs(double* v, const bool* fixed, std::ptrdiff_t i,
                                                  lane_values& lane, Column c,
                                                  std::integer_sequence<int, n...>)
    {
        const pair last_before = lane.up[pairs - 1];
        const double* const v_for_old_values = opaque(v);
        (pair_step<pairs - 1 - n, p>(v, v_for_old_values, fixed, i, lane, last_before, c), ...);
    }

    template <phase p>
    [[gnu::always_inline]] static void step(double* v, const bool* fixed, std::ptrdiff_t i,
                                            lane_values& lane, Column c)
    {
        step_pairs<p>(v, fixed, i, lane, c, std::make_integer_sequence<int, pairs>{});
    }

    template <int... t>
    [[gnu::always_inline]] static void starting_steps(double* v, const bool* fixed,
                                                      lane_values& lane, Column c,
                                                      std::integer_sequence<int, t...>)
    {
        (step<starting(t)>(v, fixed, t, lane, c), ...);
    }

    template <bool electrodes, int... t>
    static lane_values crossing_steps(double* v, const bool* fixed, lane_values lane, Column c,
                                      std::integer_sequence<int, t...>)
    {
        (step<crossing(t, electrodes)>(v, fixed, interior_rows(c) + t, lane, c), ...);
        return lane;
    }

    template <int... t>
    [[gnu::always_inline]] static void finishing_steps(double* v, const bool* fixed,
                                                       lane_values& lane, Column c,
                                                       std::integer_sequence<int, t...>)
    {
        (step<finishing(t)>(v, fixed, interior_rows(c) + t, lane, c), ...);
    }

    // The steady steps of a block, `chunk` steps at a time, each chunk the fastest way
    // its cells allow: without a select where they hold no electrode, not at all where
    // they are all electrodes.
    static lane_values steady_steps(double* v, const bool* fixed, lane_values lane, Column c)
    {
        const std::ptrdiff_t rows = interior_rows(c);
        for (std::ptrdiff_t first = lanes; first < rows; first += chunk) {
            const std::ptrdiff_t end = std::min<std::ptrdiff_t>(first + chunk, rows);
            electrode_census cells; // of a whole chunk, also where the block ends sooner
            cells.add_runs<lanes, chunk>(fixed + first, c.column - 1);
            switch (cells.kind()) {
            case cells_kind::free:
                for (std::ptrdiff_t i = first; i < end; ++i)
                    step<steady(false)>(v, fixed, i, lane, c);
                break;
            case cells_kind::mixed:
                for (std::ptrdiff_t i = first; i < end; ++i)
                    step<steady(true)>(v, fixed, i, lane, c);
                break;
            case cells_kind::all_fixed:
                // Nothing changes; the lanes pick up where the chunk's last step leaves them.
                for (int j = 0; j < pairs; ++j)
                    lane.up[j] = load_pair(v + (end - 1) + j * (c.column - 1),
                                           v + (end - 1) + (j + pairs) * (c.column - 1));
                break;
            }
        }
        return lane;
    }

  public:
    // Sweeps `blocks` blocks of `lanes` columns, the first block's first column starting
    // at cell v (row 1) with its electrode flags at `fixed`.
    static void sweep(double* v, const bool* fixed, int blocks, Column c)
    {
        lane_values lane;
        for (pair& up : lane.up)
            up = zero_pair(); // each lane reads its border cell as it starts
        starting_steps(v, fixed, lane, c, std::make_integer_sequence<int, lanes>{});

        const std::ptrdiff_t block_size = lanes * c.column;
        const std::ptrdiff_t rows = interior_rows(c);
        constexpr auto crossing = std::make_integer_sequence<int, lanes>{};
        for (int b = 0; b < blocks; ++b) {
            double* const vb = v + b * block_size;
            const bool* const fb = fixed + b * block_size;
            lane = steady_steps(vb, fb, lane, c);
            if (b + 1 == blocks) {
                finishing_steps(vb, fb, lane, c, std::make_integer_sequence<int, lanes - 1>{});
                break;
            }
            // The last rows of this block's columns and the first rows of the next block's.
            electrode_census cells;
            cells.add_runs<lanes, crossing_rows>(fb + rows - crossing_rows, c.column);
            cells.add_runs<lanes, crossing_rows>(fb + block_size, c.column);
            if (cells.kind() == cells_kind::free)
                lane = crossing_steps<false>(vb, fb, lane, c, crossing);
            else
                lane = crossing_steps<true>(vb, fb, lane, c, crossing);
        }
    }
};

// As many blocks of `lanes` columns as fit from column x on; returns the first column
// left over.
template <int lanes, typename Column> int sweep_blocks(grids& g, int x, Column c)
{
    const int blocks = (g.width() - 1 - x) / lanes;
    if (blocks > 0)
        wavefront<lanes, Column>::sweep(&g.voltage_grid(x, 1), &g.fixed_grid(x, 1), blocks, c);
    return x + blocks * lanes;
}

// Blocks of 18 columns, then of 8 and 4 for the columns left over (two lanes would be no
// faster than the plain loop); returns the first column left over, with 0 to 3 to go.
template <typename Column> int sweep_in_blocks(grids& g, Column c)
{
    int x = sweep_blocks<widest>(g, 1, c);
    x = sweep_blocks<8>(g, x, c);
    return sweep_blocks<narrowest>(g, x, c);
}

// The plain sweep of the interior columns first_column..width - 2.
void plain_sweep_of_columns(grids& g, int first_column)
{
    double* const v = g.voltage_grid.data();
    const bool* const fixed = g.fixed_grid.data();
    const std::ptrdiff_t column = g.height();
    for (std::ptrdiff_t x = first_column; x < g.width() - 1; ++x) {
        for (std::ptrdiff_t y = 1; y < column - 1; ++y) {
            const std::ptrdiff_t at = x * column + y;
            if (!fixed[at]) v[at] = (v[at - column] + v[at + 1] + v[at + column] + v[at - 1]) / 4;
        }
    }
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
    require_matching_sizes(g);
    if (g.width() < 3 || g.height() < 3) return; // no interior
    int x = 1;
    if (g.height() - 2 >= min_rows) {
        clear_wide_registers();
        x = g.height() == grid_size ? sweep_in_blocks(g, fixed_height<grid_size>{})
                                    : sweep_in_blocks(g, any_height{g.height()});
    }
    plain_sweep_of_columns(g, x);
}

} // namespace marovin
