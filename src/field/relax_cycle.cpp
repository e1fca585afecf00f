// The relaxation sweep, the program's hot path: a run is thousands of sweeps.
//
// Cell (x, y) needs the new values of (x - 1, y) and (x, y - 1) and the old values of
// (x + 1, y) and (x, y + 1). Taken column by column, every cell waits for the one above
// it, so the plain loop is bound by the latency of one add chain per cell. Here `lanes`
// columns are swept at once as a wavefront: lane k runs one row behind lane k - 1, so
// its left neighbour is the value lane k - 1 produced one step earlier and its upper
// neighbour its own last value, both kept in registers. The lanes are independent
// chains and the adders stay busy. Each cell is computed with the same operations in
// the same order as the plain loop, (((left + lower) + right) + upper) * 0.25 (the
// multiply is exact, so it equals the division by 4), and the dependencies are all
// met, so every result is bit-identical to a sweep in x-outer, y-inner order.
//
// Lane k takes the interior columns 1 + k, 1 + k + lanes, 1 + k + 2 lanes, ... one after
// another: when it leaves row 198 of one column it starts row 1 of its next one on the
// following step, so every lane stays busy from the first block of columns to the last.
#include "field/grids.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MAROVIN_RELAX_SSE2 1
#endif

namespace marovin {
namespace {

constexpr int interior = grid_size - 2; // interior rows and columns, 1..198
constexpr int lanes = 9;                // columns swept at once
static_assert(interior % lanes == 0, "every block of columns has all its lanes");
constexpr int blocks = interior / lanes;
static_assert(interior > lanes, "a lane finishes a column after the next lane starts it");
constexpr int chunk = 16; // steps checked for electrodes at once
static_assert(chunk >= lanes && chunk % 8 == 0, "a chunk covers the lanes' crossing");

// Distances in cells within the grids, which are stored column after column.
constexpr std::ptrdiff_t column = grid_size;       // (x, y) to (x + 1, y)
constexpr std::ptrdiff_t lane_offset = column - 1; // lane k to lane k + 1: a column right, a row up
constexpr std::ptrdiff_t next_block =
    lanes * column - interior; // row 199 to row 1, lanes columns on
static_assert(sizeof(grid_of<double>) == sizeof(double) * grid_size * grid_size);
static_assert(sizeof(grid_of<bool>) == grid_size * grid_size);

#ifdef MAROVIN_RELAX_SSE2
// A potential in the low half of an SSE register, so that keeping an electrode's value
// is a bitwise select (and, and-not, or) rather than a branch the predictor must learn.
using value = __m128d;
inline value load(const double* p) { return _mm_load_sd(p); }
inline void store(double* p, value v) { _mm_store_sd(p, v); }
inline value add(value a, value b) { return _mm_add_sd(a, b); }
inline value quarter(value a) { return _mm_mul_sd(a, _mm_set_sd(0.25)); }
alignas(16) constexpr std::array<std::uint64_t, 2> keep_masks{0, ~std::uint64_t{0}};
inline value keep_if_fixed(bool fixed, value old_value, value new_value)
{
    const value keep = _mm_castsi128_pd(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&keep_masks[fixed ? 1 : 0])));
    return _mm_or_pd(_mm_and_pd(keep, old_value), _mm_andnot_pd(keep, new_value));
}
#else
using value = double;
inline value load(const double* p) { return *p; }
inline void store(double* p, value v) { *p = v; }
inline value add(value a, value b) { return a + b; }
inline value quarter(value a) { return a * 0.25; }
inline value keep_if_fixed(bool fixed, value old_value, value new_value)
{
    const std::uint64_t keep = std::uint64_t{0} - std::uint64_t{fixed};
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(old_value) & keep) |
                                 (std::bit_cast<std::uint64_t>(new_value) & ~keep));
}
#endif

// The same pointer, which the compiler cannot see through: the cell's own value is read
// afresh instead of being kept from the step before, when it was the lower neighbour,
// which would hold lanes more values than there are registers.
inline const double* opaque(const double* p)
{
#if defined(__GNUC__)
    asm("" : "+r"(p));
#endif
    return p;
}

// Each lane's last value: the upper neighbour of its current cell.
struct lane_values {
    value up[lanes];
};

// Lane k's step. Its cell is at v + i + k * lane_offset within the current block, or in
// the next block for the lanes up to `moved`, which have already gone on to it; lane
// `moved` does so on this very step and starts below its new column's border cell.
// Lanes are stepped from the last to the first so that up[k - 1] is still lane k - 1's
// value from the step before: the current cell's left neighbour.
template <int k, int moved, bool with_electrodes>
[[gnu::always_inline]] inline void lane_step(double* v, const bool* fixed, std::ptrdiff_t i,
                                             lane_values& lane)
{
    constexpr std::ptrdiff_t offset = k * lane_offset + (k <= moved ? next_block : 0);
    double* cell = v + i + offset;
    if constexpr (k == moved) lane.up[k] = load(cell - 1);
    value left;
    if constexpr (k == 0)
        left = load(cell - column); // the last lane's column, finished long ago
    else
        left = lane.up[k - 1];
    value next = quarter(add(add(add(left, load(cell + 1)), load(cell + column)), lane.up[k]));
    if constexpr (with_electrodes)
        next = keep_if_fixed(fixed[i + offset], load(opaque(cell)), next);
    store(cell, next);
    lane.up[k] = next;
}

