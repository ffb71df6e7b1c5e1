// Minisign signatures: the public key file, the signature file, and verification of both the
// legacy form (Ed25519 over the data) and the prehashed form (Ed25519 over BLAKE2b-512 of the
// data), including the trusted comment's global signature.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace halvorns {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// The text of a minisign public key file (an untrusted comment line, then the key line), or the
// key line alone.
Result<MinisignKey> parse_minisign_key(std::string_view text);

// Checks a minisign signature file's text against `data`. The data is accepted only when the
// signature was made by `key` and the trusted comment carries a valid global signature.
Status verify_minisign(const MinisignKey& key, std::string_view signature_text,
                       std::string_view data);

}  // namespace halvorns
