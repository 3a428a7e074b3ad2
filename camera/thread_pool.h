// A fixed pool of threads that runs one batch of independent jobs at a time.
// The threads start once with the pool; a batch allocates nothing. The caller
// takes part in every batch, so a pool of one thread is the caller alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hemiview {

class ThreadPool {
public:
    // threads counts the caller: a pool of n starts n - 1 threads.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs job(0, w) ... job(count - 1, w), each exactly once, spread over
    // the threads, and returns when all have ended; w is the thread that runs
    // the job (0 the caller, 1 .. threads() - 1 the pool's), so jobs may use
    // memory of their thread's own. The first exception a job throws is
    // rethrown here after the batch.
    void Run(size_t count, const std::function<void(size_t job, int thread)>& job);

private:
    void Work(int thread);
    void Drain(int thread);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(size_t, int)>* job_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    size_t active_ = 0;  // workers inside the current batch
    uint64_t batch_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
};

}  // namespace hemiview
