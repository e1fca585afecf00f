// SPDX-License-Identifier: MIT
// The transmission-line parameters of a finished run (--line-parameters, and "lines" in the
// JSON summary): the capacitance matrices with and without the dielectrics, solved on the
// run's grid (its edges and floating conductors as the capacitance matrix has them) or on
// the refined picture (--refine, --extrapolate; its edges and floating conductors the same),
// with the dielectric losses when asked, and
// physics/lines.hpp's parameters from them.
//
// Every signal conductor is a conductor of the capacitance matrix: each but the ground,
// floating ones excluded. Without dielectrics C0 = C and its solves are skipped.
#pragma once

#include "batch/options.hpp"
#include "physics/capacitance.hpp"
#include "physics/lines.hpp"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace marovin {

struct finished_run;
class run_physics;

// The matrices of one grid.
struct line_level {
    int factor = 0;          // the refinement K; 0: the run's grid
    std::size_t cells = 0;   // of the grid the matrices were solved on
    physics::square_matrix c, c0, d;
    bool vacuum_solved = false; // false: no dielectric, C0 = C
    // The capacitance matrices' failed checks, and conductors the refinement joined.
    std::vector<std::string> failures;
};

struct line_results {
    std::vector<line_level> levels; // one, or K, 2K, 4K with --extrapolate
    // From the last level, or from the extrapolated matrices.
    physics::line_parameters parameters;
    physics::square_matrix d; // the loss matrix D / eps0 they come from (empty without losses)
    // --extrapolate: per line, the observed orders of C_ii and C0_ii (NaN: none) and the
    // error estimates of Z0 (ohm) and eps_eff (the extrapolation's correction to them).
    struct estimate {
        double c_order = 0, c0_order = 0, z0_error = 0, eps_eff_error = 0;
    };
    std::vector<estimate> estimates;
};

// Whether the run writes --line-parameters.
bool wants_line_parameters(const batch_options& o);

// The results of the run, solved when first asked for and kept in the run's physics.
const line_results& line_results_of(const finished_run& run);

// The capacitance matrix of a body of revolution with --refine K (and --extrapolate): the
// source run_physics::capacitance() takes instead of the run's grid. It solves the matrix on
// the picture refined K times (or K, 2K, 4K, each entry then extrapolated) as in
// physics/refine.hpp, rows and columns in the run's order of conductors, and writes how into
// run.physics->capacitance_notes. `run` must outlive the source.
std::function<physics::capacitance_matrix(const physics::capacitance_options&)>
refined_capacitance_source(const finished_run& run);

// Why a run cannot make its line parameters, before any solve (--refine beyond the memory:
// how much it needs), or an empty text. `width` x `height`: the run's grid.
QString line_memory_refusal(const batch_options& o, int width, int height);
// The memory the refined grids of --refine or --extrapolate need at most, in bytes.
double line_memory_needed(const batch_options& o, int width, int height);

// --line-parameters' file: CSV with # notes that give the definitions and units.
QByteArray line_parameters_csv(const finished_run& run);
// The summary's "lines" object.
QJsonObject lines_json(const line_results& results);

} // namespace marovin
