// The environment through its UTF-16 form: names and values cross into the core as UTF-8.
#include <windows.h>

#include <cwchar>
#include "platform/env.h"
#include "platform/env_changes.h"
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

bool same_variable_name(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const auto wide_a = win::widen(a), wide_b = win::widen(b);
    if (!wide_a || !wide_b) return false;
    return ::CompareStringOrdinal(wide_a->c_str(), static_cast<int>(wide_a->size()),
                                  wide_b->c_str(), static_cast<int>(wide_b->size()),
                                  TRUE) == CSTR_EQUAL;
}

bool variable_name_has_prefix(std::string_view name, std::string_view prefix) {
    const auto wide_name = win::widen(name), wide_prefix = win::widen(prefix);
    if (!wide_name || !wide_prefix) return name.starts_with(prefix);
    if (wide_name->size() < wide_prefix->size()) return false;
    return ::CompareStringOrdinal(wide_name->c_str(), static_cast<int>(wide_prefix->size()),
                                  wide_prefix->c_str(), static_cast<int>(wide_prefix->size()),
                                  TRUE) == CSTR_EQUAL;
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
