// SPDX-License-Identifier: MIT
// The maps painted on the output display, one pixel per cell: pixel (x, y) shows
// cell (x, y). Each procedure overwrites the pixel of every cell of g's size (or, for a
// flat field grid, none): all of a width x height surface (make_output_display), the
// part that lies inside a smaller one. Grids whose three grids differ in size are refused
// with std::invalid_argument.
#pragma once

#include "display/surfaces.hpp"
#include "field/grids.hpp"

namespace marovin {

// Colour map of the potential: spectrum_gradient((V + 255) / 510).
void draw_voltage_field(const grids& g, surface& picture1);

// Black, with bands around the equipotential levels coloured like the voltage map, and
// every electrode coloured whatever the bands give. `number` and `bandwidth` are the
// values of the "Number:" and "Bandwidth:" boxes, read once per drawing. A cell at
// potential V is in the band of level L when V > L - w / 2 and V < L + w / 2. The levels
// are -255 and then each previous level plus 510 / number while at most 255
// (equipotential_levels.hpp):
//  - a number that is 0, negative or not a number gives no levels: only electrodes;
//  - a number whose list would not end within max_levels levels (infinity, or one so
//    large that the step is tiny) makes every potential in -255 - w / 2 .. 255 + w / 2
//    (exclusive) count as in a band, when w > 0;
//  - infinite or NaN widths and potentials are decided by the comparisons alone.
void draw_equipotentials(const grids& g, surface& picture1, double number, double bandwidth);

// Colour map of field_grid scaled between its smallest and largest value:
// spectrum_gradient((E - min) / (max - min)), with max and min starting at
// field_grid[1][1] (at the nearest cell of a grid only one cell wide or high) and updated
// by a scan of every cell (a NaN cell changes neither).
// Returns false, leaving the picture untouched, when the grid is flat.
bool draw_field_strength(const grids& g, surface& picture1);

} // namespace marovin
