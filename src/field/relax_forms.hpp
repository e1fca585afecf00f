// SPDX-License-Identifier: MIT
// The forms the relaxation sweep can take. Every form gives the plain sweep's results bit
// for bit; relax_cycle(g) takes the one that measured fastest (docs/performance.md,
// "Why the sweep is fast"). Choosing one is for the tests, which run each form the
// processor has, and for the benchmarks.
#pragma once

#include "field/grids.hpp"

#include <cstdint>

namespace marovin {

enum class sweep_form : std::uint8_t {
    fastest, // relax_cycle(g)'s: avx512 where the processor has it, else pairs (which
             // measured faster than avx2)
    pairs,   // two lanes to a register: SSE2 on x86-64, plain C++ elsewhere; every processor
    avx2,    // four lanes to an AVX2 register at the window's height (pairs at others), on
             // x86-64 processors with AVX2
    avx512,  // eight lanes to an AVX-512 register, four steps of a lane read and written at
             // once, for grids at least 64 cells high and 18 wide (pairs at others), on
             // x86-64 processors with AVX-512 F, VL, BW and DQ and BMI2
};

// Whether this build and this processor have the form.
bool has_sweep_form(sweep_form form);

// relax_cycle(g) in the given form. Throws std::invalid_argument when the processor or
// the build does not have it.
void relax_cycle(grids& g, sweep_form form);

} // namespace marovin
