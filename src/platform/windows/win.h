// Helpers of the Windows platform layer: UTF-8 <-> UTF-16 at the system boundary, owned handles
// and the system's text for an error code. Only files of this folder include it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "platform/process_usage.h"

namespace halvorns::platform::win {

// UTF-16 of UTF-8 text; nullopt when `text` is not valid UTF-8.
std::optional<std::wstring> widen(std::string_view text);
// UTF-8 of UTF-16 text; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

// The system's text for `code` (a GetLastError value), without the trailing line break.
std::string error_text(DWORD code);
// An error value carrying the text of `code` (a GetLastError value) and the code itself.
inline Error system_error(DWORD code) {
    return Error{error_text(code), std::error_code(static_cast<int>(code), std::system_category())};
}
// An error value carrying GetLastError(), read at once.
inline Error last_error() {
    return system_error(::GetLastError());
}
// The same, naming the call that failed ("CreateProcessW") in the error's `call`; the text stays
// the system's alone.
inline Error system_error(DWORD code, std::string_view call) {
    Error e = system_error(code);
    e.call = call;
    return e;
}
inline Error last_error(std::string_view call) {
    return system_error(::GetLastError(), call);
}

// The usage of the tree of the child `pid` whose process handle is `process`: its live processes
// and, when `job` (a handle with JOB_OBJECT_QUERY) holds the tree, the processor time of those
// that already ended. nullopt once the child has ended.
std::optional<GroupUsage> tree_usage(HANDLE process, DWORD pid, HANDLE job);

// An owned kernel handle; closed on destruction. INVALID_HANDLE_VALUE and null both mean none.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    bool valid() const { return h_ != nullptr; }
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset() {
        if (h_) ::CloseHandle(h_);
        h_ = nullptr;
    }

  private:
    HANDLE h_ = nullptr;
};

// An owned folder search (FindFirstFileW and its kin); ended with FindClose on destruction.
// INVALID_HANDLE_VALUE, what a search that found nothing answers, means none.
class FindHandle {
  public:
    explicit FindHandle(HANDLE h) : h_(h) {}
    FindHandle(FindHandle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
    FindHandle& operator=(FindHandle&&) = delete;
    FindHandle(const FindHandle&) = delete;
    ~FindHandle() {
        if (valid()) ::FindClose(h_);
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

// An owned registry key.
class RegKey {
  public:
    RegKey() = default;
    explicit RegKey(HKEY k) : k_(k) {}
    RegKey(RegKey&& other) noexcept : k_(std::exchange(other.k_, nullptr)) {}
    RegKey& operator=(RegKey&&) = delete;
    RegKey(const RegKey&) = delete;
    ~RegKey() {
        if (k_) ::RegCloseKey(k_);
    }
    HKEY get() const { return k_; }
    HKEY* out() { return &k_; }

  private:
    HKEY k_ = nullptr;
};

// Writes all of `bytes` to an open file, in pieces WriteFile takes; the system's text on failure.
Status write_all(HANDLE file, std::string_view bytes);

// A variable of this process's environment as UTF-16; nullopt when unset.
std::optional<std::wstring> env_wide(const wchar_t* name);

}  // namespace halvorns::platform::win
