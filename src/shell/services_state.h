// State of the shell services: pending downloads, the page-loaded flag and the pending
// notification click, the badge count, the pending update and the update-check throttle. Each
// piece has its own lock, held for one read or one write; none is held while another is taken.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace halvorns {

struct PendingDownload {
    std::string destination;
    std::string origin;  // serialized origin of the download URL ("" when opaque)
};

struct PendingClick {
    std::string link;
    std::chrono::steady_clock::time_point recorded;
};

struct ServicesState {
    ServicesState() = default;
    ServicesState(const ServicesState&) = delete;
    ServicesState& operator=(const ServicesState&) = delete;
    // Stops the periodic update task (a check in flight is cut short) and waits for it.
    ~ServicesState() {
        if (!periodic.joinable()) return;
        periodic.request_stop();
        {
            std::lock_guard lock(periodic_lock);  // the task is waiting or sees the stop first
        }
        periodic_wake.notify_all();
        periodic.join();
    }

    // Downloads allowed and not yet finished, keyed by the download URL's full text.
    std::mutex downloads_lock;
    std::map<std::string, PendingDownload> downloads;

    // True between a page-load "finished" and the next "started" of the main window.
    std::atomic<bool> page_loaded{false};

    // A notification click that arrived while no page was loaded.
    std::mutex click_lock;
    std::optional<PendingClick> pending_click;

    // The count last shown on the badge (0: no badge); read by the desktop host for the
    // launcher-entry count and used to redraw the picture when the scale factor changes.
    std::atomic<std::int64_t> badge_count{0};

    // The version a successful check found, never cleared while the process runs.
    std::mutex update_lock;
    std::optional<std::string> pending_update;

    // An install is running (a second request meanwhile is ignored), and the version installed.
    std::atomic<bool> installing{false};
    std::optional<std::string> installed_version;  // under update_lock

    // Start of the last update check.
    std::mutex throttle_lock;
    std::optional<std::chrono::steady_clock::time_point> last_check;

    // The periodic update task and what wakes it when it is asked to stop (declared last:
    // stopped and joined first).
    std::mutex periodic_lock;
    std::condition_variable periodic_wake;
    std::jthread periodic;
};

}  // namespace halvorns
