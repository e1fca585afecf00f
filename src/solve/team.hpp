// SPDX-License-Identifier: MIT
// A few threads kept waiting between the passes of one solve, so that a pass over a large
// level can be split among them without starting a thread each time. Not part of the
// interface.
//
// Hand-written rather than OpenMP: the team belongs to one solve's workspace (solves on
// other threads have teams of their own, and none is global), its size is the solve's
// option, and the kernels' partition of the work is their own (kernels.cpp), so that the
// bits do not depend on the number of threads. A job is a fixed number of tasks, which the
// threads claim one at a time, the calling thread too: which thread runs a task changes
// nothing in it, and a thread the system has not run yet (the processors busy with other
// work) leaves its share to the others instead of holding them up. Waiting is
// std::atomic's wait(), a futex on Linux.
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
    // Makes the team `threads` strong (at least 1; fewer when the system cannot start
    // them); not while a job runs.
    void resize(int threads);

    // Runs job(task, thread) for task = 0 .. tasks - 1 (at most 65535), each once, on the
    // team's threads (thread: 0 the calling one, up to size() - 1; one thread runs one task
    // at a time), and returns when every task has returned. The job must not throw.
    template <class Job> void run(int tasks, Job&& job)
    {
        if (workers_.empty() || tasks <= 1) {
            for (int k = 0; k < tasks; ++k)
                job(k, 0);
            return;
        }
        run_erased(tasks, &call<Job>, &job);
    }

  private:
    using job_function = void (*)(void*, int, int);
    template <class Job> static void call(void* job, int task, int thread)
    {
        (*static_cast<Job*>(job))(task, thread);
    }
    void run_erased(int tasks, job_function f, void* job);
    // Claims and runs the tasks of job `generation` while it has any left.
    void take_tasks(std::uint32_t generation, int thread);
    void work(int thread, std::uint32_t seen);
    void stop();

    std::vector<std::thread> workers_;
    job_function function_ = nullptr;
    void* job_ = nullptr;
    // The job's generation (high 32 bits), its tasks (16 bits) and the next task to claim
    // (low 16 bits), in one word so that a thread claims a task of the job it saw or none.
    std::atomic<std::uint64_t> state_{0};
    std::atomic<std::uint32_t> done_{0};       // tasks of the current job finished
    std::atomic<std::uint32_t> generation_{0}; // what the workers wait on: the job's, and
                                               // one more at the end
    // Set by stop() before the last generation, read by the workers when they wake; atomic
    // because a worker that found no task of a job (others took them all) may still be
    // reading it when the caller, which has nothing to wait for from that worker, stops.
    std::atomic<bool> ending_{false};
};

} // namespace marovin::solve::detail
