// SPDX-License-Identifier: MIT
// The relaxation sweep with eight lanes to an AVX-512 register, each lane's steps read and
// written eight cells at a time (relax_cycle_avx512.cpp). Only for processors with
// AVX-512 F, VL, BW and DQ and BMI2, which relax_cycle.cpp checks at run time before
// calling it. This header declares nothing inline: the file that defines the sweep is
// compiled for those processors alone.
#pragma once

namespace marovin {

// The plain sweep of the interior columns of a width x height grid stored from `voltage`
// and `fixed` (column after column), bit for bit, from column 1 up to the first one
// returned: all of them (width - 1), or none (1) where the grid is too low or too narrow
// for the form (the caller sweeps those another way).
int sweep_avx512(double* voltage, const bool* fixed, int width, int height);

} // namespace marovin
