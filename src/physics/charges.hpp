// SPDX-License-Identifier: MIT
// Charge per unit length on each conductor from the discrete Gauss law, the field energy,
// and the checks that tie them together. Plain C++, no Qt.
//
// Units: charges and energies are in units of eps0 times potential (charge) and eps0
// times potential squared (energy), per unit length; units.hpp turns them into SI.
#pragma once

#include "physics/cells.hpp"
#include "physics/conductors.hpp"

#include <string>
#include <vector>

namespace marovin::physics {

// Q_k / eps0 for every conductor, indexed by id (the ground at 0):
//   Q_k / eps0 = sum over the cells c of k of sum over the faces of c to cells n outside k
//                of e_f (V_c - V_n)
// with e_f the face coefficient (cells.hpp). Faces inside a conductor cancel and are
// skipped; faces between the border ring and cells beyond the grid do not exist.
std::vector<double> conductor_charges(const cell_view& cells, const conductor_map& map);

// W / eps0 = 1/2 sum over the faces between cells not both in the same conductor of
// e_f (V_a - V_b)^2 (free cells are never "in the same conductor").
double field_energy(const cell_view& cells, const conductor_map& map);

// The charges and how well they agree with the energy, as data a caller can print.
// At a converged solution sum_k Q_k V_k = 2 W (Green's reciprocity: the free cells carry
// no charge) and the charges add up to zero (every face gives and takes the same flux);
// both hold only as far as the free cells' residuals are zero.
struct charge_report {
    std::vector<double> charges;       // Q_k / eps0 by id
    double total = 0;                  // sum of the charges
    double largest = 0;                // largest |Q_k|
    double charge_potential_sum = 0;   // sum_k Q_k V_k
    double twice_energy = 0;           // 2 W / eps0
    double energy_mismatch = 0;        // |sum Q V - 2 W| / |2 W| (0 when both are 0)
    double relative_total = 0;         // |total| / largest (0 when every charge is 0)
    std::vector<std::string> failures; // one sentence per failed check; empty when all hold
};

// Fails a check when a relative figure exceeds `tolerance`. When every conductor is at 0
// (a picture of free space and grounded electrodes only) the answer is no field: both
// figures are then 0 once every potential is within `tolerance` of 0 colour steps.
charge_report check_charges(const cell_view& cells, const conductor_map& map,
                            double tolerance = 1e-6);

} // namespace marovin::physics
