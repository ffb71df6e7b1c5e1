// Opening an order text: size bound, split, signature check, payload decoding.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace halvorns {

// The payload of an order, with the wire name of each field.
struct Order {
    std::int32_t version = 0;              // "v"
    std::string action;                    // "k": "run" or "say"
    std::string session_id;                // "sid"
    std::string device_id;                 // "dev"
    std::string kind;                      // "kind": "chat" or "task" (run orders)
    std::optional<std::string> folder_id;  // "fid": shared folder id (chat run orders)
    std::string harness;                   // "h": harness id
    std::string text_sha256;               // "ps": sha256_hex of the prompt or message text
    std::string system_append_sha256;      // "ss": sha256_hex of the system append text
    std::string sender;                    // "from": the sending device's name
    std::string work_text;                 // "t": what the run is about, for the notification
    bool browser = false;                  // "br": the run may use the browser
    std::uint64_t issued_ms = 0;           // "iat": milliseconds since 1970
    std::uint64_t expires_ms = 0;          // "exp": milliseconds since 1970
    std::string nonce;                     // "n"
};

inline constexpr std::size_t kMaxOrderBytes = 4096;

// The raw Ed25519 public key orders are verified with.
using OrderKey = std::array<unsigned char, 32>;

// The verification key from its 43-character unpadded base64url text; nullopt when the text is
// not one.
std::optional<OrderKey> decode_order_key(std::string_view text);

// Opens an order: "the order is too large", "the order is malformed" or "the order is not signed
// by Halvorns" on failure. With no key nothing verifies.
Result<Order> open_order(std::string_view text, const std::optional<OrderKey>& key);

// Parses a payload (JSON object) into an Order; nullopt for a malformed one.
std::optional<Order> parse_order_payload(std::string_view json);

}  // namespace halvorns
