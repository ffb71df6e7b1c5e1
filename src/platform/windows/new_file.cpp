// A new file only this user may open: CREATE_NEW fails when anything exists under the name
// (a link included, which is never followed), and the security descriptor grants access to the
// file's owner alone, with no entries inherited from the folder.
#include <sddl.h>
#include <windows.h>

#include "platform/new_file.h"
#include "platform/windows/win.h"

namespace halvorns::platform {

Status write_new_private_file(const std::filesystem::path& path, std::string_view bytes) {
    // Protected DACL, one entry: full access for the owner.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return win::last_error();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    ::LocalFree(descriptor);
    if (!file.valid()) return win::last_error();
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), rest.data(), chunk, &written, nullptr)) {
            Error why = win::last_error();
            file.reset();
            ::DeleteFileW(path.c_str());
            return why;
        }
        rest.remove_prefix(written);
    }
    if (!::CloseHandle(file.release())) {
        Error why = win::last_error();
        ::DeleteFileW(path.c_str());
        return why;
    }
    return ok_status();
}

}  // namespace halvorns::platform
