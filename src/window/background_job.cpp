// SPDX-License-Identifier: MIT
#include "window/background_job.hpp"

#include <algorithm>
#include <utility>

namespace marovin {

background_job::background_job(std::function<void()> finished, std::chrono::microseconds look_every,
                               std::chrono::microseconds linger)
    : on_finished_(std::move(finished)), look_every_(look_every), linger_(linger)
{
}

background_job::~background_job()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    job_given_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void background_job::start(std::function<void()> job)
{
    std::unique_lock lock(mutex_);
    job_done_.wait(lock, [this] { return !running_; });
    failure_ = nullptr;
    job_ = std::move(job);
    running_ = true;
    finished_.store(false, std::memory_order_release);
    const clock::time_point now = clock::now();
    gap_ = now - last_given_;
    last_given_ = now;
    if (woken_jobs_ > 0) --woken_jobs_;
    if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
    // Read under the lock: the thread stops looking only with the lock held, and then
    // looks once more before it sleeps.
    const bool wake = !looking_;
    lock.unlock();
    if (wake) {
        wakes_.fetch_add(1, std::memory_order_relaxed);
        job_given_.notify_one();
    }
}

void background_job::wait()
{
    std::unique_lock lock(mutex_);
    if (job_) {
        // Not taken by a thread that was looking for it a while: the thread does not get
        // a processor when it looks (a loaded machine), and is woken for a while instead.
        if (looking_ && clock::now() - last_given_ > late()) go_back_to_waking();
        const std::exception_ptr failure = run_job(lock);
        lock.unlock();
        job_done_.notify_all();
        if (failure) std::rethrow_exception(failure);
        return;
    }
    job_done_.wait(lock, [this] { return !running_; });
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void background_job::serve()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // Jobs handed over within `linger` of one another are looked for, from shortly
        // before the next is due at the pace of the last two (a run's refreshes come
        // evenly) and then every look_every_, so that a thread kept looking between
        // refreshes wakes once or twice for each.
        const clock::time_point until = last_given_ + linger_;
        const clock::time_point due = gap_ < linger_ ? last_given_ + gap_ : last_given_;
        bool looked = false;
        for (clock::time_point now = clock::now();
             !stopping_ && !job_ && woken_jobs_ == 0 && now < until; now = clock::now()) {
            const clock::time_point next =
                due - look_every_ > now ? due - look_every_ : now + look_every_;
            job_given_.wait_until(lock, std::min(next, until)); // unlocked while it waits
            looked = true;
        }
        looking_ = false;
        job_given_.wait(lock, [this] { return stopping_ || job_; });
        // A job handed over is always done, even when the object is ending: whoever
        // handed it over may be about to wait for it.
        if (!job_) return;
        // Found late by looking: on a loaded machine a thread that wakes by itself may wait
        // long for a processor, where one woken by the hand-over gets it at once.
        if (looked && woken_jobs_ == 0 && clock::now() - last_given_ > late()) go_back_to_waking();
        failure_ = run_job(lock);
        // From the moment the job is marked finished (the lock still held) the thread
        // counts as looking, unless it is to be woken: it looks once more before it can
        // sleep.
        looking_ = woken_jobs_ == 0;
        // The caller may be waiting; the finished hook runs without the lock, so it may
        // post to another thread without holding this one up.
        lock.unlock();
        job_done_.notify_all();
        if (on_finished_) on_finished_();
        lock.lock();
    }
}

void background_job::go_back_to_waking()
{
    woken_jobs_ = woken_after_late;
    looking_ = false;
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
