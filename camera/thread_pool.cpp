/*
 * Spreads the indices of a batch over the workers and the calling thread. Run publishes the batch
 * under the mutex and wakes the workers, then both sides take indices from one shared counter in
 * Drain until it passes the count. Run then waits for active workers to leave before it rethrows a
 * stored exception.
 */
#include "camera/thread_pool.h"

namespace hemiview {

ThreadPool::ThreadPool(int threads) {
    workers_.reserve(threads > 1 ? threads - 1 : 0);
    // Numbering starts at 1 because Run drains as thread 0.
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { Work(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a worker cannot test the condition, miss the wake-up and
        // then sleep for good.
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ThreadPool::Drain(int thread) {
    for (;;) {
        const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        if (i >= count_) return;
        try {
            (*job_)(i, thread);
        } catch (...) {
            // The exception stops here and the loop goes on, so the remaining indices still run;
            // later exceptions are dropped.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
    }
}

void ThreadPool::Work(int thread) {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Comparing batch numbers ignores spurious wake-ups and keeps a worker from
            // re-entering a batch it has already drained.
            wake_.wait(lock, [&] { return stop_ || batch_ != seen; });
            if (stop_) return;
            seen = batch_;
            ++active_;
        }
        Drain(thread);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --active_;
        }
        done_.notify_all();
    }
}

void ThreadPool::Run(size_t count, const std::function<void(size_t, int)>& job) {
    if (count == 0) return;
    if (workers_.empty() || count == 1) {
        for (size_t i = 0; i < count; ++i) job(i, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &job;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        error_ = nullptr;
        ++batch_;
    }
    wake_.notify_all();
    Drain(0);
    std::exception_ptr error;
    {
        // Workers that woke for this batch leave it before the job goes out
        // of scope; one that has not woken yet finds no index left.
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return active_ == 0 && next_.load(std::memory_order_relaxed) >= count_; });
        job_ = nullptr;
        count_ = 0;
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace hemiview
