/*
 * Turns an order's text into an Order, or into one of three fixed refusals. open_order splits the
 * text into payload and signature, verifies the signature over the payload as it was sent, and
 * only then decodes the payload and hands it to parse_order_payload. That function runs the JSON
 * parser with an OrderReader, which fills the Order event by event and yields it only when the
 * whole object held up. Whether the order fits this computer, is still in time or was used before
 * is not judged here. Between calls nothing is kept except the outcome of setting up libsodium.
 */
#include "remote_access/order_text.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "common/base64.h"
#include "common/json.h"

namespace halvorns {
namespace {

constexpr const char* kTooLarge = "the order is too large";
constexpr const char* kMalformed = "the order is malformed";
constexpr const char* kNotSigned = "the order is not signed by Halvorns";

// One bit per key, so a single unsigned can hold the set of keys seen, and 0 is free to stand for
// an unknown key.
enum Field : unsigned {
    f_version = 1u << 0,
    f_action = 1u << 1,
    f_session_id = 1u << 2,
    f_device_id = 1u << 3,
    f_kind = 1u << 4,
    f_folder_id = 1u << 5,
    f_harness = 1u << 6,
    f_text_sha256 = 1u << 7,
    f_system_append_sha256 = 1u << 8,
    f_sender = 1u << 9,
    f_work_text = 1u << 10,
    f_browser = 1u << 11,
    f_issued_ms = 1u << 12,
    f_expires_ms = 1u << 13,
    f_nonce = 1u << 14,
};
// The six keys left out (fid, h, ss, from, t, br) may be absent; their fields then keep the
// defaults of Order.
constexpr unsigned kRequiredFields = f_version | f_action | f_session_id | f_device_id | f_kind |
                                     f_text_sha256 | f_issued_ms | f_expires_ms | f_nonce;

struct KnownKey {
    std::string_view name;
    Field field;
};
constexpr std::array<KnownKey, 15> kKnownKeys{{{"v", f_version},
                                               {"k", f_action},
                                               {"sid", f_session_id},
                                               {"dev", f_device_id},
                                               {"kind", f_kind},
                                               {"fid", f_folder_id},
                                               {"h", f_harness},
                                               {"ps", f_text_sha256},
                                               {"ss", f_system_append_sha256},
                                               {"from", f_sender},
                                               {"t", f_work_text},
                                               {"br", f_browser},
                                               {"iat", f_issued_ms},
                                               {"exp", f_expires_ms},
                                               {"n", f_nonce}}};

// Reads the payload object straight from the parser's events: no tree is built, values nested
// below the top level (of unknown keys) are skipped, a repeated top-level key, a known key with
// a value of the wrong type or a missing required key makes the payload malformed.
class OrderReader {
  public:
    using Number = std::int64_t;

    // A parse without errors isn't enough. A payload of just 5 passes through the events as a
    // value outside any object, and `started_` is what turns it down. An object that lacks "n"
    // fails on the required bits.
    std::optional<Order> result() const {
        if (failed_ || depth_ != 0 || !started_ || (seen_ & kRequiredFields) != kRequiredFields)
            return std::nullopt;
        return order_;
    }

    bool null() {
        // This test opens each value handler: a value nested deeper belongs to an unknown key and
        // is passed over without effect.
        if (!at_top()) return fine();
        // A null folder id is the same as none; for the other known keys null is a wrong type.
        if (field_ == f_folder_id) return take([&] { order_.folder_id.reset(); });
        return field_ ? fail() : fine();
    }
    bool boolean(bool value) {
        if (!at_top()) return fine();
        if (field_ == f_browser) return take([&] { order_.browser = value; });
        return field_ ? fail() : fine();
    }
    // The parser sends negative integers here and the others to number_unsigned. A negative
    // version that fits 32 bits is therefore stored, while negative times are refused before the
    // cast could turn them into huge ones.
    bool number_integer(std::int64_t value) {
        if (!at_top()) return fine();
        if (field_ == f_version) {
            if (value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max())
                return fail();
            return take([&] { order_.version = static_cast<std::int32_t>(value); });
        }
        if (field_ == f_issued_ms || field_ == f_expires_ms) {
            if (value < 0) return fail();
            return number_unsigned(static_cast<std::uint64_t>(value));
        }
        return field_ ? fail() : fine();
    }
    bool number_unsigned(std::uint64_t value) {
        if (!at_top()) return fine();
        if (field_ == f_version) {
            // Checked before narrowing: 2147483647 is stored, and 2147483648 is refused instead of
            // wrapping to a negative version.
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                return fail();
            return take([&] { order_.version = static_cast<std::int32_t>(value); });
        }
        if (field_ == f_issued_ms) return take([&] { order_.issued_ms = value; });
        if (field_ == f_expires_ms) return take([&] { order_.expires_ms = value; });
        return field_ ? fail() : fine();
    }
    // Any number written with a fraction or exponent arrives here, so 1.0 for "v" is malformed. So
    // does an integer too large for 64 bits, which means an oversized "exp" is refused and not
    // rounded.
    bool number_float(double, const std::string&) {
        if (!at_top()) return fine();
        return field_ ? fail() : fine();
    }
    // Picks the field by the current key and moves the parser's string into it. Only the type is
    // checked; an empty string passes and counts as present.
    bool string(std::string& value) {
        if (!at_top()) return fine();
        std::string* target = nullptr;
        switch (field_) {
            case f_action:
                target = &order_.action;
                break;
            case f_session_id:
                target = &order_.session_id;
                break;
            case f_device_id:
                target = &order_.device_id;
                break;
            case f_kind:
                target = &order_.kind;
                break;
            case f_harness:
                target = &order_.harness;
                break;
            case f_text_sha256:
                target = &order_.text_sha256;
                break;
            case f_system_append_sha256:
                target = &order_.system_append_sha256;
                break;
            case f_sender:
                target = &order_.sender;
                break;
            case f_work_text:
                target = &order_.work_text;
                break;
            case f_nonce:
                target = &order_.nonce;
                break;
            // Handled apart from the others because the field is an optional and can't be reached
            // through a plain string pointer.
            case f_folder_id:
                return take([&] { order_.folder_id = std::move(value); });
            default:
                return field_ ? fail() : fine();
        }
        return take([&] { *target = std::move(value); });
    }
    bool binary(std::vector<std::uint8_t>&) { return fail(); }

