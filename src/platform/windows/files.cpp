// Files on Windows: UTF-16 paths, durable replace-by-rename for state files, canonical paths
// through an open handle, and the Zone.Identifier stream that marks downloads.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "platform/files.h"
#include "platform/windows/win.h"
#include "platform/zone_identifier.h"

namespace halvorns::platform {
namespace {

// Creates (or empties) `path` and writes `bytes` to it, flushed to disk before it is closed.
Status write_flushed(const std::wstring& path, std::string_view bytes, DWORD share) {
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return win::last_error("CreateFileW");
    if (auto written = win::write_all(file.get(), bytes); !written) return written;
    if (!::FlushFileBuffers(file.get())) return win::last_error("FlushFileBuffers");
    return ok_status();
}

// The final path of an open handle, in the extended-length form ("\\?\C:\..." or
// "\\?\UNC\server\share\...").
std::optional<std::wstring> final_path(HANDLE handle) {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD n =
            ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(n + 1);
    }
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view bytes,
                         std::string_view temp_suffix) {
    auto suffix = win::widen(temp_suffix);
    if (!suffix) return error("the temporary name is not UTF-8");
    const std::wstring target = path.native();
    const std::wstring temp = target + *suffix;
    if (auto written = write_flushed(temp, bytes, 0); !written) {
        ::DeleteFileW(temp.c_str());
        return written;
    }
    // WRITE_THROUGH: the call returns only once the rename itself is on disk.
    if (!::MoveFileExW(temp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Error why = win::last_error("MoveFileExW");
        ::DeleteFileW(temp.c_str());
        return why;
    }
    return ok_status();
}

std::optional<std::string> read_file(const fs::path& path) {
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string bytes;
    char chunk[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) return std::nullopt;
        if (n == 0) break;
        bytes.append(chunk, n);
    }
    return bytes;
}

Result<fs::path> canonical_path(const fs::path& path) {
    if (path.empty()) return win::system_error(ERROR_PATH_NOT_FOUND);
    // FILE_FLAG_BACKUP_SEMANTICS opens folders too; no access rights are needed to ask for the
    // name, and links and junctions are followed to what they name. The final name comes in the
    // extended-length form, which CreateFileW takes back unchanged.
    win::Handle handle(::CreateFileW(path.c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return win::last_error("CreateFileW");
    auto final = final_path(handle.get());
    if (!final) return win::last_error("GetFinalPathNameByHandleW");
    return fs::path(*final);
}

fs::path canonical_path_key(const fs::path& canonical) {
    std::wstring text = canonical.native();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    if (text.starts_with(L"\\\\?\\UNC\\")) {
        text.erase(2, 6);  // "\\?\UNC\server" is "\\server"
    } else if (text.starts_with(L"\\\\?\\")) {
        text.erase(0, 4);
    }
    // The system's own upper case, the one its file systems compare names by; the invariant
    // locale keeps it the same whatever language the user runs Windows in.
    if (!text.empty()) {
        const int n =
            ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(),
                            static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr, 0);
        std::wstring upper(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
        if (n > 0 && ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(),
                                     static_cast<int>(text.size()), upper.data(), n, nullptr,
                                     nullptr, 0) == n) {
            text = std::move(upper);
        }
    }
    return fs::path(std::move(text));
}

fs::path plain_path(const fs::path& path) {
    const std::wstring& text = path.native();
    if (!text.starts_with(L"\\\\?\\") || text.size() < 7 || text[5] != L':' || text[6] != L'\\') {
        return path;
    }
    std::wstring plain = text.substr(4);
    // Room for a file name below a folder, as the plain form allows.
    if (plain.size() >= MAX_PATH - 12) return path;
    for (std::size_t start = 3; start < plain.size();) {
        std::size_t end = plain.find(L'\\', start);
        if (end == std::wstring::npos) end = plain.size();
        const std::wstring_view name(plain.data() + start, end - start);
        if (name.empty() || name == L"." || name == L".." || name.back() == L'.' ||
            name.back() == L' ')
            return path;
        // CON, PRN, AUX, NUL, COM1-9 and LPT1-9, also with an extension.
        std::wstring stem(name.substr(0, name.find(L'.')));
        for (wchar_t& c : stem) c = static_cast<wchar_t>(::towupper(c));
        if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL" ||
            (stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
             stem[3] >= L'1' && stem[3] <= L'9'))
            return path;
        start = end + 1;
    }
    return fs::path(std::move(plain));
}

bool is_regular_file_or_link_to_one(const fs::path& path) {
    // Opening follows links; the attributes of the opened object tell a file from a folder.
    win::Handle handle(::CreateFileW(path.c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle.get(), &info)) return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    return ::GetFileType(handle.get()) == FILE_TYPE_DISK;
}

// The core hands over the mark it keeps for a download: the origin followed by "/", or empty
// for a download of unknown or opaque origin. On Windows the mark is the Zone.Identifier stream,
// zone 3 ("from the internet") with the origin as HostUrl.
Status mark_downloaded_file(const fs::path& path, const std::string& origin_url) {
    // The stream of a missing file would bring an empty file of that name into being.
    if (!is_regular_file_or_link_to_one(path)) return error("no such file");
    std::string origin = origin_url;
    if (!origin.empty() && origin.back() == '/') origin.pop_back();
    const std::wstring stream = path.native() + L":Zone.Identifier";
    return write_flushed(stream, zone_identifier_text(origin), FILE_SHARE_READ | FILE_SHARE_DELETE);
}

std::optional<std::string> downloaded_file_mark(const fs::path& path) {
    auto text = read_file(fs::path(path.native() + L":Zone.Identifier"));
    if (!text) return std::nullopt;
    // Answered in the form the core hands over, so a mark read back compares equal to it.
    const std::string key = "HostUrl=";
    const std::size_t at = text->find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t end = text->find("\r\n", at);
    return text->substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
}

}  // namespace halvorns::platform
