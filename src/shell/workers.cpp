/*
 * Runs posted tasks on detached threads that are started on demand and end again after idling. One
 * mutex guards the queue and the counters; wake_ calls workers, while idle_ tells waiters that the
 * work or the threads are gone.
 */
#include "shell/workers.h"

#include <chrono>
#include <thread>

namespace halvorns {
namespace {
constexpr std::size_t kKeptIdle = 4;
// Far above the number of bodies that can be blocked at once; past it, tasks queue.
constexpr std::size_t kMaxThreads = 256;
constexpr auto kIdleLife = std::chrono::seconds(10);
}  // namespace

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    // Queued tasks are finished before stopping is set. The second wait is needed because the
    // detached threads use this object until they have left.
    idle_.wait(lock, [&] { return tasks_.empty() && running_ == 0; });
    stopping_ = true;
    wake_.notify_all();
    idle_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (unclaimed_ > 0) {
        --unclaimed_;
        wake_.notify_one();
        return;
    }
    if (threads_ < kMaxThreads) {
        ++threads_;
        std::thread([this] { work(); }).detach();
    }
}

void WorkerPool::wait_idle() {
    std::unique_lock lock(mutex_);
    // Must not be called from a task: the caller itself counts as running, so the wait would never
    // end.
    idle_.wait(lock, [&] { return tasks_.empty() && running_ == 0; });
}

void WorkerPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (tasks_.empty()) {
            if (stopping_) break;
            ++unclaimed_;
            const bool woke =
                wake_.wait_for(lock, kIdleLife, [&] { return !tasks_.empty() || stopping_; });
            if (!woke) {
                // Nobody handed this worker a task (post takes a worker out of unclaimed_ itself).
                --unclaimed_;
                // An idle worker leaves only while more than four threads exist, busy ones
                // included.
                if (threads_ > kKeptIdle) break;
            } else if (stopping_ && tasks_.empty() && unclaimed_ > 0) {
                --unclaimed_;
            }
            continue;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        ++running_;
        lock.unlock();
        // Runs unlocked so that a task may post others. It must not throw, since an exception
        // leaving a thread ends the process.
        task();
        // Destroys the task's captures before running_ drops, so they are gone when wait_idle
        // returns.
        task = nullptr;
        lock.lock();
        --running_;
        if (tasks_.empty() && running_ == 0) idle_.notify_all();
    }
    --threads_;
    idle_.notify_all();
}

}  // namespace halvorns
