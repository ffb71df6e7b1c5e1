// halvorns: the desktop program. One frameless window showing the web app, one instance per
// user; a second start hands its arguments (deep links among them) to the first and ends.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "common/url.h"
#include "gtk_host.h"
#include "main_window.h"
#include "platform/log.h"
#include "platform/process.h"
#include "shell/events.h"
#include "shell/panic.h"
#include "single_instance.h"

using namespace halvorns;

namespace {

[[noreturn]] void fatal(const std::string& text) {
    const std::string message = "error while building the Halvorns desktop app: " + text;
    platform::shell_log("PANIC v" + build_settings().version + " at " __FILE__ ": " + message);
    std::fprintf(stderr, "[halvorns] PANIC at %s: %s\n", __FILE__, message.c_str());
    std::exit(1);
}

std::vector<std::string> halvorns_links(const std::vector<std::string>& args) {
    std::vector<std::string> links;
    for (const std::string& arg : args) {
        if (url_scheme(arg) == "halvorns") links.push_back(arg);
    }
    return links;
}

struct Program {
    App* app = nullptr;
};

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto& program = *static_cast<Program*>(data);
    int argc = 0;
    const desktop::g_handle<gchar*, g_strfreev> argv(
        g_application_command_line_get_arguments(command_line, &argc));
    std::vector<std::string> args(argv.get(), argv.get() + argc);
    if (g_application_command_line_get_is_remote(command_line)) {
        on_second_launch(*program.app, args);
    } else if (auto links = halvorns_links(args); !links.empty()) {
        // Started by a deep link: the first instance completes it itself.
        on_deep_link(*program.app, links);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    install_panic_report();
    platform::ignore_broken_pipes();

    Settings settings = build_settings();
#ifdef HALVORNS_TESTBED
    // The test build shows a local test page instead of the compiled-in app URL.
    if (const char* url = std::getenv("HALVORNS_TESTBED_APP_URL")) settings.app_url = url;
#endif
    platform::shell_log(launch_line(settings.version, settings.app_url, settings.titlebar_inset));

    GtkApplication* application =
        gtk_application_new(settings.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    desktop::g_error_ptr error;
    if (!g_application_register(G_APPLICATION(application), nullptr, desktop::out_ptr(error))) {
        fatal(error ? error->message : "the application could not be registered");
    }
    if (g_application_get_is_remote(G_APPLICATION(application))) {
        // Another instance runs: GApplication hands it our arguments and we end.
        const int status = g_application_run(G_APPLICATION(application), argc, argv);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    std::unique_ptr<desktop::InstanceLock> lock;
    if (!g_application_get_dbus_connection(G_APPLICATION(application))) {
        // No session bus: every start would be a primary. Our own lock decides instead.
        auto outcome = desktop::InstanceLock::acquire(settings.identifier,
                                                      std::vector<std::string>(argv, argv + argc));
        if (outcome.forwarded) {
            std::fflush(nullptr);
            std::_Exit(0);
        }
        lock = std::move(outcome.lock);
    }

    // The host, then the application state that reaches the window through it. Both live until
    // the process ends: main never returns (it leaves through _Exit), so nothing is torn down
    // at exit while other threads may still use them.
    desktop::GtkHost host;
    App app(settings, host);
    Program program{&app};

    start_before_window(app);
    GtkWindow* window = desktop::create_main_window(app, host, application);
    if (!window) fatal("error encountered during setup hook: the main window could not be created");
    g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), &program);
    if (lock) {
        lock->listen([&app](std::vector<std::string> args) { on_second_launch(app, args); });
    }
    start_after_window(app);
    gtk_widget_show(GTK_WIDGET(window));

    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    std::fflush(nullptr);
    std::_Exit(status);
}
