// Windows: the folder is held by its path, and each step looks for a link or junction just
// before it acts, so one planted earlier is refused. A program that swaps one in between the
// look and the act is not caught here; opening each name relative to a held folder handle
// (NtCreateFile with a root directory) would close that gap.
//
// The path is kept in the extended-length form ("\\?\C:\..."), and every name is joined to it
// and handed to the system as it is: the plain form would drop a trailing dot or space from a
// name ("x." is "x" there) and read "con" or "nul" as devices, so a file a run made through
// that form could neither be removed nor read, and emptying a folder would pass over it.
#include <windows.h>

#include <algorithm>
#include <optional>

#include "platform/files.h"
#include "platform/folder_handle.h"
#include "platform/folder_names.h"
#include "platform/windows/win.h"

namespace halvorns::platform {

namespace fs = std::filesystem;

struct FolderHandle::Impl {
    std::wstring path;  // extended-length form, no trailing separator
};

FolderHandle::FolderHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FolderHandle::FolderHandle(FolderHandle&&) noexcept = default;
FolderHandle& FolderHandle::operator=(FolderHandle&&) noexcept = default;
FolderHandle::~FolderHandle() = default;

namespace {

using namespace folder_names;

// Windows also reads a backslash as a separator and a colon as a drive or a stream name.
bool is_single_name(std::string_view name) {
    return folder_names::is_single_name(name, "/\\:");
}

std::optional<std::wstring> child(const std::wstring& folder, std::string_view name) {
    auto wide = win::widen(name);
    if (!wide) return std::nullopt;
    return folder + L"\\" + *wide;
}

EntryKind kind_of_attributes(DWORD attributes) {
    // Links and junctions are both reparse points.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
    return EntryKind::file;
}

// The kind of what `path` names, without following it; nullopt when nothing has that name, an
// error for anything else that keeps the system from telling.
Result<std::optional<EntryKind>> kind_at(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return std::optional<EntryKind>(kind_of_attributes(attributes));
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return std::optional<EntryKind>();
    return win::system_error(code, "GetFileAttributesW");
}

// Every name in the folder `path` with its kind as stored, without "." and "..".
Result<std::vector<std::pair<std::wstring, EntryKind>>> list(const std::wstring& path) {
    std::vector<std::pair<std::wstring, EntryKind>> out;
    WIN32_FIND_DATAW found;
    const std::wstring pattern = path + L"\\*";
    const win::FindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                                  FindExSearchNameMatch, nullptr, 0));
    if (!find.valid()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return out;  // not even "." and ".."
        return win::system_error(code, "FindFirstFileExW");
    }
    do {
        const std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..") continue;
        out.emplace_back(std::wstring(name), kind_of_attributes(found.dwFileAttributes));
    } while (::FindNextFileW(find.get(), &found));
    const DWORD code = ::GetLastError();
    if (code != ERROR_NO_MORE_FILES) return win::system_error(code, "FindNextFileW");
    return out;
}

// Deletes one name: a link or junction as itself (never its target), a file, an empty folder.
// A read-only file or folder (git makes its objects so) is made writable first.
Status delete_name(const std::wstring& path, EntryKind kind) {
    const bool folder_like = kind == EntryKind::folder ||
                             (kind == EntryKind::link &&
                              (::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0);
    auto attempt = [&] {
        return folder_like ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    };
    if (attempt()) return ok_status();
    DWORD code = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY)) {
        if (::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            if (attempt()) return ok_status();
            code = ::GetLastError();
            ::SetFileAttributesW(path.c_str(), attributes);
        }
    }
    return win::system_error(code);
}

// Removes `path` without following it, carrying on past what resists; the first failure.
Status remove_entry(const std::wstring& path) {
    const std::optional<EntryKind> kind = HV_TRY(kind_at(path));
    if (!kind) return ok_status();
    std::optional<Error> first;
    if (*kind == EntryKind::folder) {
        auto inside = list(path);
        if (!inside) {
            first = std::move(inside).error_value();
        } else {
            for (const auto& [name, entry_kind] : *inside) {
                Status removed = remove_entry(path + L"\\" + name);
                if (!removed && !first) first = std::move(removed).error_value();
            }
        }
    }
    Status removed = delete_name(path, *kind);
    if (!removed && !first) first = std::move(removed).error_value();
    if (first) return *first;
    return ok_status();
}

