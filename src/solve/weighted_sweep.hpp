// SPDX-License-Identifier: MIT
// One Gauss-Seidel sweep of the flux-conserving stencil with permittivities. Plain C++.
#pragma once

#include "solve/stencil.hpp"

namespace marovin::solve {

// One sweep in place over the interior cells, x outer and y inner: every free cell becomes
// the face-weighted mean of its four neighbours,
//   V = (((c_w V_w + c_n V_n) + c_e V_e) + c_s V_s) / (((c_w + c_n) + c_e) + c_s),
// with c the face coefficients of `f` (faces(g)), w/e the cells x - 1 / x + 1 and n/s the
// cells y - 1 / y + 1. Fixed cells and the border ring are left as they are.
void weighted_sweep(const geometry& g, const face_coefficients& f, double* potential);

} // namespace marovin::solve
