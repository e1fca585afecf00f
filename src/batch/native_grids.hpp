// SPDX-License-Identifier: MIT
// The field problem at a picture's own width and height, for --size native: the same
// initialisation, sweep and field strength as the 200 x 200 grids, on W x H arrays.
#pragma once

#include "display/surfaces.hpp"
#include "field/random.hpp"
#include "solve/multigrid.hpp"

#include <memory>
#include <string>
#include <vector>

namespace marovin {

struct native_grids {
    int width = 0, height = 0;
    std::vector<double> voltage;   // cell (x, y) at x * height + y
    std::unique_ptr<bool[]> fixed; // electrodes
    std::vector<double> field;

    solve::geometry geometry() const { return {width, height, fixed.get(), nullptr}; }
};

// As initialise_arrays, reading every pixel of the picture (white: free at 510 (r - 0.5),
// one draw per white cell in scan order; pure red: R; pure blue: -B; any other colour: 0;
// then the border ring free at 0).
native_grids initialise_native(const surface& picture, uniform_random& random);

// One Gauss-Seidel sweep in place over the interior, x outer, y inner: every free cell
// becomes (((left + lower) + right) + upper) / 4, as relax_cycle.
void relax_native(native_grids& g);

// As calculate_field_strength.
void field_strength_native(native_grids& g);

// As grid_csv_text.
std::string native_csv_text(const native_grids& g);

} // namespace marovin
