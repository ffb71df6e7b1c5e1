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

}  // namespace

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
