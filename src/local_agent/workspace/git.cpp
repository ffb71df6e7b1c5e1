#include "local_agent/workspace/git.h"

#include "common/text.h"
#include "local_agent/bounded_run.h"
#include "platform/env.h"

namespace halvorns {

std::vector<std::string> git_command_line(const std::filesystem::path& folder,
                                          const std::vector<std::string>& args) {
    std::vector<std::string> line = {
        "-c", "core.fsmonitor=",          "-c", "core.hooksPath=/dev/null",
        "-c", "protocol.ext.allow=never", "-C", folder.string()};
    line.insert(line.end(), args.begin(), args.end());
    return line;
}

std::string git_error_text(std::string_view stderr_bytes) {
    const std::string text = utf8_lossy(stderr_bytes);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = trim(rest.substr(0, nl));
        if (!line.empty()) lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    std::string joined;
    const std::size_t first = lines.size() > 2 ? lines.size() - 2 : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (!joined.empty()) joined += ' ';
        joined += lines[i];
    }
    return std::string(cut_chars(joined, 300));
}

Result<std::string> run_git(const std::filesystem::path& folder,
                            const std::vector<std::string>& args, int limit_seconds) {
    BoundedRequest request;
    request.program = "git";
    request.arguments = git_command_line(folder, args);
    request.limit_seconds = limit_seconds;
    for (const auto& [name, value] : platform::env_all()) {
        if (name.size() >= 4 && name.starts_with("GIT_")) request.env_changes.push_back({name, {}});
    }
    auto output = run_bounded(request);
    if (!output) return error("");
    if (output->exit_code != 0) return error(git_error_text(output->err));
    return std::string(trim(utf8_lossy(output->out)));
}

std::optional<std::string> git_output(const std::filesystem::path& folder,
                                      const std::vector<std::string>& args, int limit_seconds) {
    auto r = run_git(folder, args, limit_seconds);
    if (!r) return std::nullopt;
    return std::move(r).value();
}

}  // namespace halvorns
