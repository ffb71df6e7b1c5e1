/*
 * Converts between bytes and base64 through one encoder and one decoder, which the public
 * functions call with an alphabet and a padding flag. The decoder checks symbols, length and
 * padding before it builds any output, then unpacks six bits per character and finally rejects
 * leftover bits that are not zero.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace halvorns {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups of four: 4 bytes reserve 8 characters. Unpadded output may need
    // fewer.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Going through an unsigned byte keeps values from 0x80 up from turning negative and spoiling
    // the shifts.
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 4D 61 6E, which splits into 19, 22, 5 and 46 and gives "TWFu".
        const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // Eight bits fill two symbols, the second ending in four zero bits: "M" gives "TQ", then "=="
    // when padded.
    if (rest == 1) {
        const std::uint32_t v = at(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

std::array<int, 256> table_for(const char* alphabet) {
    std::array<int, 256> t{};
    // -1 marks bytes outside the alphabet; 0 would not do, as it is the value of 'A'.
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(alphabet[i])] = i;
    return t;
}

Result<std::string> decode(std::string_view text, const char* alphabet, bool padded) {
    static const std::array<int, 256> standard = table_for(kStandard);
    static const std::array<int, 256> url = table_for(kUrl);
    // Compares addresses, not text, so callers must pass kStandard itself to get the standard
    // table.
    const std::array<int, 256>& table = alphabet == kStandard ? standard : url;

    std::size_t body = text.size();
    if (padded) {
        // Padding may only close the text, one or two characters, making a multiple of four.
        std::size_t pads = 0;
        while (body > 0 && text[body - 1] == '=') {
            --body;
            ++pads;
        }
        for (std::size_t k = 0; k < body; ++k) {
            // Closing '=' signs are already stripped, so one found here is misplaced: "ab=c"
            // reports symbol 61 at offset 2.
            if (text[k] == '=' || table[static_cast<std::uint8_t>(text[k])] < 0) {
                return error("Invalid symbol " +
                             std::to_string(static_cast<std::uint8_t>(text[k])) + ", offset " +
                             std::to_string(k) + ".");
            }
        }
        // A lone last character carries six bits, too few for a byte.
        if (body % 4 == 1) return error("Invalid input length: " + std::to_string(body));
        // A body of 6 needs two '=' and a body of 7 needs one.
        const std::size_t want = body % 4 == 0 ? 0 : 4 - body % 4;
        if (pads != want) return error("Invalid padding");
    } else {
        for (std::size_t k = 0; k < body; ++k) {
            if (table[static_cast<std::uint8_t>(text[k])] < 0) {
                return error("Invalid symbol " +
                             std::to_string(static_cast<std::uint8_t>(text[k])) + ", offset " +
                             std::to_string(k) + ".");
            }
        }
        if (body % 4 == 1) return error("Invalid input length: " + std::to_string(body));
    }

    std::string out;
    out.reserve(body / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t k = 0; k < body; ++k) {
        // Old bits shift out of the top harmlessly, since at most the low 12 are still needed.
        acc = (acc << 6) | static_cast<std::uint32_t>(table[static_cast<std::uint8_t>(text[k])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Leftover bits must be zero for the encoding to be canonical.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        // "TR==" ends here: R is 17, whose low four bits are 0001, so symbol 82 at offset 1 is
        // reported.
        const std::size_t last = body - 1;
        return error("Invalid last symbol " +
                     std::to_string(static_cast<std::uint8_t>(text[last])) + ", offset " +
                     std::to_string(last) + ".");
    }
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    return encode(bytes, kStandard, true);
}
std::string base64url_encode(std::string_view bytes) {
    return encode(bytes, kUrl, false);
}
Result<std::string> base64_decode(std::string_view text) {
    return decode(text, kStandard, true);
}
Result<std::string> base64url_decode(std::string_view text) {
    return decode(text, kUrl, false);
}

}  // namespace halvorns
