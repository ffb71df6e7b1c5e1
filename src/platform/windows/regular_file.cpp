#include <windows.h>

#include <algorithm>

#include "platform/regular_file.h"
#include "platform/windows/win.h"

namespace halvorns::platform {

std::optional<std::string> read_regular_file_head(const std::filesystem::path& path,
                                                  std::size_t max_size, std::size_t max_bytes) {
    // A name with a NUL in it names no file; the system would see only the part before it.
    if (path.native().find(L'\0') != std::wstring::npos) return std::nullopt;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link (or junction) itself rather than what it names,
    // so its attributes give it away; the checks and the read use this one handle.
    win::Handle file(::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return std::nullopt;
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_size) return std::nullopt;
    std::string bytes;
    bytes.reserve(std::min(static_cast<std::size_t>(size) + 1, max_bytes));
    char chunk[65536];
    while (bytes.size() < max_bytes) {
        const DWORD want = static_cast<DWORD>(std::min(sizeof chunk, max_bytes - bytes.size()));
        DWORD n = 0;
        if (!::ReadFile(file.get(), chunk, want, &n, nullptr)) return std::nullopt;
        if (n == 0) break;
        bytes.append(chunk, n);
    }
    return bytes;
}

}  // namespace halvorns::platform
