// The process-wide remote-access state: settings, used orders and the remote-run set.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/keep_awake.h"

namespace halvorns {

// One shared folder: where remote runs may work.
struct SharedFolder {
    std::string id;     // "f-" + 16 hex digits of the SHA-256 of the canonical path
    std::string path;   // the canonical path
    std::string label;  // last component, at most 80 characters
};

// One accepted order, kept until it could no longer pass the expiry test.
struct UsedOrder {
    std::string nonce;
    std::uint64_t expires_ms = 0;
};

// The content of "remote-access.json".
struct RemoteSettings {
    std::string device_id;
    bool on = false;
    bool keep_awake = false;
    bool open_at_login = false;
    std::vector<SharedFolder> folders;
    std::vector<UsedOrder> used;  // oldest first, at most 200
};

struct RemoteAccessState {
    // Where the settings are saved; nullopt when the app data folder is unknown. The lock also
    // serialises writes of the file, so an older snapshot never replaces a newer one.
    std::mutex file_lock;
    std::optional<std::filesystem::path> state_file;
    std::uint64_t saved_generation = 0;  // under file_lock

    // The settings, and the nonces of orders being checked right now (an order whose nonce is
    // in flight waits for that check to end, so one order is never accepted twice).
    std::mutex settings_lock;
    std::condition_variable nonce_released;
    RemoteSettings settings;
    std::uint64_t generation = 0;  // bumped on every change of `settings`
    std::set<std::string> nonces_in_flight;

    std::mutex keep_awake_lock;
    std::unique_ptr<platform::KeepAwake> keep_awake;

    // Session ids of runs whose run order was accepted; in memory only, never removed.
    std::mutex remote_runs_lock;
    std::set<std::string, std::less<>> remote_runs;
};

}  // namespace halvorns