// The extended-length form of `path`, which must name a plain folder.
Result<std::wstring> plain_folder(const std::wstring& path) {
    const std::optional<EntryKind> kind = HV_TRY(kind_at(path));
    if (!kind) return win::system_error(ERROR_PATH_NOT_FOUND);
    if (*kind == EntryKind::link) return error(kLinkInTheWay);
    if (*kind != EntryKind::folder) return error(kNotAFolder);
    std::wstring text = HV_TRY(canonical_path(fs::path(path))).native();
    while (text.size() > 1 && text.back() == L'\\') text.pop_back();
    return text;
}

// An open file's attributes, link count and size.
std::optional<BY_HANDLE_FILE_INFORMATION> file_information(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
    return info;
}

}  // namespace

Result<FolderHandle> FolderHandle::open(const fs::path& path) {
    std::wstring folder = HV_TRY(plain_folder(path.native()));
    auto impl = std::make_unique<Impl>();
    impl->path = std::move(folder);
    return FolderHandle(std::move(impl));
}

Result<std::vector<FolderEntry>> FolderHandle::entries() const {
    const auto listed = HV_TRY(list(impl_->path));
    std::vector<FolderEntry> out;
    out.reserve(listed.size());
    for (const auto& [name, kind] : listed) out.push_back({win::narrow(name), kind});
    return out;
}

Result<FolderHandle> FolderHandle::folder(std::string_view name) const {
    if (!is_single_name(name)) return error("not a single name");
    auto path = child(impl_->path, name);
    if (!path) return error("not a single name");
    const std::optional<EntryKind> kind = HV_TRY(kind_at(*path));
    if (!kind) return win::system_error(ERROR_PATH_NOT_FOUND);
    if (*kind == EntryKind::link) return error(kLinkInTheWay);
    if (*kind != EntryKind::folder) return error(kNotAFolder);
    auto impl = std::make_unique<Impl>();
    impl->path = std::move(*path);
    return FolderHandle(std::move(impl));
}

Result<FolderHandle> FolderHandle::make_folder(std::string_view name) const {
    if (!is_single_name(name)) return error("not a single name");
    auto path = child(impl_->path, name);
    if (!path) return error("not a single name");
    if (!::CreateDirectoryW(path->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return win::last_error("CreateDirectoryW");
    return folder(name);
}

Status FolderHandle::write_file(std::string_view name, std::string_view bytes) const {
    if (!is_single_name(name)) return error("not a single name");
    auto path = child(impl_->path, name);
    if (!path) return error("not a single name");
    const std::optional<EntryKind> kind = HV_TRY(kind_at(*path));
    if (kind) {
        if (*kind == EntryKind::link) return error(kLinkInTheWay);
        if (*kind != EntryKind::file) return error(kNotAFile);
        if (Status removed = delete_name(*path, EntryKind::file); !removed) return removed;
    }
    // CREATE_NEW refuses whatever took the name since the look.
    win::Handle file(::CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return win::last_error("CreateFileW");
    if (Status written = win::write_all(file.get(), bytes); !written) return written;
    if (!::CloseHandle(file.release())) return win::last_error("CloseHandle");
    return ok_status();
}

PlainFileRead FolderHandle::read_file(std::string_view name, std::size_t max_size) const {
    PlainFileRead out;
    if (!is_single_name(name)) return out;
    auto path = child(impl_->path, name);
    if (!path) return out;
    // The link itself is opened, never what it names; its attributes then refuse it.
    win::Handle file(::CreateFileW(path->c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) return out;
    auto info = file_information(file.get());
    if (!info || kind_of_attributes(info->dwFileAttributes) != EntryKind::file) return out;
    // A second name may be a file elsewhere.
    if (info->nNumberOfLinks != 1) return out;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow;
    if (size > max_size) {
        out.outcome = PlainFileRead::Outcome::too_large;
        return out;
    }
    // Read one byte past the limit: the file may have grown since its size was read.
    std::string bytes(max_size + 1, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        DWORD n = 0;
        if (!::ReadFile(file.get(), bytes.data() + done, chunk, &n, nullptr)) return out;
        if (n == 0) break;
        done += n;
    }
    if (done > max_size) {
        out.outcome = PlainFileRead::Outcome::too_large;
        return out;
    }
    bytes.resize(done);
    out.outcome = PlainFileRead::Outcome::read;
    out.bytes = std::move(bytes);
    return out;
}

Status FolderHandle::remove(std::string_view name) const {
    if (!is_single_name(name)) return error("not a single name");
    auto path = child(impl_->path, name);
    if (!path) return error("not a single name");
    return remove_entry(*path);
}

}  // namespace halvorns::platform
