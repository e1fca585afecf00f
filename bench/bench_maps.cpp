// SPDX-License-Identifier: MIT
// The maps against literal per-cell loops that draw the same pictures pixel by pixel
// through set_pixel, the equipotential one testing every level for every cell.
#include "bench_states.hpp"
#include "display/maps.hpp"
#include "gradient/gradients.hpp"

#include <string>

namespace marovin::bench {

namespace {

constexpr int picture_cells = grid_size * grid_size;
constexpr double bandwidth = 10;
constexpr int relaxing_sweeps = 2000;

template <typename Draw> bench_function drawing(Draw draw)
{
    return [draw](benchmark::State& state) {
        const auto g = make_relaxed_grids(layout::shapes, 1, relaxing_sweeps);
        surface picture1 = make_output_display();
        for (auto _ : state) {
            draw(*g, picture1);
            benchmark::DoNotOptimize(picture1.image.constBits());
            benchmark::ClobberMemory();
        }
        count_cells(state, picture_cells);
    };
}

} // namespace

void register_map_benchmarks()
{
    register_pair("draw_voltage_field", "relaxed_shapes",
                  drawing(reference::per_pixel_voltage_field), drawing(draw_voltage_field));
    register_pair("draw_field_strength", "relaxed_shapes",
                  drawing(reference::per_pixel_field_strength),
                  drawing([](const grids& g, surface& s) { draw_field_strength(g, s); }));
    for (double number : {10.0, 1000.0, 100000.0}) {
        const benchmark_pair pair = register_pair(
            "draw_equipotentials", "number_" + std::to_string(static_cast<int>(number)),
            drawing([number](const grids& g, surface& s) {
                reference::per_pixel_equipotentials(g, s, number, bandwidth);
            }),
            drawing([number](const grids& g, surface& s) {
                draw_equipotentials(g, s, number, bandwidth);
            }));
        // Tens of billions of level tests: one drawing takes seconds, and says enough.
        if (number > 1000) pair.reference->Iterations(1)->Repetitions(1);
    }
}

} // namespace marovin::bench
