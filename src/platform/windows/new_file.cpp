// A new file only this user may open: CREATE_NEW fails when anything exists under the name
// (a link included, which is never followed), and the security descriptor grants access to the
// user running this process alone, with no entries inherited from the folder.
#include <windows.h>
// (needs windows.h first)
#include <sddl.h>

#include <vector>

#include "platform/new_file.h"
#include "platform/windows/win.h"

namespace halvorns::platform {
namespace {

// The SID of the user this process runs as, in its text form ("S-1-5-21-...").
Result<std::wstring> current_user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return win::last_error("OpenProcessToken");
    win::Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return win::last_error("GetTokenInformation");
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return win::last_error("ConvertSidToStringSidW");
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

}  // namespace

Status write_new_private_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::wstring sid = HV_TRY(current_user_sid());
    // Protected DACL, one entry: full access for this user.
    const std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return win::last_error("ConvertStringSecurityDescriptorToSecurityDescriptorW");
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    ::LocalFree(descriptor);
    if (!file.valid()) return win::last_error("CreateFileW");
    if (Status wrote = win::write_all(file.get(), bytes); !wrote) {
        file.reset();
        ::DeleteFileW(path.c_str());
        return wrote;
    }
    if (!::CloseHandle(file.release())) {
        Error why = win::last_error("CloseHandle");
        ::DeleteFileW(path.c_str());
        return why;
    }
    return ok_status();
}

}  // namespace halvorns::platform
