// Open at login through the current user's Run key: a value named after the program whose data
// is the running program's full path in double quotes.
#include <windows.h>

#include "platform/autostart.h"
#include "platform/dirs.h"
#include "platform/windows/win.h"

namespace halvorns::platform {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

Status set_open_at_login(const std::string& /*identifier*/, const std::string& display_name,
                         bool on) {
    auto name = win::widen(display_name);
    if (!name) return error("the program name is not UTF-8");
    win::RegKey key;
    LSTATUS status =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                          KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS) return error(win::error_text(static_cast<DWORD>(status)));
    if (!on) {
        status = ::RegDeleteValueW(key.get(), name->c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return error(win::error_text(static_cast<DWORD>(status)));
        return ok_status();
    }
    auto program = current_executable();
    if (!program) return error("the program's path cannot be found");
    const std::wstring data = L"\"" + program->native() + L"\"";
    status = ::RegSetValueExW(key.get(), name->c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return error(win::error_text(static_cast<DWORD>(status)));
    return ok_status();
}

// A Linux desktop-entry form; the Windows edition has no desktop entries.
Result<std::string> desktop_entry_exec(const std::string& /*program*/) {
    return error("desktop entries are not used on Windows");
}

}  // namespace halvorns::platform