    bool start_object(std::size_t) { return open_container(); }
    bool start_array(std::size_t) {
        if (depth_ == 0) return fail();  // the payload must be an object
        return open_container();
    }
    bool end_object() { return close_container(); }
    bool end_array() { return close_container(); }

    bool key(std::string& name) {
        // Keys of nested objects are ignored, so a "v" inside an unknown key's value can't set the
        // version.
        if (depth_ != 1) return fine();
        // Cleared first, or the value of an unknown key would be stored under the known key before
        // it.
        field_ = 0;
        for (const auto& k : kKnownKeys)
            if (k.name == name) field_ = k.field;
        // Unknown names are remembered too, so {"x":1,"x":2} is malformed as well. No two readers
        // can then disagree about which of two values counts.
        if (!seen_keys_.insert(name).second) return fail();
        return fine();
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return fail();
    }

  private:
    bool at_top() const { return depth_ == 1; }
    bool fine() { return true; }
    // The false return stops the parser, and the flag makes result() empty as well.
    bool fail() {
        failed_ = true;
        return false;
    }
    template <class F>
    bool take(F&& store) {
        store();
        seen_ |= field_;
        return true;
    }
    // In {"x":{"v":9},"v":1} the depth goes 1, 2, 1: the inner 9 is skipped at depth 2, and the
    // outer 1 is stored as the version.
    bool open_container() {
        if (depth_ == 0) {
            started_ = true;
        } else if (depth_ == 1 && field_) {
            return fail();  // a known key never holds an object or array
        }
        ++depth_;
        return true;
    }
    bool close_container() {
        --depth_;
        return true;
    }

    Order order_;
    std::set<std::string> seen_keys_;
    unsigned seen_ = 0;
    unsigned field_ = 0;  // the known key whose value comes next (0: unknown key)
    // 0 outside the payload object, 1 directly inside it, and 2 or more within the value of an
    // unknown key.
    int depth_ = 0;
    bool started_ = false;
    bool failed_ = false;
};

}  // namespace

// The size test comes before the copy, which writes as many bytes as were decoded into a fixed
// array of 32. The assertion ties that size to the one libsodium reads.
std::optional<OrderKey> decode_order_key(std::string_view text) {
    static_assert(sizeof(OrderKey) == crypto_sign_PUBLICKEYBYTES);
    auto raw = base64url_decode(text);
    if (!raw || raw->size() != sizeof(OrderKey)) return std::nullopt;
    OrderKey key;
    std::copy(raw->begin(), raw->end(), key.begin());
    return key;
}

std::optional<Order> parse_order_payload(std::string_view json) {
    OrderReader reader;
    // An exception during parsing, such as a failed allocation, ends as a malformed payload and
    // doesn't reach the caller.
    try {
        if (!Json::sax_parse(json.begin(), json.end(), &reader)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return reader.result();
}

Result<Order> open_order(std::string_view text, const std::optional<OrderKey>& key) {
    // Runs once, on the first call, even with several threads. sodium_init gives 0 on success, 1
    // when it was already set up and -1 on failure, hence the test for 0 or more.
    static const bool sodium_ready = sodium_init() >= 0;
    if (!sodium_ready) return error(kNotSigned);
    // Bounds the work before anything is searched, decoded or verified.
    if (text.size() > kMaxOrderBytes) return error(kTooLarge);
    auto dot = text.find('.');
    // Exactly one dot is allowed: "a.b" goes on, while "ab" and "a.b.c" are malformed.
    if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos)
        return error(kMalformed);
    std::string_view payload_text = text.substr(0, dot);
    auto signature = base64url_decode(text.substr(dot + 1));
    if (!signature) return error(kMalformed);
    // The order of these tests matters: the key must exist before its data is read, and the verify
    // call takes no signature length, so a short one would be read past its end. The signature
    // covers the base64url text, not the decoded JSON.
    if (!key || signature->size() != crypto_sign_BYTES ||
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                    reinterpret_cast<const unsigned char*>(payload_text.data()),
                                    payload_text.size(), key->data()) != 0)
        return error(kNotSigned);
    // Decoding waits until the signature holds, so the JSON parser only meets payloads signed with
    // the key.
    auto payload = base64url_decode(payload_text);
    if (!payload) return error(kMalformed);
    auto order = parse_order_payload(*payload);
    if (!order) return error(kMalformed);
    return std::move(*order);
}

}  // namespace halvorns
