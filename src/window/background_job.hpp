// SPDX-License-Identifier: MIT
// One job at a time on a thread of its own: how the window draws a run's maps on the
// second core while the sweeps go on in the window's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace marovin {

// The thread starts with the first job and ends with the object, which first waits for
// the job under way. Written on std::thread rather than QThreadPool or QtConcurrent: a
// run hands over a job every few hundred microseconds, and a thread kept waiting on a
// condition variable takes it without a pool's queue or a new task object each time.
class background_job {
  public:
    // `finished`, when given, is called on the job's thread after every job (to tell the
    // window's thread, which may be waiting in a nested event loop).
    explicit background_job(std::function<void()> finished = {});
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

  private:
    void serve();
    // Takes the job waiting (the lock held), runs it without the lock, and marks it
    // finished with the lock held again; returns what it threw.
    std::exception_ptr run_job(std::unique_lock<std::mutex>& lock);

    std::function<void()> on_finished_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_; // set while a job waits to be taken
    bool running_ = false;      // a job has been handed over and has not finished
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::atomic<bool> finished_{true};
    std::thread thread_; // last: it starts once everything above is set
};

} // namespace marovin
