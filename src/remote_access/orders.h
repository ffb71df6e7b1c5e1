// Signed orders: the check a run start or a message from another device must pass before
// anything happens. An order is "payload.signature", both unpadded base64url; the signature is
// Ed25519 over the payload text, made by the service with the key whose public half is the
// order key build setting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "remote_access/context.h"
#include "remote_access/state.h"

namespace halvorns {

// What a run start knows about the run when it checks the run's order.
struct RunOrderFacts {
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
struct OrderSender {
    std::string device;  // first 60 characters of the sending device's name
    std::string text;    // first 120 characters of what the run is about
};

// Checks a run order. Accepted: the nonce is recorded as used and saved, the session joins the
// remote-run set, and the sender is handed back. Refused: the refusal text, nothing changed; an
// order whose use cannot be saved is refused too, as it could be replayed after a restart.
// Both outcomes are logged.
Result<OrderSender> check_run_order(RemoteAccessContext& area, const RunOrderFacts& facts);

// Checks the order of a message into a remote run (`order` nullopt when the message has none).
Status check_message_order(RemoteAccessContext& area, std::string_view session_id,
                           std::string_view text, const std::optional<std::string>& order);

// True when `session_id` belongs to a run started by an accepted run order.
bool is_remote_run(RemoteAccessState& state, std::string_view session_id);

// The order checks above with the verification key (43-character unpadded base64url) and the
// current time (milliseconds since 1970) given, for tests and benchmarks.
Result<OrderSender> check_run_order_at(RemoteAccessState& state, std::string_view order_key,
                                       const RunOrderFacts& facts, std::uint64_t now_ms);
Status check_message_order_at(RemoteAccessState& state, std::string_view order_key,
                              std::string_view session_id, std::string_view text,
                              const std::optional<std::string>& order, std::uint64_t now_ms);

}  // namespace halvorns
