// Running work on another thread's event loop and waiting for its answer: how a web-view host
// answers a query or a dialog asked from a worker thread. The waiting thread holds no lock while
// it waits, and the work keeps its state alive on its own, so it may finish after a waiter that
// went away would have.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace halvorns {

// Hands `fn` to `post` (which runs a task on another thread) and waits at most `limit` for its
// result; nullopt once the limit passed first, or never with no limit. The posted task keeps its
// own state, so it may still finish after the waiter gave up: what `fn` uses must live as long as
// whatever `post` runs it on. Call it only off that thread: there it would wait for itself.
template <class T>
std::optional<T> post_and_wait_for(const std::function<void(std::function<void()>)>& post,
                                   std::function<T()> fn,
                                   std::optional<std::chrono::milliseconds> limit) {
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
    if (!limit) {
        call->done_cv.wait(lock, [&] { return call->done; });
    } else if (!call->done_cv.wait_for(lock, *limit, [&] { return call->done; })) {
        return std::nullopt;
    }
    return std::move(call->result);
}

// The same without a limit: waits for the result however long it takes.
template <class T>
T post_and_wait(const std::function<void(std::function<void()>)>& post, std::function<T()> fn) {
    return *post_and_wait_for<T>(post, std::move(fn), std::nullopt);
}

}  // namespace halvorns
