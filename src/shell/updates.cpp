/*
 * Looks for newer versions in the update feed, announces them to the page, and downloads, verifies
 * and installs one on request. The periodic task and the focus trigger share one throttle through
 * may_check, while check_for_update and installs do not consult it. A check leaves the version in
 * pending_update, which announce_update reads both then and after each page load. An install asks
 * the feed again instead of using that stored version, so it works with the address and signature
 * offered at that moment.
 */
#include "shell/updates.h"

#include "common/base64.h"
#include "common/json.h"
#include "platform/log.h"
#include "platform/self_update.h"
#include "platform/update_http.h"
#include "shell/context.h"
#include "shell/minisign.h"
#include "shell/update_feed.h"

namespace halvorns {
namespace {

// Half an hour, against six hours for kPeriod. A periodic wake after a full wait is therefore
// skipped only if a focus check began within the last 30 minutes, and the task then waits another
// period.
constexpr auto kThrottle = std::chrono::seconds(1800);
constexpr auto kPeriod = std::chrono::seconds(21600);
constexpr std::size_t kMaxFeedBytes = 1 << 20;
// 512 << 20 is 536870912 bytes, or 512 MiB; the feed's limit above is 1 MiB.
constexpr std::size_t kMaxProgramBytes = std::size_t(512) << 20;
constexpr std::chrono::seconds kFeedTimeout{60};

std::string user_agent(const ShellContext& shell) {
    return shell.settings.product_name + "/" + shell.settings.version;
}

// Asks the feed: the offered newer version, nullopt when there is none.
Result<std::optional<UpdateOffer>> ask_feed(const ShellContext& shell, std::stop_token stop) {
    platform::HttpGet get;
    get.url = expand_feed_url(shell.settings.update_feed_url, shell.settings.version);
    get.accept = "application/json";
    get.max_bytes = kMaxFeedBytes;
    get.total_timeout = kFeedTimeout;
    get.user_agent = user_agent(shell);
    // The stop token goes into the request, so that ending the periodic task need not wait out the
    // feed timeout.
    const std::string body = HV_TRY(platform::http_get(get, stop));
    return read_update_feed(body, shell.settings.version, update_target());
}

void check(ShellContext& shell, std::stop_token stop) {
    auto offer = ask_feed(shell, stop);
    // A failed request and an answer without a newer version are treated alike: an earlier
    // pending_update stays and nothing is announced.
    if (!offer || !*offer) return;
    {
        // The lock must be released before announce_update, which takes the same non-recursive
        // mutex and would otherwise deadlock.
        std::lock_guard lock(shell.services.update_lock);
        shell.services.pending_update = (*offer)->version;
    }
    announce_update(shell);
}

// Clears the installing flag when an install ends, however it ends.
struct InstallingGuard {
    std::atomic<bool>& flag;
    ~InstallingGuard() { flag.store(false); }
};

}  // namespace

// Testing and recording happen under one lock, so two threads asking together cannot both pass.
// The time is noted before the check runs, so a check that fails also uses up the interval.
bool may_check(ServicesState& services, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(services.throttle_lock);
    // With no earlier check the answer is yes. After one, 1799 seconds is still refused and 1800
    // is allowed.
    if (services.last_check && now - *services.last_check < kThrottle) return false;
    services.last_check = now;
    return true;
}

void start_periodic_update_check(ShellContext& shell) {
    // Woken by ServicesState's own condition variable, not a stop-token wait, whose stop
    // callback can hang on libstdc++'s semaphore (GCC bug 98033) when the stop races the wake.
    shell.services.periodic = std::jthread([&shell](std::stop_token stop) {
        ServicesState& s = shell.services;
        while (!stop.stop_requested()) {
            // The first pass runs at once, without waiting a period. The check happens before
            // periodic_lock is taken, so the lock is not held during a network request.
            if (may_check(s, std::chrono::steady_clock::now())) check(shell, stop);
            std::unique_lock lock(s.periodic_lock);
            // The predicate sends a spurious wake back to waiting and sees a stop requested before
            // the wait began. After a timeout the loop goes round and checks again.
            s.periodic_wake.wait_for(lock, kPeriod, [&stop] { return stop.stop_requested(); });
        }
    });
}

void update_focus_trigger(ShellContext& shell) {
    // Throttled on the caller's thread, so frequent focus changes do not queue tasks for the
    // workers.
    if (!may_check(shell.services, std::chrono::steady_clock::now())) return;
    shell.workers.post([&shell] { check_for_update(shell); });
}

void check_for_update(ShellContext& shell) {
    // An empty stop token never reports a stop, so this check runs to its end or its timeout.
    check(shell, {});
}

// The variable serves page code that starts later, and the event serves listeners already in
// place. The version is written as a JSON string in both.
std::string update_announcement_script(std::string_view version) {
    const std::string v = dump_json(Json(std::string(version)));
    return "window.__HALVORNS_UPDATE__ = { version: " + v +
           " }; window.dispatchEvent(new CustomEvent('halvorns:update-available', { detail: { "
           "version: " +
           v + " } }));";
}

std::string package_managed_update_text(std::string_view package) {
    return "updates of this program come from the system's package manager (package " +
           std::string(package) + ")";
}

std::string update_error_script(std::string_view version, std::string_view text) {
    return "window.dispatchEvent(new CustomEvent('halvorns:update-error', { detail: { version: " +
           dump_json(Json(std::string(version))) +
           ", error: " + dump_json(Json(std::string(text))) + " } }));";
}

void announce_update(ShellContext& shell) {
    std::optional<std::string> version;
    {
        std::lock_guard lock(shell.services.update_lock);
        // Copied under the lock, so the script is evaluated without holding it.
        version = shell.services.pending_update;
    }
    if (!version || !shell.host.window_exists()) return;
    shell.host.eval_script(update_announcement_script(*version));
}

Result<std::string> install_update(ShellContext& shell, const std::filesystem::path& program_file) {
    // The exchange tests and sets the flag in one step. The guard is created only after winning
    // it, so a refused second call cannot clear the flag of the running install.
    if (shell.services.installing.exchange(true)) return error("an install is already running");
    InstallingGuard guard{shell.services.installing};

    // The key is decoded and parsed before the feed is asked, so an unusable key ends the install
    // without any request.
    const auto key_text = HV_TRY_CONTEXT("the update key is not valid base64",
                                         base64_decode(shell.settings.update_public_key));
    const auto key = HV_TRY_CONTEXT("the update key is not valid", parse_minisign_key(key_text));

    const std::optional<UpdateOffer> offer = HV_TRY(ask_feed(shell, {}));
    if (!offer) return error("no newer version is offered");
    const UpdateOffer& update = *offer;
    // The package manager that installed the program updates it: replacing a file the package
    // database lists would leave it describing another program, and the next upgrade would
    // overwrite ours. The page is told, since its update button can never work here.
    if (auto package = platform::owning_package(program_file)) {
        const std::string text = package_managed_update_text(*package);
        platform::shell_log("update: " + text);
        if (shell.host.window_exists())
            shell.host.eval_script(update_error_script(update.version, text));
        return error(text);
    }
    {
        std::lock_guard lock(shell.services.update_lock);
        // Until a restart the running version is still the old one, so the feed keeps offering
        // what was just installed; this avoids downloading it again. An empty installed_version
        // equals no version.
        if (shell.services.installed_version == update.version)
            return error("version " + update.version + " is already installed");
    }

    platform::HttpGet get;
    get.url = update.url;
    get.accept = "application/octet-stream";
    get.max_bytes = kMaxProgramBytes;
    get.user_agent = user_agent(shell);
    // The whole program is held in memory, so the bytes that are verified are the same ones
    // written to the file.
    const std::string bytes = HV_TRY_CONTEXT("download failed", platform::http_get(get));

    // Nothing touches the program file before the signature verifies.
    HV_TRY_CONTEXT("signature refused", verify_minisign(key, update.signature, bytes));
    HV_TRY_CONTEXT("could not replace the program",
                   platform::replace_program_file(program_file, bytes));
    {
        std::lock_guard lock(shell.services.update_lock);
        // Recorded only after the file was replaced, so an install that failed earlier can be
        // tried again.
        shell.services.installed_version = update.version;
    }
    platform::shell_log("update: installed version " + update.version +
                        "; it runs from the next start");
    return update.version;
}

void start_install_update(ShellContext& shell) {
    // Posted to a worker because the feed request and the download block. The task refers to the
    // shell, which must outlive it.
    shell.workers.post([&shell] {
        auto program = platform::current_program_file();
        if (!program) return;
        (void)install_update(shell, *program);
    });
}

}  // namespace halvorns
