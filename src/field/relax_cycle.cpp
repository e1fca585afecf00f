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
// The wavefront itself is in relax_wavefront.hpp, written once for any number of lanes to
// a register: here two to an SSE2 register (the form relax_cycle(g) takes on processors
// without AVX-512), and in
// relax_cycle_avx2.cpp four to an AVX2 register in blocks of 36 columns, which a test or
// benchmark may ask for (relax_forms.hpp); it computes the same bits but measured slower
// (docs/performance.md, "Why the sweep is fast"). A lane's right neighbour is the lower
// neighbour the lane to its right reads at the same step, so it is read from memory once.
// On processors with AVX-512, relax_cycle(g) takes relax_cycle_avx512.cpp's form, eight
// lanes to a register with four steps of each read and written at once, for grids at least
// 64 cells high and 18 wide.
//
// The columns left over after the blocks of 18 are swept in blocks of 8 and then 4
// lanes, and the last zero to three columns, like every column of a grid with fewer than
// 24 interior rows, by the plain loop. Each of these passes starts only when the one
// before has finished its last column, so the new left neighbours it reads are all there
// and its right neighbours are still old: the plain sweep's order holds across them too.
#include "field/relax_avx512.hpp"
#include "field/relax_forms.hpp"
#include "field/relax_wavefront.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MAROVIN_RELAX_SSE2 1
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace marovin {
namespace {

static_assert(wave::window_height == grid_size);
constexpr int widest = 18;   // lanes of the widest block of pairs
constexpr int narrowest = 4; // lanes of the narrowest block; fewer columns go the plain way

// Two potentials, one of each of two lanes. An electrode keeps its value by a bitwise
// select (and, and-not, or), not by a branch the predictor would have to learn.
#ifdef MAROVIN_RELAX_SSE2
struct pairs {
    using type = __m128d;
    static constexpr int width = 2;
    static type zero() { return _mm_setzero_pd(); }
    static type gather(const double* const (&at)[2])
    {
        return _mm_loadh_pd(_mm_load_sd(at[0]), at[1]);
    }
    template <int m> static type with_lane(type r, const double* a)
    {
        if constexpr (m == 0)
            return _mm_loadl_pd(r, a);
        else
            return _mm_loadh_pd(r, a);
    }
    static type shift_in(const double* a, type r) { return _mm_unpacklo_pd(_mm_load_sd(a), r); }
    static type shift_out(type r, const double* a)
    {
        return _mm_loadh_pd(_mm_unpackhi_pd(r, r), a);
    }
    template <int m> static void store_lane(double* a, type r)
    {
        if constexpr (m == 0)
            _mm_storel_pd(a, r);
        else
            _mm_storeh_pd(a, r);
    }
    static type add(type a, type b) { return _mm_add_pd(a, b); }
    static type quarter(type a) { return _mm_mul_pd(a, _mm_set1_pd(0.25)); }
    alignas(16) static constexpr std::uint64_t keep_masks[4][2]{
        {0, 0}, {~0ull, 0}, {0, ~0ull}, {~0ull, ~0ull}};
    static type keep_if_fixed(const bool* const (&fixed)[2], type old_values, type new_values)
    {
        const std::size_t which = std::size_t{*fixed[0]} + 2 * std::size_t{*fixed[1]};
        const type keep =
            _mm_castsi128_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(keep_masks[which])));
        return _mm_or_pd(_mm_and_pd(keep, old_values), _mm_andnot_pd(keep, new_values));
    }
};
#else
struct pairs {
    struct type {
        double lane[2];
    };
    static constexpr int width = 2;
    static type zero() { return {{0, 0}}; }
    static type gather(const double* const (&at)[2]) { return {{*at[0], *at[1]}}; }
    template <int m> static type with_lane(type r, const double* a)
    {
        r.lane[m] = *a;
        return r;
    }
    static type shift_in(const double* a, type r) { return {{*a, r.lane[0]}}; }
    static type shift_out(type r, const double* a) { return {{r.lane[1], *a}}; }
    template <int m> static void store_lane(double* a, type r) { *a = r.lane[m]; }
    static type add(type a, type b) { return {{a.lane[0] + b.lane[0], a.lane[1] + b.lane[1]}}; }
    static type quarter(type a) { return {{a.lane[0] * 0.25, a.lane[1] * 0.25}}; }
    static double keep_if_fixed(bool fixed, double old_value, double new_value)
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
    static type keep_if_fixed(const bool* const (&fixed)[2], type old_values, type new_values)
    {
        return {{keep_if_fixed(*fixed[0], old_values.lane[0], new_values.lane[0]),
                 keep_if_fixed(*fixed[1], old_values.lane[1], new_values.lane[1])}};
    }
};
#endif

