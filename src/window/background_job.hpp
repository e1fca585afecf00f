// SPDX-License-Identifier: MIT
// One job at a time on a thread of its own: how the window draws a run's maps on the
// second core while the sweeps go on in the window's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace marovin {

// The thread starts with the first job and ends with the object, which first waits for
// the job under way. Written on std::thread rather than QThreadPool or QtConcurrent: a
// run hands over a job every few hundred microseconds, and a thread kept waiting takes it
// without a pool's queue or a new task object each time.
//
// While jobs keep coming (each within `linger` of the one before), the thread does not
// sleep until woken but looks for the next one by itself: it sleeps until shortly before
// the next is due at the pace of the last two (a run's refreshes come evenly), then looks
// every `look_every`. Waking a sleeping thread costs the one handing over a system call
// and, on a virtual machine, an interrupt to the other processor: 20-30 us a hand-over on
// the development VM when quiet, several hundred when loaded (the woken thread took the
// waker's processor), about a microsecond a sweep of the window's runs. A job found by
// looking is handed over with a lock and a store. The price is a start later by at most
// `look_every` (a job not yet taken when waited for is run by the waiter, as before) and
// the looks themselves, on the job's thread. After `linger` without a job it sleeps
// until woken again. A job found late (more than three looks after it was handed over),
// or not taken at all before it was waited for, means that the thread does not get a
// processor when it looks (a loaded machine): the next woken_after_late hand-overs wake
// it, since a woken thread gets a processor at once, and then it tries looking again.
class background_job {
  public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds default_look_every{100};
    static constexpr std::chrono::milliseconds default_linger{50};
    static constexpr int woken_after_late = 32;

    // `finished`, when given, is called on the job's thread after every job (to tell the
    // window's thread, which may be waiting in a nested event loop).
    explicit background_job(std::function<void()> finished = {},
                            std::chrono::microseconds look_every = default_look_every,
                            std::chrono::microseconds linger = default_linger);
    ~background_job();
    background_job(const background_job&) = delete;
    background_job& operator=(const background_job&) = delete;

    // Hands `job` to the thread. Waits first for a job still under way (without
    // reporting its failure: call wait() before to have it).
    void start(std::function<void()> job);
    // Whether the last job has finished (true before the first), without waiting.
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // Waits for the last job, or runs it in the calling thread when the thread has not
    // taken it yet (on a loaded machine the thread may not get a processor for a while,
    // and the caller would sleep as long); rethrows what it threw, once.
    void wait();

    // How many hand-overs had to wake the thread (it was not looking for jobs).
    long wakes() const { return wakes_.load(std::memory_order_relaxed); }

  private:
    void serve();
    clock::duration late() const { return 3 * look_every_; }
    // Wakes the thread for the next woken_after_late hand-overs (the lock held).
    void go_back_to_waking();
    // Takes the job waiting (the lock held), runs it without the lock, and marks it
    // finished with the lock held again; returns what it threw.
    std::exception_ptr run_job(std::unique_lock<std::mutex>& lock);

    std::function<void()> on_finished_;
    const std::chrono::microseconds look_every_;
    const std::chrono::microseconds linger_;
    std::mutex mutex_;
    // Apart, so that telling one side does not wake the other: a job (or the end) for the
    // thread, a finished job for those waiting for it.
    std::condition_variable job_given_;
    std::condition_variable job_done_;
    std::function<void()> job_;      // set while a job waits to be taken
    bool running_ = false;           // a job has been handed over and has not finished
    bool looking_ = false;           // the thread looks for jobs by itself: no need to wake it
    clock::time_point last_given_{}; // when the last job was handed over
    clock::duration gap_{};          // from the one before to it
    int woken_jobs_ = 0;             // hand-overs still to wake the thread
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::atomic<bool> finished_{true};
    std::atomic<long> wakes_{0};
    std::thread thread_; // last: it starts once everything above is set
};

} // namespace marovin
