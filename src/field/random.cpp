// SPDX-License-Identifier: MIT
#include "field/random.hpp"

#include <chrono>

namespace marovin {

// The seed is the system clock's time since its epoch, counted in nanoseconds.
std::uint64_t uniform_random::time_of_day_seed()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // A negative count wraps modulo 2^64 when cast, rather than failing.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

} // namespace marovin
