// SPDX-License-Identifier: MIT
#include "window/background_job.hpp"

#include <utility>

namespace marovin {

background_job::background_job(std::function<void()> finished) : on_finished_(std::move(finished))
{
}

background_job::~background_job()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void background_job::start(std::function<void()> job)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !running_; });
    failure_ = nullptr;
    job_ = std::move(job);
    running_ = true;
    finished_.store(false, std::memory_order_release);
    if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
    lock.unlock();
    changed_.notify_all();
}

void background_job::wait()
{
    std::unique_lock lock(mutex_);
    if (job_) {
        const std::exception_ptr failure = run_job(lock);
        lock.unlock();
        changed_.notify_all();
        if (failure) std::rethrow_exception(failure);
        return;
    }
    changed_.wait(lock, [this] { return !running_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void background_job::serve()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || job_; });
        // A job handed over is always done, even when the object is ending: whoever
        // handed it over may be about to wait for it.
        if (!job_) return;
        failure_ = run_job(lock);
        // The caller may be waiting; the finished hook runs without the lock, so it may
        // post to another thread without holding this one up.
        lock.unlock();
        changed_.notify_all();
        if (on_finished_) on_finished_();
        lock.lock();
    }
}

std::exception_ptr background_job::run_job(std::unique_lock<std::mutex>& lock)
{
    std::function<void()> job = std::exchange(job_, nullptr);
    lock.unlock();
    std::exception_ptr failure;
    try {
        job();
    } catch (...) {
        failure = std::current_exception();
    }
    job = nullptr; // what the job holds is released outside the lock too
    lock.lock();
    running_ = false;
    finished_.store(true, std::memory_order_release);
    return failure;
}

} // namespace marovin
