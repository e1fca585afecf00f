// SPDX-License-Identifier: MIT
#include "solve/workspace.hpp"

#include <algorithm>
#include <utility>

namespace marovin::solve::detail {

workspace::workspace(const hierarchy& h)
{
    const std::size_t cells = static_cast<std::size_t>(h.fine.nx) * h.fine.ny;
    std::size_t coarse_points = 0;
    for (const coarse_level& l : h.coarse)
        coarse_points += static_cast<std::size_t>(l.nx) * l.ny;
    memory_.resize(3 * cells);
    cycle_memory_.resize(2 * cells + 2 * coarse_points);
    ny_ = static_cast<std::size_t>(h.fine.ny);
    column_sums.assign(static_cast<std::size_t>(h.fine.nx), 0.0);
    use_threads(1, 0);
    auto take = [](auto*& next, std::size_t n) {
        const std::span s(next, n);
        next += n;
        return s;
    };
    double* next = memory_.data();
    r = take(next, cells);
    p = take(next, cells);
    zq = take(next, cells);
    float* next_float = cycle_memory_.data();
    bf = take(next_float, cells);
    zf = take(next_float, cells);
    for (const coarse_level& l : h.coarse) {
        const std::size_t points = static_cast<std::size_t>(l.nx) * l.ny;
        level v;
        v.x = take(next_float, points);
        v.b = take(next_float, points);
        coarse.push_back(v);
    }
}

void workspace::use_threads(int count, std::size_t from_points)
{
    // No more threads than the grid has strips for (kernels.cpp: 16 columns a strip).
    const std::size_t inner = std::max<std::size_t>(column_sums.size(), 2) - 2;
    const int strips = static_cast<int>(std::clamp<std::size_t>(inner / 16, 1, 65535));
    count = std::clamp(count, 1, strips);
    threaded_points = from_points;
    crew.resize(count);
    threads.resize(static_cast<std::size_t>(count));
    for (own& t : threads)
        t.rows.assign(3 * ny_, 0.0f);
    if (count > 1 && !touched_) {
        // The arrays come as untouched zeroed memory, which the system clears page by page
        // when first written: a third of a 4000 x 4000 solve on one thread. Writing the
        // zeros again here, a share on each thread, has the threads clear the pages side by
        // side instead of the passes one by one.
        touched_ = true;
        auto share = [count](auto& a, int t) {
            const std::size_t n = a.size(), from = n * static_cast<std::size_t>(t) / count,
                              to = n * (static_cast<std::size_t>(t) + 1) / count;
            std::fill(a.data() + from, a.data() + to, 0);
        };
        crew.run(count, [&](int k, int) {
            share(memory_, k);
            share(cycle_memory_, k);
        });
    }
}

std::unique_ptr<workspace> workspace_pool::take(const hierarchy& h)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!spares_.empty()) {
            std::unique_ptr<workspace> w = std::move(spares_.back());
            spares_.pop_back();
            return w;
        }
    }
    return std::make_unique<workspace>(h);
}

void workspace_pool::give_back(std::unique_ptr<workspace> w)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    spares_.push_back(std::move(w));
}

} // namespace marovin::solve::detail
