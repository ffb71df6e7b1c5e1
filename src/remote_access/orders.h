// Signed orders: the check a run start or a message from another device must pass before
// anything happens. An order is "payload.signature", both unpadded base64url; the signature is
// Ed25519 over the payload text, made by the service with the key whose public half is the
// order key build setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "remote_access/state.h"
#include "shell/remote_runs.h"

namespace halvorns {

// is_remote_run of shell/remote_runs.h, with the remote access state.
bool is_remote_run(RemoteAccessState& state, std::string_view session_id);

// The order checks of shell/remote_runs.h with the verification key (43-character unpadded
// base64url) and the current time (milliseconds since 1970) given, for tests and benchmarks.
Result<OrderSender> check_run_order_at(RemoteAccessState& state, std::string_view order_key,
                                       const RunOrderFacts& facts, std::uint64_t now_ms);
Status check_message_order_at(RemoteAccessState& state, std::string_view order_key,
                              std::string_view session_id, std::string_view text,
                              const std::optional<std::string>& order, std::uint64_t now_ms);

}  // namespace halvorns
