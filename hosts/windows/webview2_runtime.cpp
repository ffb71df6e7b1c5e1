/*
 * Finds the WebView2 runtime the program should load, or says why there is none to use.
 * system_runtime_places gathers where to look, from the environment, the program's own folder and
 * the registry, and find_webview2_runtime searches those places in a fixed order. A fixed-version
 * folder, where there is one, settles the matter alone; otherwise the installed Evergreen runtimes
 * are tried. The result is a RuntimeLookup holding either a runtime or a fault with its reason,
 * and runtime_missing_text turns the latter into the message for the person. Nothing is loaded
 * here; only files, version resources and registry values are read.
 */
#include "webview2_runtime.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "common/decimal.h"
#include "wide.h"

namespace halvorns::windows {
namespace {

constexpr const wchar_t* kRuntimeGuid = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The library inside a version's folder, or inside a fixed-version runtime's folder.
constexpr const wchar_t* kRuntimeDll = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// Reads one text value; a missing key, another type, an empty text and a text too long for the
// buffer all give nullopt, so callers have a single case to handle.
std::optional<std::wstring> registry_text(const EdgeUpdatePlace& place, const std::wstring& key,
                                          const wchar_t* name) {
    platform::win::RegKey opened;
    if (::RegOpenKeyExW(place.root, key.c_str(), 0, KEY_QUERY_VALUE | place.view, opened.out()) !=
        ERROR_SUCCESS)
        return std::nullopt;
    wchar_t buffer[MAX_PATH * 2] = {};
    // Registry text need not end in a zero. The size offered is one character short of the zeroed
    // buffer, so the last character stays zero and the text always ends.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = ::RegQueryValueExW(opened.get(), name, nullptr, &type,
                                              reinterpret_cast<BYTE*>(buffer), &size);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    std::wstring text(buffer);
    if (text.empty()) return std::nullopt;
    return text;
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_folder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so a missing path
    // would pass for a folder without the first test.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring join(std::wstring folder, const std::wstring& name) {
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder + L"\\" + name;
}

// The numbers of a dotted version ("131.0.2903.146"); nullopt for any other text.
std::optional<std::vector<unsigned>> version_numbers(std::string_view text) {
    std::vector<unsigned> numbers;
    while (true) {
        // Without a further dot, substr takes the rest of the text as the last part.
        // "131.0.2903.146" gives 131, 0, 2903 and 146; a single part that is no number spoils the
        // whole text.
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        const auto value = parse_decimal<unsigned>(part);
        if (!value) return std::nullopt;
        numbers.push_back(*value);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return numbers;
}

// An installed runtime whose library exists; its version has not yet been compared with the oldest
// one allowed.
struct Found {
    std::wstring dll;
    std::string version;
    std::string source;
};

// A fixed-version runtime in `folder` (`label` says which folder that is): its library, and its
// version from the library itself.
RuntimeLookup fixed_runtime(const std::wstring& folder, const std::string& label) {
    RuntimeLookup lookup;
    const std::wstring dll = join(folder, kRuntimeDll);
    if (!is_file(dll)) {
        lookup.fault = RuntimeFault::unusable;
        lookup.why = label + ", " + narrow(folder) + ", holds no WebView2 runtime (no " +
                     narrow(kRuntimeDll) + " in it)";
        return lookup;
    }
    const auto version = file_version(dll);
    if (!version) {
        lookup.fault = RuntimeFault::unusable;
        lookup.why = "the WebView2 runtime in " + narrow(folder) + " does not tell its version";
        return lookup;
    }
    // The library is there and tells its version, but a version below the minimum is a fault of
    // its own, since runtime_missing_text advises an update for it.
    if (!version_at_least(*version, kOldestWebView2Runtime)) {
        lookup.fault = RuntimeFault::too_old;
        lookup.why = "the Microsoft Edge WebView2 Runtime " + *version + " in " + narrow(folder) +
                     " is older than " + kOldestWebView2Runtime +
                     ", the oldest this program works with";
        return lookup;
    }
    // The true marks a fixed-version runtime; find_webview2_runtime passes false for Evergreen
    // ones.
    lookup.runtime = WebView2Runtime{dll, *version, true, label + ", " + narrow(folder)};
    return lookup;
}

// The Evergreen runtimes one EdgeUpdate place records, in the order they are tried.
void evergreen_runtimes(const EdgeUpdatePlace& place, std::vector<Found>& found) {
    const std::wstring client = place.edge_update + L"\\Clients\\" + kRuntimeGuid;
    const std::wstring state = place.edge_update + L"\\ClientState\\" + kRuntimeGuid;
    const std::string where = narrow(place.edge_update);
    // The client key: the version, and the folder holding a folder per version.
    const auto version = registry_text(place, client, L"pv");
    const auto location = registry_text(place, client, L"location");
    if (version && *version != L"0.0.0.0" && location) {
        const std::wstring dll = join(join(*location, *version), kRuntimeDll);
        if (is_file(dll)) found.push_back({dll, narrow(*version), where + " client key"});
    }
    // The client state key: the version's folder itself, named by its version (or a folder
    // holding a runtime, whose library then tells its version).
    if (const auto folder = registry_text(place, state, L"EBWebView")) {
        const std::wstring dll = join(*folder, kRuntimeDll);
        if (is_file(dll)) {
            std::wstring name = *folder;
            while (!name.empty() && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
            // The folder's last part. Trailing separators had to go first, or it would be empty;
            // without any separator find_last_of gives npos, and npos + 1 is 0, which keeps the
            // whole name.
            name = name.substr(name.find_last_of(L"\\/") + 1);
            // A folder named 131.0.2903.146 gives its version directly; for any other name the
            // library is asked, and if it does not tell, the candidate is dropped.
            std::optional<std::string> named =
                version_numbers(narrow(name)) ? std::optional(narrow(name)) : file_version(dll);
            if (named) found.push_back({dll, *named, where + " client state key"});
        }
    }
}

}  // namespace

RuntimePlaces system_runtime_places() {
    RuntimePlaces places;
    // A variable that is set but empty counts as not set.
    if (const wchar_t* fixed = ::_wgetenv(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); fixed && *fixed)
        places.fixed_folder = fixed;
    wchar_t self[MAX_PATH * 2] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    std::wstring program(self, n);
    places.program_folder = program.substr(0, program.find_last_of(L'\\'));
    const std::wstring key = L"SOFTWARE\\Microsoft\\EdgeUpdate";
    // The order matters: among runtimes that are new enough, the first one found wins. The
    // machine-wide entries come first, in the 32-bit and then the 64-bit registry view, and the
    // current user's come last.
    places.edge_update = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, key},
                          {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, key},
                          {HKEY_CURRENT_USER, 0, key}};
    return places;
}

