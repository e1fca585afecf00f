// SPDX-License-Identifier: MIT
#include "solve/team.hpp"

#include <algorithm>

namespace marovin::solve::detail {

team::~team() { stop(); }

void team::stop()
{
    if (workers_.empty()) return;
    ending_ = true;
    generation_.fetch_add(1);
    generation_.notify_all();
    for (std::thread& w : workers_)
        w.join();
    workers_.clear();
    ending_ = false;
}

void team::resize(int threads)
{
    threads = std::max(threads, 1);
    if (threads == size()) return;
    stop();
    workers_.reserve(static_cast<std::size_t>(threads - 1));
    // Each worker waits for the first job after the generation of now, which it must not
    // read for itself: a job may be handed out before it has started.
    const std::uint32_t now = generation_.load();
    for (int t = 1; t < threads; ++t)
        workers_.emplace_back([this, t, now] { work(t, now); });
}

void team::work(int t, std::uint32_t seen)
{
    for (;;) {
        generation_.wait(seen);
        seen = generation_.load();
        if (ending_) return;
        function_(job_, t);
        if (running_.fetch_sub(1) == 1) running_.notify_all();
    }
}

void team::run_erased(job_function f, void* job)
{
    function_ = f;
    job_ = job;
    running_.store(static_cast<std::uint32_t>(workers_.size()));
    // The store above and the job's pointers happen before the workers see the new
    // generation (sequentially consistent atomics), and their work before running_ reaches 0.
    generation_.fetch_add(1);
    generation_.notify_all();
    function_(job_, 0);
    for (std::uint32_t left = running_.load(); left != 0; left = running_.load())
        running_.wait(left);
}

} // namespace marovin::solve::detail
