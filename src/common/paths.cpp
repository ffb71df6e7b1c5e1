#include "common/paths.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 13> kRootAnchored = {
    "/system", "/library", "/usr",  "/bin", "/sbin", "/etc",         "/private",
    "/var",    "/boot",    "/proc", "/sys", "/dev",  "/opt/homebrew"};
constexpr std::array<std::string_view, 4> kAnywhere = {"\\windows", "\\program files",
                                                       "\\program files (x86)", "\\programdata"};

// The components that matter when comparing paths: the root, then every named component.
std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const fs::path& part : p) {
        if (part.empty() || part == ".") continue;
        out.push_back(part);
    }
    return out;
}

using PathText = std::basic_string_view<fs::path::value_type>;

bool is_separator(fs::path::value_type c) {
    return c == '\\' || c == '/';
}

// The length of a name that ends at a separator or the end of the text (0 for none).
std::size_t name_length(PathText text) {
    std::size_t n = 0;
    while (n < text.size() && !is_separator(text[n])) ++n;
    return n;
}

// "server\share" with both names present, then the end or a separator.
bool is_server_and_share(PathText text) {
    const std::size_t server = name_length(text);
    if (server == 0 || server == text.size()) return false;
    return name_length(text.substr(server + 1)) > 0;
}

// The readers of Windows forms below are asked only where paths are Windows paths (under
// `if constexpr`), so a POSIX build leaves them unused.

// The Windows forms of a full path that carry no drive letter std::filesystem reads as such.
[[maybe_unused]] bool is_windows_long_or_network_path(PathText text) {
    constexpr std::size_t kPrefix = 4;  // "\\?\"
    if (text.size() < 3 || !is_separator(text[0]) || !is_separator(text[1])) return false;
    if (text.size() >= kPrefix && text[0] == '\\' && text[1] == '\\' && text[2] == '?' &&
        text[3] == '\\') {
        const PathText rest = text.substr(kPrefix);
        const bool drive =
            rest.size() >= 3 && rest[1] == ':' && rest[2] == '\\' &&
            ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
        if (drive) return true;
        const bool unc = rest.size() > 4 && (rest[0] == 'U' || rest[0] == 'u') &&
                         (rest[1] == 'N' || rest[1] == 'n') && (rest[2] == 'C' || rest[2] == 'c') &&
                         rest[3] == '\\';
        return unc && is_server_and_share(rest.substr(4));
    }
    // "\\server\share": the device forms ("\\.\", "\\?\") are not servers.
    const PathText rest = text.substr(2);
    if (rest.front() == '?' || (rest.front() == '.' && name_length(rest) == 1)) return false;
    return is_server_and_share(rest);
}

// "\\?\X:\", the long form of a path on a drive.
bool is_long_drive_path(PathText text) {
    if (text.size() < 7 || text[0] != '\\' || text[1] != '\\' || text[2] != '?' || text[3] != '\\')
        return false;
    const auto letter = text[4];
    return ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) &&
           text[5] == ':' && text[6] == '\\';
}

[[maybe_unused]] bool is_windows_network_or_device_path(PathText text) {
    if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1]))
        return !is_long_drive_path(text);
    // The system's own form, which the Windows calls pass on as it is.
    return text.size() >= 4 && text[0] == '\\' && text[1] == '?' && text[2] == '?' &&
           text[3] == '\\';
}

// A drive or share root in any of its Windows forms ("C:\", "\\?\C:\", "\\server\share",
// "\\?\UNC\server\share"), which std::filesystem under mingw reads as having a parent.
[[maybe_unused]] bool is_windows_root(PathText text) {
    while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
    const bool extended =
        text.size() >= 4 && text[0] == '\\' && text[1] == '\\' && text[2] == '?' && text[3] == '\\';
    if (extended) {
        text.remove_prefix(4);
        const bool unc = text.size() > 4 && (text[0] == 'U' || text[0] == 'u') &&
                         (text[1] == 'N' || text[1] == 'n') && (text[2] == 'C' || text[2] == 'c') &&
                         text[3] == '\\';
        if (unc) text.remove_prefix(4);
        if (!unc) return text.size() == 2 && text[1] == ':';
    } else if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
        text.remove_prefix(2);
    } else {
        return text.size() == 2 && text[1] == ':';
    }
    // "server\share" and nothing after it.
    const std::size_t server = name_length(text);
    if (server == 0 || server == text.size()) return false;
    const PathText share = text.substr(server + 1);
    return name_length(share) > 0 && name_length(share) == share.size();
}

}  // namespace

bool is_network_or_device_path(const fs::path& path) {
    if constexpr (fs::path::preferred_separator == '\\') {
        return is_windows_network_or_device_path(path.native());
    } else {
        return false;
    }
}

bool is_absolute_path(const fs::path& path) {
    if (path.is_absolute()) return true;
    if constexpr (fs::path::preferred_separator == '\\') {
        return is_windows_long_or_network_path(path.native());
    } else {
        return false;
    }
}

bool same_path(const fs::path& a, const fs::path& b) {
    return components(a) == components(b);
}

bool path_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        // A trailing separator shows up as an empty last component; it does not count.
        if (o->empty() && std::next(o) == outer.end()) break;
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

bool is_system_folder(const fs::path& path) {
    if (!path.has_relative_path()) return true;
    if constexpr (fs::path::preferred_separator == '\\') {
        if (is_windows_root(path.native())) return true;
    }
    const std::string text = ascii_lower(utf8_lossy(path.string()));
    for (std::string_view e : kRootAnchored) {
        if (text == e || (text.starts_with(e) && text.size() > e.size() && text[e.size()] == '/')) {
            return true;
        }
    }
    for (std::string_view w : kAnywhere) {
        if (text.ends_with(w) || text.find(std::string(w) + "\\") != std::string::npos) return true;
    }
    return false;
}

}  // namespace halvorns
