// SPDX-License-Identifier: MIT
// The conductors of the window's grids with their charges and capacitance matrix, as the
// physics computes them, and the same as CSV text. Plain C++, no Qt.
#pragma once

#include "physics/capacitance.hpp"
#include "physics/charges.hpp"
#include "physics/conductors.hpp"
#include "physics/grid_arrays.hpp"

#include <optional>
#include <string>

namespace marovin {

// The capacitance matrix takes one converged solve per conductor; beyond this many
// conductors it is left out (each solve of a 200 x 200 grid takes milliseconds).
inline constexpr int max_capacitance_conductors = 64;
// The potentials count as converged when the estimated error (convergence.hpp) is at most
// this fraction of the largest |potential| of a fixed cell (1 when all are 0).
inline constexpr double converged_fraction = 1e-6;

struct conductor_report {
    physics::conductor_map map;
    // The charges of the current potentials (Q / eps0 by id) and their checks.
    physics::charge_report charges;
    // Depends only on which cells form which conductor; none beyond
    // max_capacitance_conductors.
    std::optional<physics::capacitance_matrix> capacitance;
    double residual = 0;        // solve::largest_residual of the current potentials
    double estimated_error = 0; // estimated_error() of the current potentials
    double scale = 1;           // largest |potential| of a fixed cell, 1 when all are 0
    bool converged = false;     // estimated_error <= converged_fraction * scale
};

// The report of the grids now. A `previous` report of the same conductors (the same
// labels on every cell) lends its capacitance matrix instead of solving again.
conductor_report report_conductors(const grid_arrays& grids,
                                   const conductor_report* previous = nullptr);

// The report as CSV (comma-separated, a period before decimals, lines ended by LF, each
// number with the fewest digits that read back to the same double): the conductors
//   conductor,potential,cells,charge (eps0),self-capacitance (eps0),self-capacitance (pF/m)
// with the ground as conductor 0 and its capacitance fields empty, then after an empty
// line the capacitance matrix C/eps0 (a header row and a header column of conductor ids),
// then after another the same in pF/m.
std::string conductor_csv(const conductor_report& report);

// The fewest digits that read back to the same double, with a period ("inf", "nan" when
// not finite).
std::string shortest_text(double value);

} // namespace marovin
