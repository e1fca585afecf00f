// SPDX-License-Identifier: MIT
// Field lines traced from the conductors' surfaces through the interpolated field.
// Plain C++, no Qt.
//
// Coordinates: picture coordinates in cells. Cell (x, y) covers the square
// [x, x + 1) x [y, y + 1), so its centre is (x + 0.5, y + 0.5); x grows to the right and
// y downwards, like the pixels. A picture scaled up K times shows point (px, py) at
// pixel position (K px, K py).
#pragma once

#include "physics/cells.hpp"
#include "physics/conductors.hpp"
#include "physics/field_components.hpp"

#include <vector>

namespace marovin::physics {

struct point {
    double x = 0;
    double y = 0;
};

enum class line_end {
    conductor,      // entered a fixed cell: another conductor, the ground or the border
    length_limit,   // reached the longest allowed length
    vanishing_field // the field fell to nothing (a saddle, or deep inside a conductor), or
                    // turns back on itself (a sink of potentials that are no solution yet)
};

struct field_line {
    int start_conductor = 0;        // id of the conductor it starts on (never the ground)
    int end_conductor = free_label; // id of the fixed cell it ends in, or free_label
    line_end end = line_end::conductor;
    // True when the points run along E (the line starts on a positive charge), false when
    // they run against it (a negative one): the field points from back to front of the
    // list when true, from front to back when false.
    bool along_field = true;
    // From the starting surface on. When the line ends on a conductor, the last point is
    // where it crosses into that conductor's cell, on the cell's edge.
    std::vector<point> points;
};

struct field_line_options {
    int budget = 60;         // lines shared out among the charged conductors
    double step = 0.25;      // Runge-Kutta step, in cells along the line
    double max_length = 0;   // longest line in cells; 0 means 4 (W + H)
    double vanishing = 1e-9; // a field below this fraction of the largest |E| has vanished
};

struct field_line_set {
    std::vector<field_line> lines;
    // Seeds placed on each conductor, by id (the ground's is always 0).
    std::vector<int> seeds;
    // Lines from negative conductors that ended on a positive conductor: that
    // conductor's own lines already show the same flux, so they are left out.
    int duplicates_left_out = 0;
    // Lines that went back into their own conductor: seeds where the surface charge has
    // the sign opposite to the conductor's net charge, so the field there runs the other
    // way. Left out too.
    int returning_left_out = 0;
};

// Traces the field lines of a solved problem.
//
// Lines start on the non-ground conductors whose charge is not negligible (|Q| above
// 1e-9 of the largest non-ground |Q|). Conductor k gets max(1, round(budget |Q_k| /
// sum |Q|)) seeds, spread evenly by arc length along its surface's faces to free cells
// (its boundary contours walked in order, one after another), each just outside the
// face. From a positive conductor a line follows E, from a negative one it runs against
// E, with a classical fourth-order Runge-Kutta step of the unit direction of the
// bilinearly interpolated (E_x, E_y) (values at the cell centres; fixed cells hold 0).
// A line ends when it enters a fixed cell (any conductor, the ground or the border
// ring), after max_length cells or max_length / step steps, where the field vanishes, or
// where it is caught: within one step of where it was 16 steps before, which a line of a
// solution never is, but one of potentials that are no solution yet is in a sink, where
// the field turns back on itself and steps move next to nothing. A line from a negative
// conductor that ends on a positive non-ground conductor is dropped as a duplicate, and
// one that ends on its own conductor is dropped as pointless.
// `charges` are Q_k / eps0 by id (charges.hpp) and `field` the cells' electric_field;
// with fewer charges than conductors or a field of another size there are no lines.
// Deterministic.
field_line_set trace_field_lines(const cell_view& cells, const conductor_map& map,
                                 const std::vector<double>& charges, const field_components& field,
                                 const field_line_options& options = {});

} // namespace marovin::physics
