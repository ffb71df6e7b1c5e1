#include "local_agent/agent_line.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/json_nesting.h"

namespace halvorns {

std::optional<Json> parse_agent_object(std::string_view line) {
    if (!nests_within(line, kMaxAgentLineDepth)) return std::nullopt;
    std::optional<Json> value = parse_json(line);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

bool contains_text(std::string_view text, std::string_view needle) {
    const std::size_t k = needle.size();
    if (k == 0) return true;
    if (text.size() < k) return false;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Short needles, sixteen places at a time: a place is a candidate when two bytes of the
    // needle are where they would be (its second and last byte, or both bytes of a two-byte
    // needle); only candidates are compared whole. The needles the output reader looks for
    // start with a double quote, which is everywhere in JSON, so the second byte is the better
    // filter. The C library's search is as fast as this for longer needles, and much slower
    // for these.
    if (k >= 2 && k <= 4) {
        const std::size_t first = k > 2 ? 1 : 0;
        const std::size_t last = k - 1;
        const __m128i want_first = _mm_set1_epi8(needle[first]);
        const __m128i want_last = _mm_set1_epi8(needle[last]);
        for (; i + last + 16 <= text.size(); i += 16) {
            const char* at = text.data() + i;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + last));
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_last))));
            while (mask != 0) {
                const std::size_t at_bit = i + static_cast<std::size_t>(__builtin_ctz(mask));
                if (std::memcmp(text.data() + at_bit, needle.data(), k) == 0) return true;
                mask &= mask - 1;
            }
        }
    }
#endif
    const std::string_view rest = text.substr(i);
#if defined(__GLIBC__)
    return ::memmem(rest.data(), rest.size(), needle.data(), needle.size()) != nullptr;
#else
    return rest.find(needle) != std::string_view::npos;
#endif
}

}  // namespace halvorns
