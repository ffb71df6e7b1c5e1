#include "common/digest.h"

#include <sodium.h>

#include <cstdlib>

namespace halvorns {
namespace {
void ensure_sodium() {
    // A function-local static runs its initialiser once, even with several threads. Only a
    // negative result is a failure, as sodium_init answers 1 when already initialised.
    static const bool ready = [] {
        if (sodium_init() < 0) std::abort();
        return true;
    }();
    (void)ready;
}
}  // namespace

std::string sha256_raw(std::string_view bytes) {
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The explicit length matters because a digest may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::string hex_lower(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    return hex_lower(sha256_raw(bytes));
}

std::string random_bytes(std::size_t n) {
    ensure_sodium();
    std::string out(n, '\0');
    randombytes_buf(out.data(), n);
    return out;
}

}  // namespace halvorns
