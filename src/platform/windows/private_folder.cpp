// The folder's access list holds one entry, full access for the user this process runs as,
// protected from the entries of the folders above it, and passed on to whatever is made inside.
#include <windows.h>
// (needs windows.h first)
#include <aclapi.h>

#include <system_error>
#include <vector>

#include "platform/private_folder.h"
#include "platform/windows/win.h"

namespace halvorns::platform {
namespace {

// One piece of this process's token (TokenUser, TokenOwner) in its own buffer.
Result<std::vector<unsigned char>> token_part(TOKEN_INFORMATION_CLASS part) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return win::last_error("OpenProcessToken");
    win::Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), part, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    if (!::GetTokenInformation(token.get(), part, buffer.data(), size, &size))
        return win::last_error("GetTokenInformation");
    return buffer;
}

}  // namespace

Status keep_private_empty_folder(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error{ec.message(), ec};
    std::vector<unsigned char> user = HV_TRY(token_part(TokenUser));
    // An elevated process makes what it creates owned by its default owner (Administrators).
    std::vector<unsigned char> owner = HV_TRY(token_part(TokenOwner));
    PSID user_sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    PSID default_owner = reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner;

    std::vector<unsigned char> acl_storage(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                           ::GetLengthSid(user_sid));
    auto* acl = reinterpret_cast<ACL*>(acl_storage.data());
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_storage.size()), ACL_REVISION) ||
        !::AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                 FILE_ALL_ACCESS, user_sid))
        return win::last_error();
    SECURITY_DESCRIPTOR descriptor{};
    if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return win::last_error();
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    if (!::CreateDirectoryW(path.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return win::last_error("CreateDirectoryW");

    // Opened without following a reparse point, so the checks and the change of access below
    // are made on the folder itself.
    win::Handle folder(::CreateFileW(
        path.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.valid()) return win::last_error("CreateFileW");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder.get(), &info))
        return win::last_error("GetFileInformationByHandle");
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return error(win::narrow(path.native()) + " is not a plain folder");
    PSID found_owner = nullptr;
    PSECURITY_DESCRIPTOR found = nullptr;
    DWORD code = ::GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                   &found_owner, nullptr, nullptr, nullptr, &found);
    if (code != ERROR_SUCCESS) return win::system_error(code, "GetSecurityInfo");
    const bool ours = ::EqualSid(found_owner, user_sid) || ::EqualSid(found_owner, default_owner);
    ::LocalFree(found);
    if (!ours) return error(win::narrow(path.native()) + " belongs to another user");
    code = ::SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                             nullptr, nullptr, acl, nullptr);
    if (code != ERROR_SUCCESS) return win::system_error(code, "SetSecurityInfo");

    // One level only: a folder inside goes only when empty, since a junction among its entries
    // could lead a removal of everything below it elsewhere. git finds hooks at the top anyway.
    WIN32_FIND_DATAW entry{};
    const win::FindHandle find(::FindFirstFileW((path / L"*").c_str(), &entry));
    if (!find.valid()) return win::last_error("FindFirstFileW");
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring inside = (path / name).native();
        const bool removed = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                                 ? ::RemoveDirectoryW(inside.c_str())
                                 : ::DeleteFileW(inside.c_str());
        if (!removed) return win::last_error();
    } while (::FindNextFileW(find.get(), &entry));
    if (::GetLastError() != ERROR_NO_MORE_FILES) return win::last_error("FindNextFileW");
    return ok_status();
}

}  // namespace halvorns::platform
