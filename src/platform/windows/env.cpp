// The environment through its UTF-16 form: names and values cross into the core as UTF-8.
#include <windows.h>

#include <cwchar>
#include "platform/env.h"
#include "platform/windows/win.h"

namespace halvorns::platform {

std::optional<std::string> env_get(const std::string& name) {
    auto wide = win::widen(name);
    if (!wide || wide->find(L'=') != std::wstring::npos) return std::nullopt;
    auto value = win::env_wide(wide->c_str());
    if (!value) return std::nullopt;
    return win::narrow(*value);
}

std::vector<std::pair<std::string, std::string>> env_all() {
    std::vector<std::pair<std::string, std::string>> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (!block) return out;
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
        const std::wstring_view entry(e);
        // Entries beginning with '=' are the per-drive current folders ("=C:=C:\work"), not
        // variables; the name of a variable is the text before the first '=' after that.
        const std::size_t eq = entry.find(L'=', 1);
        if (entry.empty() || entry[0] == L'=' || eq == std::wstring_view::npos) continue;
        out.emplace_back(win::narrow(entry.substr(0, eq)), win::narrow(entry.substr(eq + 1)));
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

// COMPUTERNAME as the user's session sets it; unset gives an empty name, which the core shows
// as its own default.
std::string computer_name() {
    return env_get("COMPUTERNAME").value_or(std::string());
}

char path_list_separator() {
    return ';';
}

std::string executable_file_name(const std::string& stem) {
    return stem + ".exe";
}

}  // namespace halvorns::platform
