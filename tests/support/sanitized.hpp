// SPDX-License-Identifier: MIT
// The build with AddressSanitizer and UndefinedBehaviorSanitizer runs every test, but the
// long differential tables there with fewer repetitions: an invalid access or undefined
// operation shows on the first pass over a path, while the optimised build repeats each
// path many times to catch a rare wrong bit. `repetitions(n, s)` is n in the optimised build
// and s under the sanitizers; each table says why its s still takes every path.
#pragma once

namespace marovin::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool under_sanitizers = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool under_sanitizers = true;
#else
inline constexpr bool under_sanitizers = false;
#endif
#else
inline constexpr bool under_sanitizers = false;
#endif

constexpr int repetitions(int optimised, int sanitized)
{
    return under_sanitizers ? sanitized : optimised;
}

} // namespace marovin::testing
