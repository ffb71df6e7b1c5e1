// What tells one version of a program file from another without reading it: where it really
// lives, which file it is on its device, its size and its times. A file rewritten in place, or
// replaced by a new one under the same name, changes at least one of them, even when an installer
// restores the old modification time (package tools often give every file one fixed date).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace halvorns::platform {

struct FileIdentity {
    std::string resolved;  // the file's canonical path, links resolved
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;  // status change: any write, rename or re-creation
    // The name itself, when it is a link: re-pointing or re-creating the link changes these.
    std::uint64_t link_inode = 0;
    std::int64_t link_changed_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names (following links); nullopt when it cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace halvorns::platform
