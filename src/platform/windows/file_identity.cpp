// A program file's identity on Windows: the volume and file index of the file the name leads to,
// its size and its write and change times, and the same of the name itself when it is a link.
#include <windows.h>

#include "platform/file_identity.h"
#include "platform/files.h"
#include "platform/windows/win.h"

namespace halvorns::platform {
namespace {

std::int64_t as_int(LARGE_INTEGER value) {
    return static_cast<std::int64_t>(value.QuadPart);
}

struct Opened {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
};

std::optional<Opened> open_and_read(const std::filesystem::path& path, DWORD flags) {
    win::Handle handle(
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
    if (!handle.valid()) return std::nullopt;
    Opened opened;
    if (!::GetFileInformationByHandle(handle.get(), &opened.info) ||
        !::GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &opened.basic,
                                        sizeof opened.basic)) {
        return std::nullopt;
    }
    return opened;
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    auto target = open_and_read(path, 0);
    auto named = open_and_read(path, FILE_FLAG_OPEN_REPARSE_POINT);
    auto resolved = canonical_path(path);
    if (!target || !named || !resolved) return std::nullopt;
    FileIdentity id;
    id.resolved = win::narrow(resolved->wstring());
    id.device = target->info.dwVolumeSerialNumber;
    id.inode = (static_cast<std::uint64_t>(target->info.nFileIndexHigh) << 32) |
               target->info.nFileIndexLow;
    id.size =
        (static_cast<std::uint64_t>(target->info.nFileSizeHigh) << 32) | target->info.nFileSizeLow;
    id.modified_ns = as_int(target->basic.LastWriteTime);
    id.changed_ns = as_int(target->basic.ChangeTime);
    if (named->info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        id.link_inode = (static_cast<std::uint64_t>(named->info.nFileIndexHigh) << 32) |
                        named->info.nFileIndexLow;
        id.link_changed_ns = as_int(named->basic.ChangeTime);
    }
    return id;
}

}  // namespace halvorns::platform
