// Worker threads for command bodies and background tasks. A task goes to an idle worker, or to a
// new one when every worker is busy, so a body blocked on a dialog or a child never holds up
// another call; idle workers beyond a few end after a while.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace halvorns {

class WorkerPool {
  public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();  // waits for every task already handed in

    void post(std::function<void()> task);
    // Blocks until no task is queued or running.
    void wait_idle();

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    std::size_t threads_ = 0;
    std::size_t unclaimed_ = 0;  // waiting workers no task has been handed to yet
    std::size_t running_ = 0;
    bool stopping_ = false;
};

}  // namespace halvorns