// Blocks of 18 columns, then of 8 and 4 for the columns left over (two lanes would be no
// faster than the plain loop), from column x on; returns the first column left over, with
// 0 to 3 to go.
template <typename Column> int sweep_pair_blocks(grids& g, int x, Column c)
{
    double* const v = g.voltage_grid.data();
    const bool* const fixed = g.fixed_grid.data();
    x = wave::sweep_blocks<pairs, widest>(v, fixed, g.width(), x, c);
    x = wave::sweep_blocks<pairs, 8>(v, fixed, g.width(), x, c);
    return wave::sweep_blocks<pairs, narrowest>(v, fixed, g.width(), x, c);
}
constexpr int pairs_min_rows = wave::wavefront<pairs, widest, wave::any_height>::min_rows;
static_assert(pairs_min_rows >= wave::wavefront<pairs, 8, wave::any_height>::min_rows &&
              pairs_min_rows >= wave::wavefront<pairs, narrowest, wave::any_height>::min_rows);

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

bool processor_has_avx2()
{
#if defined(MAROVIN_RELAX_AVX2) && defined(__GNUC__) && defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool processor_has_avx512()
{
#if defined(MAROVIN_RELAX_AVX512) && defined(__GNUC__) && defined(__x86_64__)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

} // namespace

bool has_sweep_form(sweep_form form)
{
    switch (form) {
    case sweep_form::fastest:
    case sweep_form::pairs:
        return true;
    case sweep_form::avx2:
        return processor_has_avx2();
    case sweep_form::avx512:
        return processor_has_avx512();
    }
    return false;
}

void relax_cycle(grids& g, sweep_form form)
{
    if (!has_sweep_form(form))
        throw std::invalid_argument("relax_cycle: this processor or build lacks the sweep form");
    require_matching_sizes(g);
    if (g.width() < 3 || g.height() < 3) return; // no interior
    // The eight-lane form measured faster than pairs with electrodes (1.1-1.3x) and the
    // same without (docs/performance.md, "Why the sweep is fast").
    if (form == sweep_form::fastest)
        form = processor_has_avx512() ? sweep_form::avx512 : sweep_form::pairs;
    const int rows = g.height() - 2;
    int x = 1;
    if (rows >= pairs_min_rows) {
        clear_wide_registers();
#ifdef MAROVIN_RELAX_AVX2 // relax_cycle_avx2.cpp is in the build (x86-64, GCC or Clang)
        if (form == sweep_form::avx2 && g.height() == grid_size)
            x = sweep_avx2_blocks(g.voltage_grid.data(), g.fixed_grid.data(), g.width());
#endif
#ifdef MAROVIN_RELAX_AVX512 // relax_cycle_avx512.cpp is in the build
        if (form == sweep_form::avx512)
            x = sweep_avx512(g.voltage_grid.data(), g.fixed_grid.data(), g.width(), g.height());
#endif
        x = g.height() == grid_size ? sweep_pair_blocks(g, x, wave::fixed_height<grid_size>{})
                                    : sweep_pair_blocks(g, x, wave::any_height{g.height()});
    }
    plain_sweep_of_columns(g, x);
}

void relax_cycle(grids& g) { relax_cycle(g, sweep_form::fastest); }

} // namespace marovin
