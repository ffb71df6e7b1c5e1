// Folder picking and repository validation: the folders the user picked on this computer, the
// system-folder test, the origin-URL rule and validate_repo.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "local_agent/workspace/registry.h"

namespace halvorns {

struct LocalAgentContext;

// What the workspace commands need from the app: the registry, the app data folder (nullopt
// when it cannot be determined) and the code hosting service's host name.
struct Workspace {
    FolderRegistry& registry;
    std::optional<fs::path> app_data;
    std::string github_host;
};
Workspace workspace_of(LocalAgentContext& area);

// True when `path` is a picked folder or lies inside one; or when it is the root of a checkout
// (holds ".git") strictly inside `home` that contains a picked folder. All paths canonical.
bool is_folder_allowed(const fs::path& path, const std::vector<fs::path>& picked,
                       const std::optional<fs::path>& home);

// "owner/name" for an origin URL of the code hosting service `host` (SSH address, SSH URL,
// https and www forms; trailing ".git" ignored), nullopt for anything else.
std::optional<std::string> normalize_origin(std::string_view url, std::string_view host);

// The picked folders (loaded from "picked-folders.json" on first use).
std::vector<fs::path> picked_folders(Workspace& ws);
// Puts a canonical folder at the front of the picked folders (once, at most 200) and saves.
void add_picked_folder(Workspace& ws, const fs::path& canonical);
// The file text of a picked-folders list.
std::string picked_folders_text(const std::vector<fs::path>& folders);

// The pick_repo_dir command: shows the folder picker through the host; the chosen path as the
// picker gave it, or null.
Json pick_repo_dir(LocalAgentContext& area);

// The validate_repo command: a RepoValidation record; never fails.
Json validate_repo(Workspace& ws, const std::string& path, const std::string& expected_repo);

}  // namespace halvorns
