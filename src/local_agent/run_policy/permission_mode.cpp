/*
 * Converts between PermissionMode and its names, using the enum's value as the index into
 * kPermissionModeNames, so both must keep the same order.
 */
#include "local_agent/run_policy/permission_mode.h"

#include <iterator>

namespace halvorns {

std::optional<PermissionMode> permission_mode_from_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kPermissionModeNames); ++i) {
        if (kPermissionModeNames[i] == name) return static_cast<PermissionMode>(i);
    }
    return std::nullopt;
}

std::string_view permission_mode_name(PermissionMode mode) {
    return kPermissionModeNames[static_cast<std::size_t>(mode)];
}

}  // namespace halvorns
