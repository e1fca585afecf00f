// SPDX-License-Identifier: MIT
// A batch run with other edges than the grounded box, or with floating conductors: the
// solve or the sweeps on the extended grid (solve/edges.hpp), the picture's potentials from
// it, and what the physics outputs need to follow the edges.
#pragma once

#include "batch/options.hpp"
#include "batch/sweeps.hpp"
#include "field/grids.hpp"
#include "physics/edge_solve.hpp"
#include "solve/multigrid.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marovin {

struct edge_run {
    // The extended grid, its potentials, the floating conductors (the given ones in scan
    // order, then the far ring when it floats) and their solution.
    physics::edge_solution solution;
    // The conductors of the extended grid, the floating ones (ids floating_ids) last.
    physics::conductor_map map;
    std::vector<int> floating_ids;
    bool far_floats = false;
    // The solves as one report (--solve): iterations added up, the largest residual and
    // the error of the sum (each solve's estimate times |its potential|).
    std::optional<solve::report> solved;
    sweep_result sweeps;
    // What the run has to say: a floating colour that does not occur, a field that is not
    // there.
    std::vector<QString> warnings;

    physics::cell_view view() const { return solution.view(); }
    solve::geometry geometry() const { return solution.grid.solver_geometry(); }
    // "fixed", "floating" or "far" for conductor `id` of `map`.
    const char* kind(int id) const;
};

// Runs the problem of `g` (initialised; the picture's permittivities or empty; group: per
// cell the index of its --floating colour, or -1) with o.edges and o.floating, by --solve or
// by sweeps as `o` says, and leaves the picture's potentials in g. `stop` as for the other
// runs. Needs: floating conductors and a floating far ring only with --solve (the options
// ensure it).
// `border`: the colours of the picture's outermost cells as initialise_arrays read them
// (dielectrics as white); those on sides that are not grounded become what their colour
// says, as every other cell did (initialise_arrays makes the whole ring the box).
edge_run run_with_edges(const batch_options& o, grids& g, const std::vector<double>& permittivity,
                        const std::vector<int>& group,
                        const std::vector<std::pair<std::size_t, colour_value>>& border,
                        progress_bar& progress, const std::function<bool()>& stop);

// The text of an edge kind.
const char* edge_name(solve::edge_kind k);

} // namespace marovin
