// The maps painted on the output display, one pixel per cell: pixel (x, y) shows
// cell (x, y). Each procedure overwrites all 200 x 200 pixels (or, for a flat field
// grid, none).
#pragma once

#include "display/surfaces.hpp"
#include "field/grids.hpp"

namespace marovin {

// Colour map of the potential: spectrum_gradient((V + 255) / 510).
void draw_voltage_field(const grids& g, surface& picture1);

// Black, with bands around the equipotential levels coloured like the voltage map, and
// every electrode coloured whatever the bands give. `number` and `bandwidth` are the
// values of the "Number:" and "Bandwidth:" boxes.
void draw_equipotentials(const grids& g, surface& picture1, double number, double bandwidth);

// Colour map of field_grid scaled between its smallest and largest value. Returns false,
// leaving the picture untouched, when the grid is flat.
bool draw_field_strength(const grids& g, surface& picture1);

} // namespace marovin
