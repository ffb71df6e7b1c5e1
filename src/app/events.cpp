#include "app/events.h"

#include "app/app.h"
#include "local_agent/runs.h"
#include "platform/log.h"
#include "remote_access/settings.h"
#include "shell/notifications.h"

namespace halvorns {

void on_page_load(App& app, PageLoad state, const std::string&) {
    if (state == PageLoad::started) {
        services_page_started(app.shell);
        stop_all_runs(app.local_agent);
        // Huddle audio has nothing to end on this platform.
        return;
    }
    platform::shell_log("main document loaded");
    services_page_finished(app.shell);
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
    stop_all_runs(app.local_agent);
    // Huddle audio has nothing to end on this platform.
}

}  // namespace halvorns
