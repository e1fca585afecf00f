// SPDX-License-Identifier: MIT
#include "solve/big_memory.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace marovin::solve::detail {

void* allocate_big(std::size_t bytes)
{
    // calloc: fresh pages from the system come zeroed without being written; reused heap
    // memory it clears.
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    if (bytes >= 2 * huge_page) {
        // A hint for the whole huge pages inside the block.
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t first = (start + huge_page - 1) / huge_page * huge_page;
        const std::uintptr_t last = (start + bytes) / huge_page * huge_page;
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    return p;
}

void release_big(void* p, std::size_t) noexcept { std::free(p); }

} // namespace marovin::solve::detail
