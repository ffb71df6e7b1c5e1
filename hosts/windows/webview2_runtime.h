// Finding the WebView2 runtime the program starts its web view from, without the SDK's loader:
// a fixed-version runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER or shipped beside the
// program first, then the Evergreen runtime as its installer records it in EdgeUpdate's keys
// (the machine's, then the user's). A runtime older than the oldest that offers every interface
// the program uses is refused.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace halvorns::windows {

// ICoreWebView2_13 and ICoreWebView2Profile's PreferredColorScheme came with WebView2 SDK
// 1.0.1210.39, which needs runtime 101.0.1210.39; every other interface the program uses
// (ICoreWebView2_4's DownloadStarting among them) is older.
inline constexpr const char* kOldestWebView2Runtime = "101.0.1210.39";

// The runtime's folder that holds a fixed-version runtime when it is shipped with the program.
inline constexpr const wchar_t* kShippedRuntimeFolder = L"WebView2Runtime";

// Where Microsoft offers the runtime (the Evergreen Bootstrapper among its downloads).
inline constexpr const char* kWebView2DownloadPage =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// One EdgeUpdate registry place: a root key, the registry view, and the path of the EdgeUpdate
// key under it ("SOFTWARE\\Microsoft\\EdgeUpdate").
struct EdgeUpdatePlace {
    HKEY root;
    REGSAM view;
    std::wstring edge_update;
};

// Where to look.
struct RuntimePlaces {
    // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, when set and not empty.
    std::optional<std::wstring> fixed_folder;
    // The program's own folder (a fixed-version runtime may be shipped in it).
    std::wstring program_folder;
    // In order: the machine's (32-bit view, where its installer writes, then 64-bit), the user's.
    std::vector<EdgeUpdatePlace> edge_update;
};

// The places of this process: its environment, its folder and EdgeUpdate's real keys.
RuntimePlaces system_runtime_places();

struct WebView2Runtime {
    std::wstring dll;     // EBWebView\x64\EmbeddedBrowserWebView.dll of the runtime
    std::string version;  // as the runtime numbers it ("131.0.2903.146")
    bool fixed = false;   // a fixed-version runtime rather than the Evergreen one
    std::string source;   // where it was found, for the log
};

enum class RuntimeFault {
    none,
    missing,   // no runtime anywhere
    too_old,   // the newest found is older than kOldestWebView2Runtime
    unusable,  // a named fixed-version folder holds no runtime, or its version cannot be read
};

struct RuntimeLookup {
    std::optional<WebView2Runtime> runtime;
    RuntimeFault fault = RuntimeFault::none;
    std::string why;  // one sentence when there is a fault
};

// The runtime to start. A named or shipped fixed-version runtime is used alone (its own version
// decides); otherwise the first Evergreen runtime recorded in the places, in order, that is new
// enough. Each place's client key names its version ("pv", "0.0.0.0" counting as none) and its
// folder ("location", holding one folder per version); its client-state key names the version's
// folder itself ("EBWebView"). Only a folder that holds the runtime's library counts.
RuntimeLookup find_webview2_runtime(const RuntimePlaces& places);

// The version in a runtime library's own version resource ("major.minor.build.patch").
std::optional<std::string> file_version(const std::wstring& path);

// True when the dotted version `version` is at least `oldest` (numbers compared in order; a
// missing part counts as 0). A text that is not a dotted version is never new enough.
bool version_at_least(const std::string& version, const std::string& oldest);

// What the person is shown when no usable runtime is found: why, what to install, and the
// question whether to open the download page.
std::string runtime_missing_text(const RuntimeLookup& lookup);

}  // namespace halvorns::windows
