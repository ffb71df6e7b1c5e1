// Sets (or with nullopt removes) environment variables of this test process for its lifetime,
// then puts back what was there.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/env.h"

namespace halvorns::testing {

// Saves the old value of each named variable, sets the new one, and restores the old ones at the
// end of the scope. The environment belongs to the whole process, so other threads see the change,
// and overlapping scopes that name the same variable must end in reverse order.
class ScopedEnv {
  public:
    explicit ScopedEnv(std::map<std::string, std::optional<std::string>> values) {
        for (auto& [name, value] : values) {
            // Read before put overwrites it; nullopt records that the variable was not set, and
            // the destructor then removes it again.
            saved_[name] = platform::env_get(name);
            put(name, value);
        }
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) put(name, value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    static void put(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
        auto wide = [](const std::string& text) { return std::filesystem::path(text).wstring(); };
        ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
#else
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
#endif
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace halvorns::testing
