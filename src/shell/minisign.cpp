/*
 * Checks data against a minisign signature and public key, with libsodium doing the cryptography.
 * parse_minisign_key turns the key text into the key id and key bytes that verify_minisign needs.
 * Verification goes from the text layout to the algorithm and key id, then to the signature over
 * the data, and last to the one over the trusted comment; success needs all of them. The untrusted
 * comment is checked only for its prefix, and no signature covers its text.
 */
#include "shell/minisign.h"

#include <sodium.h>

#include <vector>

#include "common/base64.h"
#include "common/text.h"

namespace halvorns {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The closing space matters: this length is cut off the line to get the signed comment, so a space
// left in would break the global signature.
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a text, each without its line end ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the given text, which must outlive them. A final line end adds no empty
    // line, and empty text gives no lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool sodium_ready() {
    // The static runs sodium_init once, even with several threads; it returns 1 when already
    // initialised and a negative number on failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
    const auto lines = lines_of(text);
    std::string_view key_line;
    // Accepts either the bare base64 key on a single line or the key file's form, with a comment
    // line above it.
    if (lines.size() == 1)
        key_line = trim(lines[0]);
    else if (lines.size() >= 2 && starts_with(lines[0], kUntrusted))
        key_line = trim(lines[1]);
    else
        return error("not a minisign public key");
    const std::string raw = HV_TRY_CONTEXT("invalid public key encoding", base64_decode(key_line));
    // The 42 bytes are 2 of algorithm, 8 of key id and 32 of public key, which the copies below
    // rely on.
    if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) return error("unsupported public key");
    MinisignKey key;
    std::copy(raw.begin() + 2, raw.begin() + 10, key.key_id.begin());
    std::copy(raw.begin() + 10, raw.end(), key.public_key.begin());
    return key;
}

Status verify_minisign(const MinisignKey& key, std::string_view signature_text,
                       std::string_view data) {
    if (!sodium_ready()) return error("crypto library unavailable");
    const auto lines = lines_of(signature_text);
    if (lines.size() < 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
        return error("not a minisign signature");
    const std::string sig =
        HV_TRY_CONTEXT("invalid signature encoding", base64_decode(trim(lines[1])));
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
    if (sig.size() != 74) return error("invalid signature length");
    const std::string algorithm = sig.substr(0, 2);
    // The case of the second letter decides: "ED" signs a hash of the data, "Ed" the data itself.
    const bool prehashed = algorithm == "ED";
    if (!prehashed && algorithm != "Ed") return error("unsupported signature algorithm");
    // Comparing ids first gives a clearer message for a wrong key; a matching id proves nothing
    // until the signature verifies.
    if (sig.compare(2, 8, std::string_view(reinterpret_cast<const char*>(key.key_id.data()), 8)) !=
        0)
        return error("the signature was made with another key");
    const std::string_view signature = std::string_view(sig).substr(10, 64);

    int verified;
    if (prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        // An unkeyed BLAKE2b hash at its full 64 bytes; another length would give a different
        // digest and fail.
        crypto_generichash(digest, sizeof digest, bytes(data), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(bytes(signature), digest, sizeof digest,
                                               key.public_key.data());
    } else {
        verified = crypto_sign_verify_detached(bytes(signature), bytes(data), data.size(),
                                               key.public_key.data());
    }
    if (verified != 0) return error("signature verification failed");

    // The global signature covers the signature bytes followed by the trusted comment.
    const std::string_view trusted = lines[2].substr(kTrusted.size());
    auto global = base64_decode(trim(lines[3]));
    if (!global || global->size() != 64) return error("invalid global signature");
    // Starts with the 64 decoded signature bytes, not their base64 text. The comment is added
    // untrimmed, since trailing spaces are signed too.
    std::string signed_part(signature);
    signed_part += trusted;
    if (crypto_sign_verify_detached(bytes(*global), bytes(signed_part), signed_part.size(),
                                    key.public_key.data()) != 0)
        return error("the trusted comment's signature does not verify");
    return ok_status();
}

}  // namespace halvorns
