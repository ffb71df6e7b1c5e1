// Process-wide state of the Claude account commands: the store lock, the remembered Claude Code
// path and the login-in-progress slot. Each has its own lock, held only briefly.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.h"

namespace halvorns {

struct ClaudeAccountsState {
    // Serialises the read-modify-write of the account store.
    std::mutex store_lock;

    std::mutex program_lock;
    std::optional<std::string> program;  // the Claude Code path found last

    // A Claude Code login waiting for a code. Nothing fills it on this platform (adding accounts
    // is refused), but cancelling and passing a code work on it as on platforms that do.
    std::mutex login_lock;
    std::shared_ptr<platform::Child> login;
};

}  // namespace halvorns
