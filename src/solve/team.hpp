// SPDX-License-Identifier: MIT
// A few threads kept waiting between the passes of one solve, so that a pass over a large
// level can be split among them without starting a thread each time. Not part of the
// interface.
//
// Hand-written rather than OpenMP: the team belongs to one solve's workspace (solves on
// other threads have teams of their own, and none is global), its size is the solve's
// option, and the kernels' partition of the work is their own (kernels.cpp), so that the
// bits do not depend on the number of threads; all a team has to do is start one job on
// each of its threads and wait for them. Waiting is std::atomic's wait(), a futex on
// Linux: a few microseconds a pass, against milliseconds of work in a pass it pays to split.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace marovin::solve::detail {

class team {
  public:
    team() = default;
    ~team();
    team(const team&) = delete;
    team& operator=(const team&) = delete;

    // The threads of the team, the calling one included (at least 1).
    int size() const { return static_cast<int>(workers_.size()) + 1; }
    // Makes the team `threads` strong (at least 1); not while a job runs.
    void resize(int threads);

    // Runs job(t) for t = 0 .. size() - 1 at once, job(0) on the calling thread, and returns
    // when every one has returned. The job must not throw.
    template <class Job> void run(Job&& job)
    {
        if (workers_.empty()) {
            job(0);
            return;
        }
        run_erased(&call<Job>, &job);
    }

  private:
    using job_function = void (*)(void*, int);
    template <class Job> static void call(void* job, int t) { (*static_cast<Job*>(job))(t); }
    void run_erased(job_function f, void* job);
    void work(int t, std::uint32_t seen);
    void stop();

    std::vector<std::thread> workers_;
    job_function function_ = nullptr;
    void* job_ = nullptr;
    std::atomic<std::uint32_t> generation_{0}; // one more for each job (and for the end)
    std::atomic<std::uint32_t> running_{0};    // workers still in the job
    bool ending_ = false;
};

} // namespace marovin::solve::detail
