// halvorns.exe: the desktop program on Windows. One frameless window showing the web app, one
// instance per user; a second start hands its arguments (deep links among them) to the first and
// ends.
#include <windows.h>
// after windows.h
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/startup.h"
#include "bridge.h"
#include "common/url.h"
#include "dialogs.h"
#include "main_window.h"
#include "platform/log.h"
#include "platform/single_instance.h"
#include "shell/events.h"
#include "shell/panic.h"
#include "toasts.h"
#include "webview2_runtime.h"
#include "webview2_view.h"
#include "wide.h"
#include "win_host.h"

using namespace halvorns;
using namespace halvorns::windows;

namespace {

// A fault that stops the program before its window could be used: the panic lines, a message
// the person can read, and the end of the process.
void report_fatal(const std::string& message) {
    platform::shell_log("PANIC v" + build_settings().version + " at " __FILE__ ": " + message);
    std::fprintf(stderr, "[halvorns] PANIC at %s: %s\n", __FILE__, message.c_str());
    std::fflush(nullptr);
}

[[noreturn]] void fatal(const std::string& text) {
    const std::string message = "error while building the Halvorns desktop app: " + text;
    report_fatal(message);
    ::MessageBoxW(nullptr, widen_shown(message).c_str(), L"Halvorns", MB_OK | MB_ICONERROR);
    std::_Exit(1);
}

// No web-view runtime the program can start: the log and standard error get the fault as any
// other, and the person is told what to install and offered Microsoft's download page.
[[noreturn]] void runtime_missing(const RuntimeLookup& lookup) {
    report_fatal(
        "error while building the Halvorns desktop app: error encountered during setup hook: "
        "the web view could not start: " +
        lookup.why);
    if (::MessageBoxW(nullptr, widen_shown(runtime_missing_text(lookup)).c_str(), L"Halvorns",
                      MB_YESNO | MB_ICONERROR) == IDYES)
        ::ShellExecuteW(nullptr, L"open", widen_shown(kWebView2DownloadPage).c_str(), nullptr,
                        nullptr, SW_SHOWNORMAL);
    std::_Exit(1);
}

std::vector<std::string> command_line_arguments() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    if (argv) ::LocalFree(argv);
    return args;
}

std::vector<std::string> halvorns_links(const std::vector<std::string>& args) {
    std::vector<std::string> links;
    for (const std::string& arg : args) {
        if (url_scheme(arg) == "halvorns") links.push_back(arg);
    }
    return links;
}

std::filesystem::path known_folder(const KNOWNFOLDERID& id) {
    wchar_t* path = nullptr;
    std::filesystem::path out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) out = path;
    ::CoTaskMemFree(path);
    return out;
}

// The web view keeps its profile beside the program's other local data.
std::wstring web_view_data_folder(const Settings& settings) {
    const std::filesystem::path local = known_folder(FOLDERID_LocalAppData);
    if (local.empty()) return {};
    return (local / widen_shown(settings.identifier) / L"EBWebView").wstring();
}

}  // namespace

int wmain() {
    install_panic_report();
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

    const Settings settings = build_settings();
    platform::shell_log(launch_line(settings.version, settings.app_url, settings.titlebar_inset));

    const std::vector<std::string> args = command_line_arguments();
    auto claim = platform::claim_instance(settings.identifier, args);
    if (!claim) fatal(claim.error());
    if (!claim->alone_because.empty())
        platform::shell_log("single instance: starting on its own: " + claim->alone_because);
    if (!claim->owner) {
        // The running instance has our arguments; it shows its window.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // Toasts and the taskbar button belong to the identity the Start-menu shortcut carries.
    ::SetCurrentProcessExplicitAppUserModelID(widen_shown(settings.identifier).c_str());
    // The web view and the shell's dialogs want a single-threaded apartment on this thread.
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) fatal("COM could not start");

    // The host, the application state and the bridge live until the process ends; nothing is
    // torn down at exit.
    auto* host = new WinHost(system_dialogs(), system_toasts(settings));
    auto* app = new App(settings, *host);
    auto* bridge = new Bridge(*app, *host, known_folder(FOLDERID_Downloads));

    start_before_window(*app);
    const RuntimeLookup runtime = find_webview2_runtime(system_runtime_places());
    if (!runtime.runtime) runtime_missing(runtime);
    const std::vector<std::string> links = halvorns_links(args);
    auto window = create_main_window(
        *app, *host, *bridge, webview2_factory(*runtime.runtime, web_view_data_folder(settings)),
        [](const std::string& why) {
            fatal("error encountered during setup hook: the web view could not start: " + why);
        },
        [app, links] {
            // Started by a deep link: the first instance completes it itself.
            if (!links.empty()) on_deep_link(*app, links);
        });
    if (!window) fatal("error encountered during setup hook: " + window.error());
    platform::shell_log("main window created");
    claim->owner->listen([host, app](std::vector<std::string> later) {
        host->run_on_window([app, later = std::move(later)] { on_second_launch(*app, later); });
    });
    start_after_window(*app);
    ::ShowWindow(*window, SW_SHOWNORMAL);
    ::UpdateWindow(*window);

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(msg.wParam));
}
