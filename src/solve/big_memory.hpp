// SPDX-License-Identifier: MIT
// The multigrid solver's large arrays. Not part of the interface.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace marovin::solve::detail {

// Storage of the large arrays, always zeroed (calloc, which leaves fresh pages from the
// system as they come). From 4 MB up the whole 2 MB pages inside are, on Linux, asked to be
// huge pages: a 4000 x 4000 solve touches a gigabyte, and faulting that in 4 KB pages (each
// fault a trip through the hypervisor on the machine of docs/performance.md) took a third
// of a solve. Arrays of them are sized with resize() only, never grown.
void* allocate_big(std::size_t bytes);
void release_big(void* p, std::size_t bytes) noexcept;

template <class T> struct big_allocator {
    using value_type = T;
    big_allocator() = default;
    template <class U> big_allocator(const big_allocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_big(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { release_big(p, n * sizeof(T)); }
    // The memory comes zeroed (fresh pages, or calloc): resize() need not write it again,
    // which would touch every page twice.
    template <class U> void construct(U*) noexcept {}
    template <class U, class... A> void construct(U* p, A&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
    template <class U> bool operator==(const big_allocator<U>&) const noexcept { return true; }
};
template <class T> using array = std::vector<T, big_allocator<T>>;

} // namespace marovin::solve::detail
