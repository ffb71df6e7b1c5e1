/*
 * Decides which of the web-view layer's operations a page may reach, and answers the few whose
 * reply is fixed or comes from the settings. A request goes through check_core_operation, which
 * tests the caller as for commands, then the name against a fixed list, and hands back the name
 * without its prefix. That bare name is what core_operation_answer expects; nullopt from it means
 * the answer has to come from elsewhere. Nothing here keeps state between calls.
 */
#include "shell/core_operations.h"

#include <algorithm>
#include <array>

#include "shell/commands.h"
#include "shell/context.h"

namespace halvorns {
namespace {

// The default operation set granted to the app's pages, by group.
constexpr std::array<std::string_view, 89> kGranted = {
    // application
    "app.bundle_type",
    "app.identifier",
    "app.register_listener",
    "app.remove_listener",
    "app.supports_multiple_windows",
    "app.version",
    "app.host_version",
    // events
    "event.emit",
    "event.emit_to",
    "event.listen",
    "event.unlisten",
    // images
    "image.from_bytes",
    "image.from_path",
    "image.new",
    "image.rgba",
    "image.size",
    // menus
    "menu.append",
    "menu.create_default",
    "menu.insert",
    "menu.is_checked",
    "menu.is_enabled",
    "menu.items",
    "menu.popup",
    "menu.prepend",
    "menu.remove",
    "menu.remove_at",
    "menu.set_accelerator",
    "menu.set_as_app_menu",
    "menu.set_as_help_menu_for_nsapp",
    "menu.set_as_window_menu",
    "menu.set_as_windows_menu_for_nsapp",
    "menu.set_checked",
    "menu.set_enabled",
    "menu.set_icon",
    "menu.set_text",
    "menu.text",
    // paths
    "path.basename",
    "path.dirname",
    "path.extname",
    "path.is_absolute",
    "path.join",
    "path.normalize",
    "path.resolve",
    "path.resolve_directory",
    // resources
    "resources.close",
    // tray icon
    "tray.get_by_id",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_icon_as_template",
    "tray.set_icon_with_as_template",
    "tray.set_menu",
    "tray.set_show_menu_on_left_click",
    "tray.set_temp_dir_path",
    "tray.set_title",
    "tray.set_tooltip",
    "tray.set_visible",
    // web views
    "webview.get_all_webviews",
    "webview.internal_toggle_devtools",
    "webview.webview_position",
    "webview.webview_size",
    // windows: queries, dragging and the title bar's maximize toggle
    "window.activity_name",
    "window.available_monitors",
    "window.current_monitor",
    "window.cursor_position",
    "window.get_all_windows",
    "window.inner_position",
    "window.inner_size",
    "window.internal_toggle_maximize",
    "window.is_always_on_top",
    "window.is_closable",
    "window.is_decorated",
    "window.is_enabled",
    "window.is_focused",
    "window.is_fullscreen",
    "window.is_maximizable",
    "window.is_maximized",
    "window.is_minimizable",
    "window.is_minimized",
    "window.is_resizable",
    "window.is_visible",
    "window.monitor_from_point",
    "window.outer_position",
    "window.outer_size",
    "window.primary_monitor",
    "window.scale_factor",
    "window.scene_identifier",
    "window.start_dragging",
    "window.theme",
    "window.title",
};

}  // namespace

// The whole name must match, case included: "core:window.title" loses its prefix and is found as
// "window.title", while a bare "window.title" is refused. An operation not listed in kGranted is
// refused.
bool is_granted_core_operation(std::string_view name) {
    // For a name shorter than the prefix, substr gives what there is instead of throwing, so the
    // comparison simply fails.
    if (name.substr(0, kCoreOperationPrefix.size()) != kCoreOperationPrefix) return false;
    name.remove_prefix(kCoreOperationPrefix.size());
    return std::find(kGranted.begin(), kGranted.end(), name) != kGranted.end();
}

Result<std::string> check_core_operation(const ShellContext& shell, std::string_view window,
                                         std::string_view origin_url, std::string_view name) {
    // A caller that may not call and a name that is not granted get the same refusal, which quotes
    // the name with its prefix.
    if (!caller_allowed(shell, window, origin_url) || !is_granted_core_operation(name)) {
        return not_allowed(name);
    }
    // The check above proved the prefix is present, so this substr cannot start past the end and
    // throw.
    return std::string(name.substr(kCoreOperationPrefix.size()));
}

std::optional<Json> core_operation_answer(const Settings& s, std::string_view op) {
    if (op == "app.version") return Json(s.version);
    if (op == "app.identifier") return Json(s.identifier);
    if (op == "app.supports_multiple_windows") return Json(false);
    // The one window is labelled "main", the label caller_allowed requires of a calling window.
    if (op == "window.get_all_windows") return Json::array({"main"});
    if (op == "webview.get_all_webviews") {
        return Json::array({Json{{"label", "main"}, {"windowLabel", "main"}}});
    }
    return std::nullopt;
}

}  // namespace halvorns
