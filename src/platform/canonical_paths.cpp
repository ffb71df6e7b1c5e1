// Comparing canonical paths the way the system tells files apart, alike on every system once
// each has made its key.
#include "common/paths.h"
#include "platform/files.h"

namespace halvorns::platform {

bool same_canonical_path(const fs::path& a, const fs::path& b) {
    return same_path(canonical_path_key(a), canonical_path_key(b));
}

bool canonical_path_within(const fs::path& inner, const fs::path& outer) {
    return path_within(canonical_path_key(inner), canonical_path_key(outer));
}

}  // namespace halvorns::platform
