/*
 * Checks a sound id and payload and returns the text of the first check that fails, or the
 * macOS-only text when none does, so no return value means success. The load checks run from cheap
 * to costly, ending with a pass over the samples. Both answers share the id rule.
 */
#include "platform_limited/ui_sound.h"

#include <cstdint>
#include <cstring>

#include "common/base64.h"

namespace halvorns {
namespace {

// 4,194,304 bytes encode to 4 * 1,398,102 = 5,592,408 characters. Unpadded, that length can carry
// 4,194,306 bytes, so the decoded size is checked too.
constexpr std::size_t kMaxBase64 = 5'592'408;
constexpr std::size_t kMaxBytes = 4'194'304;
constexpr const char* kMacOnly = "native ui sound is macOS-only";

bool id_ok(std::string_view id) {
    return !id.empty() && id.size() <= 64;
}

}  // namespace

std::string ui_sound_load_answer(std::string_view id, std::string_view pcm) {
    if (!id_ok(id)) return "bad ui sound id";
    if (pcm.size() > kMaxBase64) {
        return "ui sound of " + std::to_string(pcm.size()) + " base64 bytes refused";
    }
    auto bytes = base64_decode(pcm);
    if (!bytes) return "ui sound is not base64 (" + bytes.error() + ")";
    if (bytes->empty() || bytes->size() > kMaxBytes) {
        return "ui sound of " + std::to_string(bytes->size()) + " bytes refused";
    }
    // Two 4-byte samples make a frame; this also keeps the four-byte reads below in bounds.
    if (bytes->size() % 8 != 0) return "ui sound is not whole stereo f32 frames";
    for (std::size_t i = 0; i < bytes->size(); i += 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes->data() + i);
        const std::uint32_t bits = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                   std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        // All exponent bits set means infinity or NaN; 1.0 (0x3F800000) passes.
        if ((bits & 0x7F800000u) == 0x7F800000u) return "ui sound holds a non-finite sample";
    }
    return kMacOnly;
}

std::string ui_sound_play_answer(std::string_view id) {
    return id_ok(id) ? kMacOnly : "bad ui sound id";
}

}  // namespace halvorns
