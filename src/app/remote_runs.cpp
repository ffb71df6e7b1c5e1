#include "app/remote_runs.h"

#include "remote_access/orders.h"
#include "remote_access/settings.h"

namespace halvorns {

bool RemoteRunsFromRemoteAccess::is_shared_folder(const std::filesystem::path& folder) {
    return halvorns::is_shared_folder(remote_access_.remote, folder);
}

Result<RemoteRunSender> RemoteRunsFromRemoteAccess::check_run_order(const RemoteRunFacts& facts) {
    RunOrderFacts order;
    order.order = facts.order;
    order.session_id = facts.session_id;
    order.harness = facts.harness;
    order.prompt = facts.prompt;
    order.system_append = facts.system_append;
    order.run_folder = facts.run_folder;
    order.repo_folder = facts.repo_folder;
    order.chrome = facts.chrome;
    OrderSender sender = HV_TRY(halvorns::check_run_order(remote_access_, order));
    return RemoteRunSender{std::move(sender.device), std::move(sender.text)};
}

Status RemoteRunsFromRemoteAccess::check_message_order(std::string_view session_id,
                                                       std::string_view text,
                                                       const std::optional<std::string>& order) {
    return halvorns::check_message_order(remote_access_, session_id, text, order);
}

bool RemoteRunsFromRemoteAccess::is_remote_run(std::string_view session_id) {
    return halvorns::is_remote_run(remote_access_.remote, session_id);
}

}  // namespace halvorns
