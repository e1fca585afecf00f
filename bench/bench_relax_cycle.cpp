// SPDX-License-Identifier: MIT
// The relaxation sweep: relax_cycle (eight lanes to an AVX-512 register on processors with
// AVX-512, else two lanes to an SSE2 register) against the plain loop, and its other forms:
// relax_cycle_pairs (two lanes to an SSE2 register) on processors with AVX-512, and
// relax_cycle_avx2 (four lanes to an AVX2 register) on processors with AVX2.
#include "bench_states.hpp"
#include "field/random.hpp"
#include "field/relax_forms.hpp"

#include <array>
#include <memory>
#include <utility>

namespace marovin::bench {

namespace {

void sweep_in_pairs(grids& g) { relax_cycle(g, sweep_form::pairs); }
void sweep_in_avx2(grids& g) { relax_cycle(g, sweep_form::avx2); }

// Sweep after sweep on one grid, as a run does (the branch predictor may learn the
// plain loop's electrode pattern).
template <void (*sweep)(grids&)> bench_function repeated_sweeps(layout kind)
{
    return [kind](benchmark::State& state) {
        auto g = make_grids(kind, 1);
        for (auto _ : state) {
            sweep(*g);
            benchmark::ClobberMemory();
        }
        count_cells(state, interior_cells);
    };
}

// The first sweep after an initialisation: each sweep starts from one of several freshly
// initialised states, restored (untimed) before it, so no electrode pattern repeats from
// one sweep to the next.
template <void (*sweep)(grids&)> bench_function first_sweeps(layout kind)
{
    return [kind](benchmark::State& state) {
        constexpr int states = 8;
        std::array<std::unique_ptr<grids>, states> initialised;
        for (int i = 0; i < states; ++i)
            initialised[i] = make_grids(kind, 100 + i);
        auto g = std::make_unique<grids>();
        int next = 0;
        for (auto _ : state) {
            state.PauseTiming();
            g->voltage_grid = initialised[next]->voltage_grid;
            g->fixed_grid = initialised[next]->fixed_grid;
            next = (next + 1) % states;
            state.ResumeTiming();
            sweep(*g);
            benchmark::ClobberMemory();
        }
        count_cells(state, interior_cells);
    };
}

// Sweep after sweep on a free grid of another size: the lanes' places are worked out at
// run time, where at the window's height they are constants.
template <void (*sweep)(grids&)> bench_function sized_sweeps(int width, int height)
{
    return [width, height](benchmark::State& state) {
        grids g(width, height);
        uniform_random random(1);
        initialise_arrays(
            g, [](int, int) { return white; }, random);
        for (auto _ : state) {
            sweep(g);
            benchmark::ClobberMemory();
        }
        count_cells(state, double(width - 2) * double(height - 2));
    };
}

template <void (*fast)(grids&)> void register_sweeps(const std::string& subject)
{
    const std::array<std::pair<const char*, layout>, 3> layouts{
        {{"free", layout::free},
         {"scattered_30%", layout::scattered},
         {"shapes_30%", layout::shapes}}};
    for (auto [name, kind] : layouts)
        register_pair(subject, name, repeated_sweeps<reference::plain_sweep>(kind),
                      repeated_sweeps<fast>(kind));
    register_pair(subject, "free_201x199", sized_sweeps<reference::plain_sweep>(201, 199),
                  sized_sweeps<fast>(201, 199));
    for (auto [name, kind] : layouts)
        if (kind != layout::free)
            register_pair(subject, std::string("first_sweep_") + name,
                          first_sweeps<reference::plain_sweep>(kind), first_sweeps<fast>(kind));
}

} // namespace

void register_relax_cycle_benchmarks()
{
    register_sweeps<relax_cycle>("relax_cycle");
    if (has_sweep_form(sweep_form::avx512)) register_sweeps<sweep_in_pairs>("relax_cycle_pairs");
    if (has_sweep_form(sweep_form::avx2)) register_sweeps<sweep_in_avx2>("relax_cycle_avx2");
}

} // namespace marovin::bench
