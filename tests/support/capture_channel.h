// A run's event channel for tests: keeps every event and lets a test wait for the one it needs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "shell/host.h"

namespace halvorns::testing {

// Collects what a run sends, under mutex_, and lets a test thread block until a wanted event is
// there. Events stay in events_ in order of arrival and are not taken out by a wait, so several
// waits may match the same one.
class CaptureChannel : public Channel {
  public:
    void send(Json message) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(message));
        }
        arrived_.notify_all();
    }

    // Looks through all events from the first at each wake, so one sent before the call counts
    // too. `match` runs with mutex_ held and must not call back into this channel.
    bool wait_for(const std::function<bool(const Json&)>& match,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] {
            for (const Json& e : events_) {
                if (match(e)) return true;
            }
            return false;
        });
    }
    std::optional<Json> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        if (!wait_for([](const Json& e) { return e["kind"] == "exit"; }, limit)) {
            return std::nullopt;
        }
        return events().back();
    }
    std::vector<Json> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Json> of_kind(const std::string& kind) {
        std::vector<Json> out;
        // events() hands out a copy, so the lock is not held while filtering.
        for (const Json& e : events()) {
            if (e["kind"] == kind) out.push_back(e);
        }
        return out;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Json> events_;
};

}  // namespace halvorns::testing
