// SPDX-License-Identifier: MIT
// The relaxation sweep with four lanes to an AVX2 register, for processors that have AVX2
// (this file alone is compiled for them; relax_cycle.cpp chooses it at run time). The
// wavefront is relax_wavefront.hpp's, the same as the SSE2 form's, in blocks of 36 columns
// (9 registers of four lanes, lanes j, j + 9, j + 18 and j + 27 in register j).
//
// This file must include nothing that defines inline functions with external linkage
// (grids.hpp, the standard library's algorithms): their AVX2 builds here could be the
// ones the linker keeps for the whole program.
#include "field/relax_wavefront.hpp"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace marovin {
namespace {

// Four potentials, one of each of four lanes.
struct quads {
    using type = __m256d;
    static constexpr int width = 4;
    static type zero() { return _mm256_setzero_pd(); }
    // Broadcasts are loads alone and blends run on any of three ports, where inserting
    // into a register's high half (movhpd, vinsertf128) takes the one shuffle port, which
    // then bounds the sweep.
    static type gather(const double* const (&at)[4])
    {
        const type low = _mm256_blend_pd(_mm256_broadcast_sd(at[0]), _mm256_broadcast_sd(at[1]), 0b0010);
        const type high = _mm256_blend_pd(_mm256_broadcast_sd(at[2]), _mm256_broadcast_sd(at[3]), 0b1000);
        return _mm256_blend_pd(low, high, 0b1100);
    }
    template <int m> static type with_lane(type r, const double* a)
    {
        return _mm256_blend_pd(r, _mm256_broadcast_sd(a), 1 << m);
    }
    // (*a, r[0], r[1], r[2])
    static type shift_in(const double* a, type r)
    {
        return _mm256_blend_pd(_mm256_permute4x64_pd(r, _MM_SHUFFLE(2, 1, 0, 0)),
                               _mm256_broadcast_sd(a), 0b0001);
    }
    // (r[1], r[2], r[3], *a)
    static type shift_out(type r, const double* a)
    {
        return _mm256_blend_pd(_mm256_permute4x64_pd(r, _MM_SHUFFLE(3, 3, 2, 1)),
                               _mm256_broadcast_sd(a), 0b1000);
    }
    template <int m> static void store_lane(double* a, type r)
    {
        if constexpr (m == 0)
            _mm_storel_pd(a, _mm256_castpd256_pd128(r));
        else if constexpr (m == 1)
            _mm_storeh_pd(a, _mm256_castpd256_pd128(r));
        else if constexpr (m == 2)
            _mm_storel_pd(a, _mm256_extractf128_pd(r, 1));
        else
            _mm_storeh_pd(a, _mm256_extractf128_pd(r, 1));
    }
    static type add(type a, type b) { return _mm256_add_pd(a, b); }
    static type quarter(type a) { return _mm256_mul_pd(a, _mm256_set1_pd(0.25)); }
    // keep_masks[f]: lane m all ones where bit m of f is set.
    alignas(32) static constexpr std::uint64_t keep_masks[16][4]{
        {0, 0, 0, 0},          {~0ull, 0, 0, 0},          {0, ~0ull, 0, 0},
        {~0ull, ~0ull, 0, 0},  {0, 0, ~0ull, 0},          {~0ull, 0, ~0ull, 0},
        {0, ~0ull, ~0ull, 0},  {~0ull, ~0ull, ~0ull, 0},  {0, 0, 0, ~0ull},
        {~0ull, 0, 0, ~0ull},  {0, ~0ull, 0, ~0ull},      {~0ull, ~0ull, 0, ~0ull},
        {0, 0, ~0ull, ~0ull},  {~0ull, 0, ~0ull, ~0ull},  {0, ~0ull, ~0ull, ~0ull},
        {~0ull, ~0ull, ~0ull, ~0ull}};
    // A bitwise select: blendv takes each lane whole from one operand by its mask's sign.
    static type keep_if_fixed(const bool* const (&fixed)[4], type old_values, type new_values)
    {
        const std::size_t which = std::size_t{*fixed[0]} + 2 * std::size_t{*fixed[1]} +
                                  4 * std::size_t{*fixed[2]} + 8 * std::size_t{*fixed[3]};
        const type keep = _mm256_load_pd(reinterpret_cast<const double*>(keep_masks[which]));
        return _mm256_blendv_pd(new_values, old_values, keep);
    }
};

using window_column = wave::fixed_height<wave::window_height>;
static_assert(wave::wavefront<quads, avx2_lanes, window_column>::min_rows <= wave::window_height - 2);

} // namespace

// Only for the window's height: every lane's place is a constant there, and a second
// build of the wavefront for heights read at run time would take the compiler several
// times as long again (the other heights take the SSE2 form).
int sweep_avx2_blocks(double* voltage, const bool* fixed, int width)
{
    return wave::sweep_blocks<quads, avx2_lanes>(voltage, fixed, width, 1, window_column{});
}

} // namespace marovin
