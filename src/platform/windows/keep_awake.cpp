// Keep awake on Windows: the execution state is a property of the thread that sets it, so one
// thread of our own sets ES_SYSTEM_REQUIRED, waits for the stop, and clears it again before it
// ends. The display may still turn off; only sleep is prevented.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/keep_awake.h"
#include "platform/windows/win.h"

namespace halvorns::platform {

struct KeepAwake::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

KeepAwake::KeepAwake(std::string /*who*/, std::string /*why*/,
                     std::function<void(const std::string&)> on_failure)
    : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->thread = std::thread([impl, on_failure = std::move(on_failure)] {
        if (::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
            const std::string why = "the system did not take the keep-awake request";
            std::lock_guard lock(impl->mutex);
            if (!impl->stop && on_failure) on_failure(why);
            return;
        }
        {
            std::unique_lock lock(impl->mutex);
            impl->wake.wait(lock, [impl] { return impl->stop; });
        }
        ::SetThreadExecutionState(ES_CONTINUOUS);
    });
}

KeepAwake::~KeepAwake() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
    }
    impl_->wake.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace halvorns::platform
