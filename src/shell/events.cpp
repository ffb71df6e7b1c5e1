// The window's, the web view's and the operating system's reports, and the shell's decisions
// on them. Both hosts call these on their main thread.
#include "shell/events.h"

#include "common/json.h"
#include "common/text.h"
#include "common/url.h"
#include "local_agent/runs.h"
#include "platform/log.h"
#include "remote_access/settings.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/notifications.h"
#include "shell/shell_channel.h"
#include "shell/updates.h"

namespace halvorns {
namespace {

bool is_web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

// A web page of a host other than the app's: the window never shows one.
bool is_other_web_host(const App& app, const std::string& url) {
    if (!is_web_scheme(url_scheme(url))) return false;
    const auto host = url_host(url);
    return !host || *host != app.app_url.host;
}

void raise_window(App& app) {
    if (!app.host.window_exists()) return;
    app.host.window_action(WindowAction::show);
    app.host.window_action(WindowAction::unminimize);
    app.host.window_action(WindowAction::focus);
}

}  // namespace

Decision on_navigate(App& app, const std::string& url) {
    const std::string scheme = url_scheme(url);
    if (scheme == "halvorns") {
        run_shell_channel(app, url);
        return Decision::deny;
    }
    if (scheme == "data" || scheme == "blob" || scheme == "about") return Decision::allow;
    if (is_web_scheme(scheme)) {
        const auto host = url_host(url);
        if (host && *host == app.app_url.host) return Decision::allow;
    }
    open_outside(app, url);
    return Decision::deny;
}

NavigationVerdict on_navigation_request(App& app, const std::string& url, NavigationCause cause) {
    // A clicked link to another host leaves at once (from a frame too); any other web navigation
    // to another host is judged once the response shows whether it loads the top-level
    // document, so embedded frames keep working.
    if (cause != NavigationCause::link_click && is_other_web_host(app, url)) {
        return NavigationVerdict::at_response;
    }
    return on_navigate(app, url) == Decision::allow ? NavigationVerdict::allow
                                                    : NavigationVerdict::deny;
}

Decision on_top_level_response(App& app, const std::string& url) {
    if (!is_other_web_host(app, url)) return Decision::allow;
    on_navigate(app, url);  // opens it outside
    return Decision::deny;
}

bool on_top_level_load_failed(App& app, const std::string& url) {
    // A top-level link to another host that failed before any response still leaves through
    // the opener, and the window keeps its page instead of an error page.
    if (!is_other_web_host(app, url)) return false;
    on_navigate(app, url);
    return true;
}

Decision on_new_window(App& app, const std::string& url) {
    open_outside(app, url);
    return Decision::deny;
}

void on_page_load(App& app, PageLoad state, const std::string&) {
    if (state == PageLoad::started) {
        services_page_started(app);
        stop_all_runs(app);
        // Huddle audio has nothing to end on this platform.
        return;
    }
    platform::shell_log("main document loaded");
    services_page_finished(app);
}

void on_deep_link(App& app, const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    const std::string& url = urls.front();
    if (url_scheme(url) != "halvorns") return;
    const UrlPieces p = split_url(url);
    if (!p.has_authority || authority_host(p.authority) != "auth" || p.path != "/callback") {
        return;
    }
    if (!app.host.window_exists()) return;
    std::string target = app.app_url.origin + "/auth/callback";
    if (p.query) target += "?" + std::string(*p.query);
    app.host.eval_script("window.location.replace(" + dump_json(Json(utf8_lossy(target))) + ");");
    raise_window(app);
}

void on_second_launch(App& app, const std::vector<std::string>& args) {
    std::vector<std::string> links;
    for (const std::string& arg : args) {
        if (url_scheme(arg) == "halvorns") links.push_back(arg);
    }
    if (!links.empty()) on_deep_link(app, links);
    raise_window(app);
}

void on_menu(App& app, const std::string& item) {
    if (item == "reload" && app.host.window_exists()) app.host.eval_script(kReloadScript);
}

void on_focus(App& app) {
    update_focus_trigger(app);
}

CloseDecision on_close_requested(App& app) {
    // While remote access is on the shell keeps serving the other devices: minimize instead.
    if (remote_access_on(app.remote)) {
        app.host.window_action(WindowAction::minimize);
        return CloseDecision::minimize;
    }
    return CloseDecision::close;
}

void on_destroyed(App& app) {
    stop_all_runs(app);
    // Huddle audio has nothing to end on this platform.
}

}  // namespace halvorns
