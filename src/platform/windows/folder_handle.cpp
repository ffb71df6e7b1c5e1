// Windows: the folder is held by its path, and each step looks for a link or junction just
// before it acts, so one planted earlier is refused. A program that swaps one in between the
// look and the act is not caught here; opening each name relative to a held folder handle
// (NtCreateFile with a root directory) would close that gap.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/errors.h"
#include "platform/folder_handle.h"
#include "platform/folder_names.h"
#include "platform/windows/win.h"

namespace halvorns::platform {

namespace fs = std::filesystem;

struct FolderHandle::Impl {
    fs::path path;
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

fs::path child(const fs::path& folder, std::string_view name) {
    return folder / fs::path(std::u8string(name.begin(), name.end()));
}

std::string name_text(const fs::path& path) {
    const std::u8string text = path.filename().u8string();
    return std::string(text.begin(), text.end());
}

// Links and junctions are both reparse points.
bool is_reparse_point(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

EntryKind kind_of(const fs::path& path, const fs::file_status& st) {
    if (fs::is_symlink(st) || is_reparse_point(path)) return EntryKind::link;
    if (fs::is_directory(st)) return EntryKind::folder;
    if (fs::is_regular_file(st)) return EntryKind::file;
    return EntryKind::other;
}

Result<fs::path> plain_folder(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec) return error(ec.message());
    const EntryKind kind = kind_of(path, st);
    if (kind == EntryKind::link) return error(kLinkInTheWay);
    if (kind != EntryKind::folder) return error(kNotAFolder);
    return path;
}

// Removes `path` without following it; the first failure's text, or nothing.
// True for a file with one name only. std::filesystem under mingw counts one name for every
// file, so the count comes from the file itself.
bool has_one_name(const fs::path& path) {
    win::Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    return file.valid() && ::GetFileInformationByHandle(file.get(), &info) &&
           info.nNumberOfLinks == 1;
}

std::optional<std::string> remove_entry(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec) return fs::exists(st) ? std::optional(ec.message()) : std::nullopt;
    std::optional<std::string> first;
    if (kind_of(path, st) == EntryKind::folder) {
        std::vector<fs::path> inside;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            inside.push_back(it->path());
        if (ec) first = ec.message();
        for (const fs::path& p : inside) {
            auto failed = remove_entry(p);
            if (!first) first = failed;
        }
    }
    // A link or junction goes as one name; its target stays.
    fs::remove(path, ec);
    if (ec && !first) first = ec.message();
    return first;
}

}  // namespace

Result<FolderHandle> FolderHandle::open(const fs::path& path) {
    auto folder = plain_folder(path);
    if (!folder) return std::move(folder).take_error();
    auto impl = std::make_unique<Impl>();
    impl->path = *folder;
    return FolderHandle(std::move(impl));
}

Result<std::vector<FolderEntry>> FolderHandle::entries() const {
    std::vector<FolderEntry> out;
    std::error_code ec;
    for (fs::directory_iterator it(impl_->path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        const fs::file_status st = it->symlink_status(sec);
        out.push_back({name_text(it->path()), sec ? EntryKind::other : kind_of(it->path(), st)});
    }
    if (ec) return error(ec.message());
    return out;
}

Result<FolderHandle> FolderHandle::folder(std::string_view name) const {
    if (!is_single_name(name)) return error("not a single name");
    return open(child(impl_->path, name));
}

Result<FolderHandle> FolderHandle::make_folder(std::string_view name) const {
    if (!is_single_name(name)) return error("not a single name");
    const fs::path path = child(impl_->path, name);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) {
        fs::create_directory(path, ec);
        if (ec) return error(ec.message());
    }
    return open(path);
}

Status FolderHandle::write_file(std::string_view name, std::string_view bytes) const {
    if (!is_single_name(name)) return error("not a single name");
    const fs::path path = child(impl_->path, name);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (fs::exists(st)) {
        const EntryKind kind = kind_of(path, st);
        if (kind == EntryKind::link) return error(kLinkInTheWay);
        if (kind != EntryKind::file) return error(kNotAFile);
        fs::remove(path, ec);
        if (ec) return error(ec.message());
    }
    // CREATE_NEW refuses whatever took the name since the look.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            Error why = last_error();
            ::CloseHandle(file);
            return why;
        }
        done += written;
    }
    if (!::CloseHandle(file)) return last_error();
    return ok_status();
}

PlainFileRead FolderHandle::read_file(std::string_view name, std::size_t max_size) const {
    PlainFileRead out;
    if (!is_single_name(name)) return out;
    const fs::path path = child(impl_->path, name);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || kind_of(path, st) != EntryKind::file) return out;
    if (!has_one_name(path)) return out;
    const auto size = fs::file_size(path, ec);
    if (ec) return out;
    if (size > max_size) {
        out.outcome = PlainFileRead::Outcome::too_large;
        return out;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return out;
    std::string bytes(max_size + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return out;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > max_size) {
        out.outcome = PlainFileRead::Outcome::too_large;
        return out;
    }
    out.outcome = PlainFileRead::Outcome::read;
    out.bytes = std::move(bytes);
    return out;
}

Status FolderHandle::remove(std::string_view name) const {
    if (!is_single_name(name)) return error("not a single name");
    if (auto failed = remove_entry(child(impl_->path, name))) return error(*failed);
    return ok_status();
}

}  // namespace halvorns::platform
