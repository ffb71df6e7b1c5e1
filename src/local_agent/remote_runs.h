// What runs ask of remote access, and all they may ask: whether a folder is shared with the
// user's other devices, and the order checks a run sent from one of them, or a message into such
// a run, must pass. The program answers these from remote access; a run reaches it only through
// them, so neither area includes the other.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace halvorns {

// What a run start knows about the run when it checks the run's order.
struct RemoteRunFacts {
    std::string_view order;
    std::string_view session_id;
    std::string_view harness;  // the harness id; "claude" when the input names none
    std::string_view prompt;
    std::string_view system_append;
    std::filesystem::path run_folder;  // canonical folder the run works in
    // The repository the run folder is a prepared worktree of; nullopt when it is not one.
    std::optional<std::filesystem::path> repo_folder;
    bool chrome = false;
};

// Handed back for an accepted run order, for the "Started from" notification.
struct RemoteRunSender {
    std::string device;  // first 60 characters of the sending device's name
    std::string text;    // first 120 characters of what the run is about
};

class RemoteRuns {
  public:
    // True when remote access is on and `folder` (a canonical path) is one of the shared folders
    // itself. A folder below a shared folder does not count.
    virtual bool is_shared_folder(const std::filesystem::path& folder) = 0;

    // Checks a run order. Accepted: the nonce is recorded as used and saved, the session joins
    // the remote-run set, and the sender is handed back. Refused: the refusal text, nothing
    // changed; an order whose use cannot be saved is refused too, as it could be replayed after
    // a restart. Both outcomes are logged.
    virtual Result<RemoteRunSender> check_run_order(const RemoteRunFacts& facts) = 0;

    // Checks the order of a message into a remote run (`order` nullopt when the message has
    // none).
    virtual Status check_message_order(std::string_view session_id, std::string_view text,
                                       const std::optional<std::string>& order) = 0;

    // True when `session_id` belongs to a run started by an accepted run order.
    virtual bool is_remote_run(std::string_view session_id) = 0;

  protected:
    ~RemoteRuns() = default;
};

}  // namespace halvorns
