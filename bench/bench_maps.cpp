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

void literal_voltage_field(const grids& g, surface& picture1)
{
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            set_pixel(picture1, x, y, spectrum_gradient((g.voltage_grid[x][y] + 255) / 510));
}

void literal_field_strength(const grids& g, surface& picture1)
{
    const auto& e = g.field_grid;
    double max = e[1][1], min = e[1][1];
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            if (e[x][y] > max) max = e[x][y];
            if (e[x][y] < min) min = e[x][y];
        }
    }
    if (max == min) return;
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y)
            set_pixel(picture1, x, y, spectrum_gradient((e[x][y] - min) / (max - min)));
}

void literal_equipotentials(const grids& g, surface& picture1, double number, double width)
{
    const double h = width / 2;
    for (int x = 0; x < grid_size; ++x) {
        for (int y = 0; y < grid_size; ++y) {
            const double v = g.voltage_grid[x][y];
            colour_value colour = black;
            const double step = 510 / number;
            for (double level = -255; level <= 255; level += step)
                if (v > level - h && v < level + h) colour = spectrum_gradient((v + 255) / 510);
            if (g.fixed_grid[x][y]) colour = spectrum_gradient((v + 255) / 510);
            set_pixel(picture1, x, y, colour);
        }
    }
}

template <typename Draw> bench_function drawing(Draw draw)
{
    return [draw](benchmark::State& state) {
        const auto g = make_relaxed_grids(layout::shapes, 1, relaxing_sweeps);
        surface picture1 = make_surface(grid_size, grid_size, white);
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
    register_pair("draw_voltage_field", "relaxed_shapes", drawing(literal_voltage_field),
                  drawing(draw_voltage_field));
    register_pair("draw_field_strength", "relaxed_shapes", drawing(literal_field_strength),
                  drawing([](const grids& g, surface& s) { draw_field_strength(g, s); }));
    for (double number : {10.0, 1000.0, 100000.0}) {
        const benchmark_pair pair = register_pair(
            "draw_equipotentials", "number_" + std::to_string(static_cast<int>(number)),
            drawing([number](const grids& g, surface& s) {
                literal_equipotentials(g, s, number, bandwidth);
            }),
            drawing([number](const grids& g, surface& s) {
                draw_equipotentials(g, s, number, bandwidth);
            }));
        // Tens of billions of level tests: one drawing takes seconds, and says enough.
        if (number > 1000) pair.reference->Iterations(1)->Repetitions(1);
    }
}

} // namespace marovin::bench
