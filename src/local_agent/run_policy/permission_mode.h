// How much a run may do without asking: the run input's `permissionMode`.
#pragma once

#include <optional>
#include <string_view>

namespace halvorns {

enum class PermissionMode { manual, accept_edits, auto_mode, bypass_permissions };

// "manual", "acceptEdits", "auto" or "bypassPermissions"; nullopt for anything else.
std::optional<PermissionMode> permission_mode_from_name(std::string_view name);

// The serialized name, as the page sends it.
std::string_view permission_mode_name(PermissionMode mode);

// Every name in declaration order, for decoder messages.
inline constexpr std::string_view kPermissionModeNames[] = {"manual", "acceptEdits", "auto",
                                                            "bypassPermissions"};

}  // namespace halvorns
