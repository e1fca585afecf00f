// SPDX-License-Identifier: MIT
#include "bench_states.hpp"

#include "field/random.hpp"

#include <random>

namespace marovin::bench {

namespace {

// The share of cells made electrodes: the chance of each pixel in the scattered layout, and the
// coverage the shapes layout paints up to.
constexpr double electrode_share = 0.3;

// Each of the three kinds is equally likely. Intensity runs from 1, so a red or blue electrode is
// never black: blue intensity 200, for example, gives 200 * 65536 = 13107200.
colour_value random_electrode(std::mt19937_64& random)
{
    std::uniform_int_distribution<int> intensity(1, 255), kind(0, 2);
    switch (kind(random)) {
    case 0:
        return intensity(random); // red: positive
    case 1:
        return intensity(random) * 65536; // blue: negative
    default:
        return black;
    }
}

} // namespace

// Cells are stored column by column (x * grid_size + y), and a given seed always gives the same
// picture.
std::vector<colour_value> make_picture(layout kind, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<colour_value> picture(grid_size * grid_size, white);
    auto at = [&](int x, int y) -> colour_value& { return picture[x * grid_size + y]; };
    switch (kind) {
    case layout::free:
        break;
    case layout::scattered: {
        std::bernoulli_distribution electrode(electrode_share);
        for (auto& pixel : picture)
            if (electrode(random)) pixel = random_electrode(random);
        break;
    }
    case layout::shapes: {
        std::uniform_int_distribution<int> coordinate(0, last_cell), radius(3, 25);
        // Only cells that were white count towards `covered`, so overlapping shapes are not
        // counted twice; the last shape may push coverage past the share.
        int covered = 0, shapes = 0;
        while (covered < electrode_share * grid_size * grid_size) {
            const int cx = coordinate(random), cy = coordinate(random), r = radius(random);
            const colour_value colour = random_electrode(random);
            // Shapes alternate between ellipses and rectangles, both 2r + 1 wide and about r + 1
            // tall, clipped at the picture's edges.
            const bool disc = shapes++ % 2 == 0;
            for (int x = std::max(0, cx - r); x <= std::min(last_cell, cx + r); ++x) {
                for (int y = std::max(0, cy - r / 2); y <= std::min(last_cell, cy + r / 2); ++y) {
                    // Keeps cells with dx² + 4dy² ≤ r². With r = 10, the offset (6, 4) gives 36 +
                    // 64 = 100 and stays inside.
                    if (disc && (x - cx) * (x - cx) + 4 * (y - cy) * (y - cy) > r * r) continue;
                    covered += at(x, y) == white;
                    at(x, y) = colour;
                }
            }
        }
        break;
    }
    }
    return picture;
}

std::unique_ptr<grids> make_grids(layout kind, std::uint64_t seed)
{
    const std::vector<colour_value> picture = make_picture(kind, seed);
    auto g = std::make_unique<grids>();
    uniform_random random(seed);
    // The seed also drives the initial potentials, so a kind and a seed always reproduce the same
    // grids.
    initialise_arrays(
        *g, [&](int x, int y) { return picture[x * grid_size + y]; }, random);
    return g;
}

std::unique_ptr<grids> make_relaxed_grids(layout kind, std::uint64_t seed, int sweeps)
{
    auto g = make_grids(kind, seed);
    for (int i = 0; i < sweeps; ++i)
        reference::plain_sweep(*g);
    // The field strength is computed after the sweeps, so the map benchmarks draw from a relaxed
    // field.
    calculate_field_strength(*g);
    return g;
}

void count_cells(benchmark::State& state, double cells)
{
    // Cells per second, inverted: seconds per cell.
    state.counters["time_per_cell"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * cells,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

benchmark_pair register_pair(const std::string& subject, const std::string& name,
                             bench_function reference, bench_function fast)
{
    // The "/reference" and "/fast" suffixes are the names the ratio reporter pairs.
    const std::string base = subject + "/" + name;
    return {benchmark::RegisterBenchmark((base + "/reference").c_str(), std::move(reference))
                ->Unit(benchmark::kMicrosecond),
            benchmark::RegisterBenchmark((base + "/fast").c_str(), std::move(fast))
                ->Unit(benchmark::kMicrosecond)};
}

} // namespace marovin::bench
