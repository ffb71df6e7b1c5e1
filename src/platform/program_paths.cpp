// What the program paths do the same on every system.
#include "platform/program_paths.h"

#include "platform/env.h"

namespace halvorns::platform {

std::vector<std::string> split_path_list(std::string_view list) {
    std::vector<std::string> entries;
    const char sep = path_list_separator();
    for (;;) {
        const std::size_t at = list.find(sep);
        entries.emplace_back(list.substr(0, at));
        if (at == std::string_view::npos) break;
        list.remove_prefix(at + 1);
    }
    return entries;
}

}  // namespace halvorns::platform
