// The web-view layer's own operations the page may call besides the commands:
// application and window queries, dragging the window by the page's title bar and the title
// bar's double-click maximize. The page names them "core:GROUP.OPERATION"; only the granted ones
// are reachable, and none that changes the window other than dragging and that toggle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace halvorns {

inline constexpr std::string_view kCoreOperationPrefix = "core:";

// True when `name` (with the "core:" prefix) is one of the granted operations.
bool is_granted_core_operation(std::string_view name);

struct ShellContext;
struct Settings;

// The access check for a core operation: the calling page and window as for commands, and the
// operation among the granted ones. Answers the operation's name without the prefix, or the
// refusal the page gets.
Result<std::string> check_core_operation(const ShellContext& shell, std::string_view window,
                                         std::string_view origin_url, std::string_view name);

// The answer of an operation (name without the prefix) that needs no window; nullopt for the
// ones the host answers.
std::optional<Json> core_operation_answer(const Settings& settings, std::string_view op);

}  // namespace halvorns
