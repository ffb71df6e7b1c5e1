// What runs ask of remote access, answered from the remote-access area: the one place that knows
// both, so neither area includes the other.
#pragma once

#include "local_agent/remote_runs.h"
#include "remote_access/context.h"

namespace halvorns {

class RemoteRunsFromRemoteAccess final : public RemoteRuns {
  public:
    explicit RemoteRunsFromRemoteAccess(RemoteAccessContext& remote_access)
        : remote_access_(remote_access) {}

    bool is_shared_folder(const std::filesystem::path& folder) override;
    Result<RemoteRunSender> check_run_order(const RemoteRunFacts& facts) override;
    Status check_message_order(std::string_view session_id, std::string_view text,
                               const std::optional<std::string>& order) override;
    bool is_remote_run(std::string_view session_id) override;

  private:
    RemoteAccessContext& remote_access_;
};

}  // namespace halvorns
