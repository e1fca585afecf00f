// SPDX-License-Identifier: MIT
// Prints a hash of the bits of the solutions of a few problems (with and without
// permittivities, odd sizes). The test solve_same_bits_everywhere builds this twice, once
// with the solver library as shipped (optimised, with its AVX2 and AVX-512 variants where the
// processor has them) and once from the solver's sources unoptimised and for the baseline
// instructions only, and requires the same output: the results must not depend on how the kernels
// were compiled.
#include "problems.hpp"
#include "solve/multigrid.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

int main()
{
    using namespace marovin;
    std::uint64_t hash = 1469598103934665603ull; // FNV-1a over the bits of every potential
    for (int k = 0; k < 4; ++k) {
        problems::problem p = problems::random_shapes(97 + 50 * k, 83 + 31 * k, 5 + k);
        if (k % 2) problems::random_permittivity(p, 9 + k);
        const solve::report r = solve::multigrid_solver(p.geometry()).solve(p.potential.data());
        for (double v : p.potential) {
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
        std::printf("problem %d: %d iterations, estimated error %.17g\n", k, r.iterations,
                    r.estimated_error);
    }
    std::printf("hash %016llx\n", static_cast<unsigned long long>(hash));
    return 0;
}
