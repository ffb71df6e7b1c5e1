#include "local_agent/agent_line.h"

#include <cstring>

namespace halvorns {
namespace {

// True when the brackets outside strings never nest deeper than `limit`. Invalid JSON may pass;
// the parser rejects it afterwards.
bool nesting_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace

std::optional<Json> parse_agent_object(std::string_view line) {
    if (!nesting_within(line, kMaxAgentLineDepth)) return std::nullopt;
    std::optional<Json> value = parse_json(line);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

bool contains_text(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
#if defined(__GLIBC__)
    // glibc's memmem is vectorised; it keeps this test cheap on long lines.
    return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
#else
    return text.find(needle) != std::string_view::npos;
#endif
}

}  // namespace halvorns
