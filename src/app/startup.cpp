#include "app/startup.h"

#include "app/app.h"
#include "remote_access/settings.h"
#include "shell/updates.h"

namespace halvorns {

std::string launch_line(const std::string& version, const std::string& app_url_text, int inset) {
    return "launch v" + version + " -> " + app_url_text + " (titlebar inset " +
           std::to_string(inset) + "px)";
}

void start_before_window(App& app) {
    restore_remote_access(app.remote_access);
    app.local.leftover_sweep.start();
}

void start_after_window(App& app) {
    start_periodic_update_check(app.shell);
}

}  // namespace halvorns