// One step of the lanes first..last (the others have not started or have finished).
template <int first, int moved, bool with_electrodes, int... n>
[[gnu::always_inline]] inline void step_lanes(double* v, const bool* fixed, std::ptrdiff_t i,
                                              lane_values& lane, std::integer_sequence<int, n...>)
{
    constexpr int last = first + static_cast<int>(sizeof...(n)) - 1;
    (lane_step<last - n, moved, with_electrodes>(v, fixed, i, lane), ...);
}

template <int first, int last, int moved, bool with_electrodes>
[[gnu::always_inline]] inline void step(double* v, const bool* fixed, std::ptrdiff_t i,
                                        lane_values& lane)
{
    step_lanes<first, moved, with_electrodes>(v, fixed, i, lane,
                                              std::make_integer_sequence<int, last - first + 1>{});
}

// The first steps, in which the lanes start one after another.
template <int... t>
[[gnu::always_inline]] inline void starting_steps(double* v, const bool* fixed, lane_values& lane,
                                                  std::integer_sequence<int, t...>)
{
    (step<0, t, -1, true>(v, fixed, t, lane), ...);
}

// Which electrodes a stretch of cells holds: the cells of `windows` runs of `chunk`
// cells, one at first + k * stride for each lane k.
enum class cells_kind : std::uint8_t { free, mixed, all_fixed };

struct electrode_count {
    std::uint64_t any = 0;                 // OR of the bools, eight at a time
    std::uint64_t all = ~std::uint64_t{0}; // AND of them

    void add_windows(const bool* first, std::ptrdiff_t stride)
    {
        for (int k = 0; k < lanes; ++k) {
            for (int part = 0; part < chunk; part += 8) {
                std::uint64_t eight;
                std::memcpy(&eight, first + k * stride + part, sizeof eight);
                any |= eight;
                all &= eight;
            }
        }
    }
    cells_kind kind() const
    {
        constexpr std::uint64_t all_true = 0x0101010101010101; // eight bools holding true
        return any == 0          ? cells_kind::free
               : all == all_true ? cells_kind::all_fixed
                                 : cells_kind::mixed;
    }
};

// The steps in which every lane is in the current block, `chunk` steps at a time, each
// chunk the fastest way its cells allow: without a select where they hold no electrode,
// not at all where they are all electrodes.
lane_values block_steps(double* v, const bool* fixed, lane_values lane)
{
    for (std::ptrdiff_t first = lanes; first < interior; first += chunk) {
        const std::ptrdiff_t end = std::min<std::ptrdiff_t>(first + chunk, interior);
        electrode_count cells; // of the whole chunk even where the block ends sooner
        cells.add_windows(fixed + first, lane_offset);
        switch (cells.kind()) {
        case cells_kind::free:
            for (std::ptrdiff_t i = first; i < end; ++i)
                step<0, lanes - 1, -1, false>(v, fixed, i, lane);
            break;
        case cells_kind::mixed:
            for (std::ptrdiff_t i = first; i < end; ++i)
                step<0, lanes - 1, -1, true>(v, fixed, i, lane);
            break;
        case cells_kind::all_fixed:
            // Nothing changes; the lanes pick up where the chunk's last step leaves them.
            for (int k = 0; k < lanes; ++k)
                lane.up[k] = load(v + (end - 1) + k * lane_offset);
            break;
        }
    }
    return lane;
}

// The steps in which the lanes go on, one per step, from the current block to the next.
template <bool with_electrodes, int... j>
lane_values crossing_steps(double* v, const bool* fixed, lane_values lane,
                           std::integer_sequence<int, j...> = {})
{
    (step<0, lanes - 1, j, with_electrodes>(v, fixed, interior + j, lane), ...);
    return lane;
}

// The last steps, in which the lanes finish one after another.
template <int... j>
[[gnu::always_inline]] inline void finishing_steps(double* v, const bool* fixed, lane_values& lane,
                                                   std::integer_sequence<int, j...>)
{
    (step<j + 1, lanes - 1, -1, true>(v, fixed, interior + j, lane), ...);
}

} // namespace

void relax_cycle(grids& g)
{
    double* const v = &g.voltage_grid[1][1];
    const bool* const fixed = &g.fixed_grid[1][1];
    constexpr std::ptrdiff_t block_size = lanes * column;

    lane_values lane;
    for (int k = 0; k < lanes; ++k)
        lane.up[k] = load(v - 1 + k * column); // row 0 of each column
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
        // The last rows of this block's columns and the first of the next block's.
        electrode_count cells;
        cells.add_windows(fb + interior - chunk, column);
        cells.add_windows(fb + block_size, column);
        if (cells.kind() == cells_kind::free)
            lane = crossing_steps<false>(vb, fb, lane, crossing);
        else
            lane = crossing_steps<true>(vb, fb, lane, crossing);
    }
}

} // namespace marovin
