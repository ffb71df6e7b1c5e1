// Digests and randomness (libsodium).
#pragma once

#include <string>
#include <string_view>

namespace halvorns {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Raw 32-byte SHA-256.
std::string sha256_raw(std::string_view bytes);

std::string hex_lower(std::string_view bytes);

// `n` bytes from the system's secure random source.
std::string random_bytes(std::size_t n);

}  // namespace halvorns
