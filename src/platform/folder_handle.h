// A folder held open, and the work inside it that never follows a symbolic link. Every name is
// one component taken relative to the open folder, and every call refuses a link where it expects
// a plain folder or file, so a program that plants or swaps in a link (to a file or folder
// elsewhere) between two calls cannot lead the shell to read or write outside the folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace halvorns::platform {

enum class EntryKind { folder, file, link, other };

struct FolderEntry {
    std::string name;
    EntryKind kind;  // as stored: a link is a link, whatever it points at
};

// The bytes of a plain file, or why there are none.
struct PlainFileRead {
    enum class Outcome { read, too_large, unreadable };
    Outcome outcome = Outcome::unreadable;
    std::string bytes;
};

class FolderHandle {
  public:
    // Opens the folder at `path`; a link as its last component is refused.
    static Result<FolderHandle> open(const std::filesystem::path& path);

    // The entries in the system's order, without "." and "..".
    Result<std::vector<FolderEntry>> entries() const;

    // Opens the plain folder `name` in this one; a link or anything else in its place is refused.
    Result<FolderHandle> folder(std::string_view name) const;
    // The same, creating the folder first when nothing has that name.
    Result<FolderHandle> make_folder(std::string_view name) const;

    // Writes `bytes` as the plain file `name`, always into a file created afresh: a plain file of
    // that name is removed first (so a second name of a file elsewhere is never written through);
    // a link or anything else in its place is refused and left alone.
    Status write_file(std::string_view name, std::string_view bytes) const;

    // Reads the plain file `name` when it is at most `max_size` bytes. A link, anything but a
    // regular file, and a file with a second name (which may be a file elsewhere) are unreadable.
    PlainFileRead read_file(std::string_view name, std::size_t max_size) const;

    // Removes the entry `name`: a plain folder with everything in it, anything else (a link
    // included, never its target) as one name. Carries on past what resists; the error is the
    // system's text of the first failure.
    Status remove(std::string_view name) const;

    FolderHandle(FolderHandle&&) noexcept;
    FolderHandle& operator=(FolderHandle&&) noexcept;
    ~FolderHandle();

    struct Impl;  // what each platform holds the folder by

  private:
    explicit FolderHandle(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvorns::platform
