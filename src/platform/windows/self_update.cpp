// The program swap of an update on Windows. A running program's file cannot be written or
// deleted, but it can be renamed: the new bytes go to a flushed sibling, the running file is
// renamed aside ("<name>.old"), and the sibling takes its name. The process keeps running the
// renamed file; the next start runs the new one. The file set aside by an earlier update is
// removed here, once no process runs it any more.
#include <windows.h>

#include "platform/dirs.h"
#include "platform/self_update.h"
#include "platform/windows/win.h"

namespace halvorns::platform {

std::optional<fs::path> current_program_file() {
    return current_executable();
}

// The program is installed per user by its own installer, which no package manager tracks.
std::optional<std::string> owning_package(const fs::path&) {
    return std::nullopt;
}

Status replace_program_file(const fs::path& program, std::string_view bytes) {
    const DWORD attributes = ::GetFileAttributesW(program.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return win::last_error("GetFileAttributesW");
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return error("not a regular file");
    const std::wstring target = program.native();
    const std::wstring temp =
        (program.parent_path() / (L"." + program.filename().native() + L".update")).native();
    const std::wstring aside = target + L".old";

    {
        win::Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return win::last_error("CreateFileW");
        Status wrote = win::write_all(file.get(), bytes);
        if (wrote && !::FlushFileBuffers(file.get())) wrote = win::last_error("FlushFileBuffers");
        if (!wrote) {
            file.reset();
            ::DeleteFileW(temp.c_str());
            return wrote;
        }
    }
    // A file set aside earlier that is still running stays; then this update cannot proceed.
    ::DeleteFileW(aside.c_str());
    if (!::MoveFileExW(target.c_str(), aside.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Error why = win::last_error("MoveFileExW");
        ::DeleteFileW(temp.c_str());
        return why;
    }
    if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        Error why = win::last_error("MoveFileExW");
        ::MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        ::DeleteFileW(temp.c_str());
        return why;
    }
    // Not running (for example a copy being updated by another program): nothing to keep.
    ::DeleteFileW(aside.c_str());
    return ok_status();
}

}  // namespace halvorns::platform
