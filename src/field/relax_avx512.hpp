// SPDX-License-Identifier: MIT
// The relaxation sweep with eight lanes to an AVX-512 register, each lane's steps read and
// written eight cells at a time (relax_cycle_avx512.cpp). Only for processors with
// AVX-512 F, VL, BW and DQ and BMI2, which relax_cycle.cpp checks at run time before
// calling it. This header declares nothing inline: the file that defines the sweep is
// compiled for those processors alone.
#pragma once

namespace marovin {

// The plain sweep of every interior column of a width x height grid stored from `voltage`
// and `fixed` (column after column), bit for bit. Needs width and height of at least 3.
void sweep_avx512(double* voltage, const bool* fixed, int width, int height);

} // namespace marovin
