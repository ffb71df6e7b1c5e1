#include "shell/updates.h"

#include "common/json.h"
#include "shell/app.h"

namespace halvorns {
namespace {

constexpr auto kThrottle = std::chrono::seconds(1800);
constexpr auto kPeriod = std::chrono::seconds(21600);

}  // namespace

bool may_check(ServicesState& services, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(services.throttle_lock);
    if (services.last_check && now - *services.last_check < kThrottle) return false;
    services.last_check = now;
    return true;
}

void start_periodic_update_check(App& app) {
    app.services.periodic = std::jthread([&app](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        while (!stop.stop_requested()) {
            if (may_check(app.services, std::chrono::steady_clock::now())) check_for_update(app);
            std::unique_lock lock(m);
            cv.wait_for(lock, stop, kPeriod, [] { return false; });
        }
    });
}

void update_focus_trigger(App& app) {
    if (!may_check(app.services, std::chrono::steady_clock::now())) return;
    app.workers.post([&app] { check_for_update(app); });
}

void check_for_update(App&) {}

std::string update_announcement_script(std::string_view version) {
    const std::string v = dump_json(Json(std::string(version)));
    return "window.__HALVORNS_UPDATE__ = { version: " + v +
           " }; window.dispatchEvent(new CustomEvent('halvorns:update-available', { detail: { "
           "version: " +
           v + " } }));";
}

void announce_update(App& app) {
    std::optional<std::string> version;
    {
        std::lock_guard lock(app.services.update_lock);
        version = app.services.pending_update;
    }
    if (!version || !app.host.window_exists()) return;
    app.host.eval_script(update_announcement_script(*version));
}

void start_install_update(App&) {}

}  // namespace halvorns
