// What an ACP run keeps beside its process: the configuration steps and MCP servers fixed at
// launch, the agent's session id once "session/new" is answered, and the prompt counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace halvorns {

// One configuration request sent after "session/new": its method and its params before the
// session id is added.
struct AcpStep {
    std::string method;
    Json params;
};

struct AcpSession {
    std::vector<AcpStep> steps;
    Json mcp_servers = Json::array();
    std::atomic<std::int64_t> prompt_counter{4};  // ids of prompts after the first (id 3)

    std::optional<std::string> agent_session_id() const {
        std::lock_guard lock(mutex_);
        return agent_session_id_;
    }
    void set_agent_session_id(std::string id) {
        std::lock_guard lock(mutex_);
        agent_session_id_ = std::move(id);
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> agent_session_id_;
};

}  // namespace halvorns
