// Opening an order text: size bound, split, signature check, payload decoding.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace halvorns {

// The payload of an order.
struct Order {
    std::int32_t v = 0;
    std::string k;                   // "run" or "say"
    std::string sid;                 // session id
    std::string dev;                 // device id
    std::string kind;                // "chat" or "task" (run orders)
    std::optional<std::string> fid;  // shared folder id (chat run orders)
    std::string h;                   // harness id
    std::string ps;                  // sha256_hex of the prompt or message text
    std::string ss;                  // sha256_hex of the system append text
    std::string from;
    std::string t;
    bool br = false;
    std::uint64_t iat = 0;  // milliseconds since 1970
    std::uint64_t exp = 0;
    std::string n;  // nonce
};

inline constexpr std::size_t max_order_bytes = 4096;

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
