/*
 * Reads the process environment and host name, and supplies the POSIX rules for variable names,
 * path lists and program names, where letter case counts and programs have no extension.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "platform/env_changes.h"

extern char** environ;

namespace halvorns::platform {

std::optional<std::string> env_get(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // A variable set to nothing gives an empty string, not nullopt.
    if (!v) return std::nullopt;
    return std::string(v);
}

std::vector<std::pair<std::string, std::string>> env_all() {
    std::vector<std::pair<std::string, std::string>> out;
    for (char** e = environ; e && *e; ++e) {
        // The first '=' splits, so "A=b=c" gives "A" and "b=c".
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        out.emplace_back(std::string(static_cast<const char*>(*e), eq), std::string(eq + 1));
    }
    return out;
}

bool same_variable_name(std::string_view a, std::string_view b) {
    return a == b;
}

bool variable_name_has_prefix(std::string_view name, std::string_view prefix) {
    return name.starts_with(prefix);
}

std::string computer_name() {
    char buf[256] = {};
    // The last byte is kept out of the call and stays zero, so the text is terminated even when
    // the name fills the rest.
    if (gethostname(buf, sizeof buf - 1) != 0) return std::string();
    return buf;
}

char path_list_separator() {
    return ':';
}

std::string executable_file_name(const std::string& stem) {
    return stem;
}

}  // namespace halvorns::platform
