// SPDX-License-Identifier: MIT
// Grid states and pairing of benchmarks shared by the benchmark files.
#pragma once

#include "field/grids.hpp"
#include "reference_procedures.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace marovin::bench {

inline constexpr int interior_cells = (grid_size - 2) * (grid_size - 2);

enum class layout { free, scattered, shapes };

// A source picture: all white (free), 30 % of the pixels electrodes at random
// (scattered), or 30 % covered by electrode discs and rectangles (shapes). Electrodes
// are red, blue or black at random intensities.
std::vector<colour_value> make_picture(layout kind, std::uint64_t seed);

// Grids initialised from such a picture.
std::unique_ptr<grids> make_grids(layout kind, std::uint64_t seed);

// The same grids, relaxed by `sweeps` plain sweeps, with the field strength computed.
std::unique_ptr<grids> make_relaxed_grids(layout kind, std::uint64_t seed, int sweeps);

// Reports the time per cell for `cells` cells per iteration.
void count_cells(benchmark::State& state, double cells);

// Registers the benchmarks "<subject>/<case>/reference" and "<subject>/<case>/fast"; the
// run ends with a table of their times and ratios.
using bench_function = std::function<void(benchmark::State&)>;
struct benchmark_pair {
    benchmark::internal::Benchmark* reference;
    benchmark::internal::Benchmark* fast;
};
benchmark_pair register_pair(const std::string& subject, const std::string& name,
                             bench_function reference, bench_function fast);

void register_relax_cycle_benchmarks();
void register_map_benchmarks();
void register_solve_benchmarks();

} // namespace marovin::bench
