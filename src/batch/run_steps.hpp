// SPDX-License-Identifier: MIT
// The middle steps of a batch run (batch/run.hpp), for programs that make the run's
// problem and relax or solve it as marovin-batch does, with the same bits, but keep the
// results instead of writing files (the Python module, src/python/).
#pragma once

#include "batch/edge_run.hpp"
#include "batch/options.hpp"
#include "batch/run.hpp"
#include "batch/sweeps.hpp"
#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "solve/multigrid.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace marovin {

// The field problem of a run: the grids and the permittivity of every cell (x * height + y;
// empty without dielectrics).
struct batch_problem {
    std::unique_ptr<grids> g;
    std::vector<double> permittivity;
    // With --loss-tangent: the loss tangent of every cell (x * height + y), 0 outside the
    // lossy dielectrics; empty without.
    std::vector<double> loss_tangent;
    // With --floating: the floating colour of every cell (x * height + y), or -1.
    std::vector<int> floating_group;
    // With other edges than grounded: the outermost cells' colours, which the grids make the
    // grounded box (read again after initialise_arrays).
    std::vector<std::pair<std::size_t, colour_value>> border_colours;
};

// What relaxing or solving did, and how long it took.
struct relaxation {
    sweep_result sweeps;
    std::optional<solve::report> solved;
    double seconds = 0;
    // A run with other edges or floating conductors: its extended grid and solution.
    std::optional<edge_run> edges;
};

// Initialise: the grids set up from the loaded picture as "Initialise arrays" does, the
// free cells' potentials drawn from `seed`, the dielectrics', floating colours' and loss
// tangents' cells noted; the picture is released afterwards. Warnings go to streams.err.
batch_problem initialise(const batch_options& o, surface& picture2, std::uint64_t seed,
                         const batch_streams& streams);

// Relax or solve: --solve, --until or --cycles on the problem, timed; asks
// streams.stop_requested between sweeps or iterations (the result then says stopped).
relaxation relax_or_solve(const batch_options& o, batch_problem& p, progress_bar& progress,
                          const batch_streams& streams);

} // namespace marovin
