// The window's, the web view's and the operating system's reports, and the shell's decisions
// on them. Both hosts call these on their main thread.
#include "shell/events.h"

#include "common/json.h"
#include "common/text.h"
#include "common/url.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/shell_channel.h"
#include "shell/updates.h"

namespace halvorns {
namespace {

bool is_web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

// A web page of a host other than the app's: the window never shows one.
bool is_other_web_host(const ShellContext& shell, const std::string& url) {
    if (!is_web_scheme(url_scheme(url))) return false;
    const auto host = url_host(url);
    return !host || *host != shell.app_url.host;
}

void raise_window(ShellContext& shell) {
    if (!shell.host.window_exists()) return;
    shell.host.window_action(WindowAction::show);
    shell.host.window_action(WindowAction::unminimize);
    shell.host.window_action(WindowAction::focus);
}

}  // namespace

Decision on_navigate(ShellContext& shell, const std::string& url) {
    const std::string scheme = url_scheme(url);
    if (scheme == "halvorns") {
        run_shell_channel(shell, url);
        return Decision::deny;
    }
    if (scheme == "data" || scheme == "blob" || scheme == "about") return Decision::allow;
    if (is_web_scheme(scheme)) {
        const auto host = url_host(url);
        if (host && *host == shell.app_url.host) return Decision::allow;
    }
    open_outside(shell, url);
    return Decision::deny;
}

NavigationVerdict on_navigation_request(ShellContext& shell, const std::string& url,
                                        NavigationCause cause) {
    // A clicked link to another host leaves at once (from a frame too); any other web navigation
    // to another host is judged once the response shows whether it loads the top-level
    // document, so embedded frames keep working.
    if (cause != NavigationCause::link_click && is_other_web_host(shell, url)) {
        return NavigationVerdict::at_response;
    }
    return on_navigate(shell, url) == Decision::allow ? NavigationVerdict::allow
                                                      : NavigationVerdict::deny;
}

Decision on_top_level_response(ShellContext& shell, const std::string& url) {
    if (!is_other_web_host(shell, url)) return Decision::allow;
    on_navigate(shell, url);  // opens it outside
    return Decision::deny;
}

bool on_top_level_load_failed(ShellContext& shell, const std::string& url) {
    // A top-level link to another host that failed before any response still leaves through
    // the opener, and the window keeps its page instead of an error page.
    if (!is_other_web_host(shell, url)) return false;
    on_navigate(shell, url);
    return true;
}

Decision on_new_window(ShellContext& shell, const std::string& url) {
    open_outside(shell, url);
    return Decision::deny;
}

void on_deep_link(ShellContext& shell, const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    const std::string& url = urls.front();
    if (url_scheme(url) != "halvorns") return;
    const UrlPieces p = split_url(url);
    if (!p.has_authority || authority_host(p.authority) != "auth" || p.path != "/callback") {
        return;
    }
    if (!shell.host.window_exists()) return;
    std::string target = shell.app_url.origin + "/auth/callback";
    if (p.query) target += "?" + std::string(*p.query);
    shell.host.eval_script("window.location.replace(" + dump_json(Json(utf8_lossy(target))) + ");");
    raise_window(shell);
}

void on_second_launch(ShellContext& shell, const std::vector<std::string>& args) {
    std::vector<std::string> links;
    for (const std::string& arg : args) {
        if (url_scheme(arg) == "halvorns") links.push_back(arg);
    }
    if (!links.empty()) on_deep_link(shell, links);
    raise_window(shell);
}

void on_menu(ShellContext& shell, const std::string& item) {
    if (item == "reload" && shell.host.window_exists()) shell.host.eval_script(kReloadScript);
}

void on_focus(ShellContext& shell) {
    update_focus_trigger(shell);
}

}  // namespace halvorns