RuntimeLookup find_webview2_runtime(const RuntimePlaces& places) {
    // A fixed folder ends the search even when its runtime is missing or too old: the fault is
    // reported, and no installed runtime quietly takes its place. The same holds for the folder
    // beside the program.
    if (places.fixed_folder)
        return fixed_runtime(*places.fixed_folder,
                             "the folder WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names");
    const std::wstring shipped = join(places.program_folder, kShippedRuntimeFolder);
    if (is_folder(shipped)) return fixed_runtime(shipped, "the runtime folder beside the program");

    std::vector<Found> found;
    for (const EdgeUpdatePlace& place : places.edge_update) evergreen_runtimes(place, found);
    RuntimeLookup lookup;
    const Found* newest = nullptr;
    // Takes the first runtime that is new enough, not the newest of all. newest matters only when
    // none qualifies, so that the message can name the best version there is.
    for (const Found& candidate : found) {
        if (version_at_least(candidate.version, kOldestWebView2Runtime)) {
            lookup.runtime =
                WebView2Runtime{candidate.dll, candidate.version, false, candidate.source};
            return lookup;
        }
        if (!newest || version_at_least(candidate.version, newest->version)) newest = &candidate;
    }
    // No candidate at all, as opposed to candidates that are all too old.
    if (!newest) {
        lookup.fault = RuntimeFault::missing;
        lookup.why = "the Microsoft Edge WebView2 Runtime is not installed";
        return lookup;
    }
    lookup.fault = RuntimeFault::too_old;
    lookup.why = "the Microsoft Edge WebView2 Runtime " + newest->version + " is older than " +
                 kOldestWebView2Runtime + ", the oldest this program works with";
    return lookup;
}

// The file version from the library's version resource, or nullopt when there is none or it cannot
// be read.
std::optional<std::string> file_version(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> data(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::nullopt;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // info points into data and is not a copy, so data must live until the text is built. The
    // length and the signature are checked before the fields are used.
    if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof *info || info->dwSignature != 0xFEEF04BD)
        return std::nullopt;
    // Each 32-bit half holds two numbers, the high word first: 0x00830000 and 0x0B570092 give
    // 131.0.2903.146.
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionLS));
}

// Compares number by number and not as text, so 131 is above 99. Parts that are missing count as
// 0, which makes 131.0 equal to 131.0.0.0. If either text is no version the answer is false, so an
// unreadable version never passes as new enough.
bool version_at_least(const std::string& version, const std::string& oldest) {
    const auto have = version_numbers(version);
    const auto need = version_numbers(oldest);
    if (!have || !need) return false;
    for (std::size_t i = 0; i < std::max(have->size(), need->size()); ++i) {
        const unsigned a = i < have->size() ? (*have)[i] : 0;
        const unsigned b = i < need->size() ? (*need)[i] : 0;
        // The first part that differs decides; later parts no longer matter.
        if (a != b) return a > b;
    }
    return true;
}

std::string runtime_missing_text(const RuntimeLookup& lookup) {
    std::string why = lookup.why;
    // The reasons are written to stand inside a sentence, without a capital or a final full stop;
    // both are added here. The cast to unsigned char is needed because toupper is undefined for
    // negative values, which bytes of non-ASCII text can be.
    if (!why.empty()) why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    // Only a runtime that is too old can be helped by an update; a missing or unusable one gets
    // the advice to install.
    const std::string install =
        lookup.fault == RuntimeFault::too_old
            ? "Update it, or install the current Evergreen WebView2 Runtime from Microsoft"
            : "Install the Evergreen WebView2 Runtime from Microsoft";
    return "Halvorns shows its window with the Microsoft Edge WebView2 Runtime (version " +
           std::string(kOldestWebView2Runtime) + " or later).\n\n" + why + ".\n\n" + install +
           " (the Evergreen Bootstrapper on " + kWebView2DownloadPage +
           " is enough), then start Halvorns again.\n\nOpen the download page now?";
}

}  // namespace halvorns::windows
