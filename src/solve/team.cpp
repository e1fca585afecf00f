// SPDX-License-Identifier: MIT
#include "solve/team.hpp"

#include <algorithm>
#include <system_error>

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
    // Each worker waits for the first job after the generation of now, which it must not
    // read for itself: a job may be handed out before it has started.
    const std::uint32_t now = generation_.load();
    workers_.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
        try {
            workers_.emplace_back([this, t, now] { work(t, now); });
        } catch (const std::system_error&) {
            break; // the system has no more threads to give: the team stays smaller (the
                   // same bits, the work split among fewer)
        }
    }
}

void team::work(int thread, std::uint32_t seen)
{
    for (;;) {
        generation_.wait(seen);
        seen = generation_.load();
        if (ending_) return;
        take_tasks(seen, thread);
    }
}

void team::take_tasks(std::uint32_t generation, int thread)
{
    for (;;) {
        std::uint64_t s = state_.load();
        if (static_cast<std::uint32_t>(s >> 32) != generation) return; // a later job
        const std::uint32_t tasks = (s >> 16) & 0xffff, next = s & 0xffff;
        if (next >= tasks) return;
        if (!state_.compare_exchange_weak(s, s + 1)) continue;
        // The claim read the state the job was published with, so the job's pointers below
        // are that job's, and stay so until this task is counted done.
        function_(job_, static_cast<int>(next), thread);
        if (done_.fetch_add(1) + 1 == tasks) done_.notify_all();
    }
}

void team::run_erased(int tasks, job_function f, void* job)
{
    const std::uint32_t generation = generation_.load() + 1;
    function_ = f;
    job_ = job;
    done_.store(0);
    // The pointers and the count above happen before any thread sees the new state (all
    // sequentially consistent atomics).
    state_.store(static_cast<std::uint64_t>(generation) << 32 |
                 static_cast<std::uint64_t>(tasks) << 16);
    generation_.store(generation);
    generation_.notify_all();
    take_tasks(generation, 0);
    const std::uint32_t all = static_cast<std::uint32_t>(tasks);
    for (std::uint32_t d = done_.load(); d != all; d = done_.load())
        done_.wait(d);
}

} // namespace marovin::solve::detail
