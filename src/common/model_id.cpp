/*
 * Tests a model id by its length, first letter and ASCII character set.
 */
#include "common/model_id.h"

namespace halvorns {

bool is_usable_model_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    // Other permitted characters may only follow a lower-case letter: "a-1" passes, "-a1" does
    // not.
    if (!(id[0] >= 'a' && id[0] <= 'z')) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' || c == ':' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace halvorns
