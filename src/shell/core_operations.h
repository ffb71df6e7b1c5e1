// The web-view layer's own operations the page may call besides the thirty-four commands:
// application and window queries, dragging the window by the page's title bar and the title
// bar's double-click maximize. The page names them "core:GROUP.OPERATION"; only the granted ones
// are reachable, and none that changes the window other than dragging and that toggle.
#pragma once

#include <string_view>

namespace halvorns {

inline constexpr std::string_view kCoreOperationPrefix = "core:";

// True when `name` (with the "core:" prefix) is one of the granted operations.
bool is_granted_core_operation(std::string_view name);

}  // namespace halvorns
