// The git run report: what a run left behind in a validated folder. Read-only.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "local_agent/workspace/registry.h"

namespace halvorns {

// The git_run_report command: a GitRunReport record, or one of two errors (the folder is not
// validated; `since_sha` is not a full commit id).
Result<Json> git_run_report(FolderRegistry& registry, const std::string& path,
                            const std::string& branch, const std::optional<std::string>& since_sha);

}  // namespace halvorns
