// App folders: small trees of text files the page has written under the app data folder, in
// which runs may then work, and read back later.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "local_agent/workspace/folders.h"

namespace halvorns {

struct AppFileInput {
    std::string path;     // relative, "/" as separator
    std::string content;  // written as UTF-8 bytes
};

// Decodes the page's `files` argument (a sequence of {path, content}).
Result<std::vector<AppFileInput>> decode_app_files(const Json& value);

// True for a label of 1-128 bytes of a-z, 0-9 and "-".
bool is_usable_app_label(std::string_view label);
// True for a relative file path that stays inside the app folder and touches no agent
// configuration (1-512 bytes of letters, digits, - . / _; no empty, "." or ".." segment).
bool is_safe_app_path(std::string_view path);

// The prepare_app_dir command: the canonical app folder as text.
Result<Json> prepare_app_dir(Workspace& ws, const std::string& label,
                             const std::vector<AppFileInput>& files);

// Writes `files` into the existing app folder `folder`, creating sub-folders as needed. Every
// component is created relative to the open folder without following links, so a program still
// running there that plants a link cannot make the shell write outside: a link, or anything but
// a plain folder or file, in the way is refused with the error of that file.
Status write_app_files(const std::filesystem::path& folder, const std::vector<AppFileInput>& files);

// The read_app_dir command: an AppTree record. Nothing is read through a link.
Result<Json> read_app_dir(FolderRegistry& registry, const std::string& path);

}  // namespace halvorns
