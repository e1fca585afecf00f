// SPDX-License-Identifier: MIT
// The pseudo-random generator that gives free cells their starting potentials.
#pragma once

#include <cstdint>
#include <random>

namespace marovin {

// Uniform numbers in [0, 1): the top 53 bits of a 64-bit Mersenne Twister, so the
// result is a multiple of 2^-53 and can never be 1.0.
class uniform_random {
  public:
    explicit uniform_random(std::uint64_t seed) : engine_(seed) {}

    double next() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

    // A seed from the time of day, taken once at start-up.
    static std::uint64_t time_of_day_seed();

  private:
    std::mt19937_64 engine_;
};

} // namespace marovin
