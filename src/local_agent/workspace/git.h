// The git runner: every git call of the shell goes through here. It runs the `git` on PATH with
// hooks and the file-system monitor off and the "ext" transport forbidden, inside the given
// folder (-C), without any inherited GIT_* variable, bounded in time and with stdin closed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace halvorns {

// Trimmed standard output on exit code 0. Otherwise an error text: the last two non-empty lines
// of standard error joined by a space, cut to 300 characters; empty when git did not start or ran
// out of time.
Result<std::string> run_git(const std::filesystem::path& folder,
                            const std::vector<std::string>& args, int limit_seconds);

// run_git without the error text.
std::optional<std::string> git_output(const std::filesystem::path& folder,
                                      const std::vector<std::string>& args, int limit_seconds);

// The full argument list handed to git (safety options, -C folder, then `args`).
std::vector<std::string> git_command_line(const std::filesystem::path& folder,
                                          const std::vector<std::string>& args);

// The error text rule applied to raw standard error bytes.
std::string git_error_text(std::string_view stderr_bytes);

}  // namespace halvorns
