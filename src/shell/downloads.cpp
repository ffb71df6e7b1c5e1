// Downloads: which may start and how finished files are marked.
#include "shell/downloads.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "common/text.h"
#include "common/url.h"
#include "common/utf8_path.h"
#include "platform/files.h"
#include "platform/log.h"
#include "shell/context.h"
#include "shell/events.h"

namespace halvorns {
namespace {

// File types that run when opened.
constexpr std::array<std::string_view, 63> kRunnableExtensions = {
    "app",    "command", "tool",        "terminal",     "pkg",         "mpkg",         "dmg",
    "scpt",   "scptd",   "applescript", "workflow",     "action",      "prefpane",     "kext",
    "webloc", "inetloc", "fileloc",     "mobileconfig", "sh",          "bash",         "zsh",
    "csh",    "ksh",     "fish",        "py",           "pl",          "rb",           "jar",
    "run",    "bin",     "appimage",    "deb",          "rpm",         "desktop",      "exe",
    "msi",    "msix",    "msp",         "appx",         "appxbundle",  "appinstaller", "bat",
    "cmd",    "com",     "scr",         "pif",          "cpl",         "ps1",          "psm1",
    "vbs",    "vbe",     "js",          "jse",          "wsf",         "wsh",          "hta",
    "lnk",    "url",     "reg",         "inf",          "application", "gadget",       "msc",
};

// The download URL's origin. A blob URL carries the origin of the page that made it.
// The fragment never changes the origin; the origin reader takes addresses without one.
std::string download_origin(std::string_view url) {
    // Without a '#', find gives npos and substr keeps the whole URL.
    url = url.substr(0, url.find('#'));
    if (url_scheme(url) == "blob") return url_origin(url.substr(url.find(':') + 1));
    return url_origin(url);
}

}  // namespace

std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested) {
    namespace fs = std::filesystem;
    // Trailing slashes go first, down to one character at the least, so "a/b/" becomes "a/b" and
    // then "b", while "//" becomes "/" and ends up as "download".
    std::string_view name = suggested;
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    // With no slash in the name, rfind gives npos, and npos + 1 wraps to 0, which keeps the name
    // whole.
    if (name.size() > 1) name = name.substr(name.rfind('/') + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") name = "download";
    const fs::path path = folder / path_from_utf8(name);
    // The error_code overload keeps exists from throwing; a lookup that fails reads as "not
    // there", and the path is used as it is.
    std::error_code ec;
    if (!fs::exists(path, ec)) return path;
    // Only the last extension is split off: "report.tar.gz" becomes "report.tar (1).gz". A name
    // such as ".profile" is all stem and becomes ".profile (1)".
    const fs::path stem = path.filename().stem();
    const fs::path ext = path.filename().extension();
    for (int i = 1; i < 10000; ++i) {
        fs::path candidate = folder / path_from_utf8(path_to_utf8(stem) + " (" + std::to_string(i) +
                                                     ")" + path_to_utf8(ext));
        if (!fs::exists(candidate, ec)) return candidate;
    }
    return path;
}

std::optional<std::string> download_extension(std::string_view destination) {
    // Taking the file name first keeps a dot in a folder from counting: "/a.b/file" has no
    // extension.
    const std::string name = path_to_utf8(path_from_utf8(destination).filename());
    const auto dot = name.rfind('.');
    // A trailing dot passes this test and gives an empty extension, which is not the same as
    // nullopt.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool is_runnable_extension(std::string_view extension) {
    if (!is_valid_utf8(extension)) return false;
    // The list is in lower case and without dots, so "EXE" matches as "exe" but ".exe" would not.
    const std::string lower = ascii_lower(extension);
    return std::find(kRunnableExtensions.begin(), kRunnableExtensions.end(), lower) !=
           kRunnableExtensions.end();
}

// Decides on a download before it starts and, when it is allowed, records its destination and
// origin for on_download_finished to pick up. A refused download leaves no record.
Decision on_download(ShellContext& shell, const std::string& url, const std::string& destination) {
    const std::string origin = download_origin(url);
    const auto extension = download_extension(destination);
    // An empty origin counts as foreign, so a runnable type needs a known origin equal to the
    // app's. Other types are allowed from anywhere.
    if (extension && is_runnable_extension(*extension) &&
        (origin.empty() || origin != shell.app_url.origin)) {
        platform::shell_log("download: refused a file that runs when opened, from " +
                            (origin.empty() ? std::string("null") : origin) +
                            " (P-1188 DESKTOP-5)");
        return Decision::deny;
    }
    platform::shell_log("download: saving " + url_scheme(url) + " to " + destination + " (T-2313)");
    {
        // The lock covers only the map update; the logging is done before it is taken.
        std::lock_guard lock(shell.services.downloads_lock);
        // The key is the full URL, fragment included, and the finish report must give the same
        // one. A second download of the same URL replaces the first one's entry.
        shell.services.downloads[url] = PendingDownload{destination, origin};
    }
    return Decision::allow;
}

std::optional<std::string> on_download_finished(ShellContext& shell, const std::string& url,
                                                const std::optional<std::string>& path,
                                                bool success) {
    // The entry is moved out and erased before the outcome is looked at, so a failed download does
    // not leave its record behind. With no entry the file is still marked, with an empty mark.
    std::optional<PendingDownload> entry;
    {
        std::lock_guard lock(shell.services.downloads_lock);
        auto it = shell.services.downloads.find(url);
        if (it != shell.services.downloads.end()) {
            entry = std::move(it->second);
            shell.services.downloads.erase(it);
        }
    }
    platform::shell_log(std::string("download: ") + (success ? "saved" : "failed") + " (T-2313)");
    if (!success || !path) return std::nullopt;
    // On Linux the mark is the origin-URL attribute browsers set; a download of unknown or
    // opaque origin gets an empty one, which still says "from the internet".
    std::string mark;
    if (entry && entry->origin.size() >= 4 && starts_with(entry->origin, "http"))
        mark = entry->origin + "/";
    if (!platform::mark_downloaded_file(*path, mark)) {
        platform::shell_log("download: could not mark the file as downloaded (P-1188 DESKTOP-5)");
        return std::nullopt;
    }
    // An empty string here means an empty mark was attached, unlike nullopt, which means none was.
    return mark;
}

}  // namespace halvorns
