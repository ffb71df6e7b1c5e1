// Running work on another thread's event loop and waiting for its answer: how a web-view host
// answers a query or a dialog asked from a worker thread. The waiting thread holds no lock while
// it waits, and the work keeps its state alive on its own, so it may finish after a waiter that
// went away would have.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace halvorns {

// Hands `fn` to `post` (which runs a task on the loop's thread) and waits for its result. Call it
// only off that thread: there it would wait for itself.
template <class T>
T post_and_wait(const std::function<void(std::function<void()>)>& post, std::function<T()> fn) {
    struct Call {
        std::function<T()> fn;
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::optional<T> result;
    };
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    post([call] {
        T value = call->fn();
        std::lock_guard lock(call->mutex);
        call->result = std::move(value);
        call->done = true;
        call->done_cv.notify_all();
    });
    std::unique_lock lock(call->mutex);
    call->done_cv.wait(lock, [&] { return call->done; });
    return std::move(*call->result);
}

}  // namespace halvorns
