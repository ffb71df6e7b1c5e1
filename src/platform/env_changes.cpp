/*
 * Records edits to an environment as an ordered list and replays them over a list of name/value
 * pairs to get what a child starts with. The builder calls only append to that list and return the
 * object, so they chain; nothing is looked up or changed until apply_env_changes walks it.
 * child_environment runs that replay first and then filters PATH, so a PATH that a change has set
 * is cut down like an inherited one.
 */
#include "platform/env_changes.h"

#include <algorithm>
#include <string_view>

#include "platform/env.h"
#include "platform/program_paths.h"

namespace halvorns::platform {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

bool is_path_variable(std::string_view name) {
    if constexpr (!kWindows) return name == "PATH";
    // Windows reads its variables' names without case ("Path" is the usual spelling there).
    return name.size() == 4 && std::equal(name.begin(), name.end(), "PATH", [](char a, char b) {
               return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == b;
           });
}

bool is_separator(char c) {
    return c == '/' || (kWindows && c == '\\');
}

// An entry that names its folder in full: from the root here; on Windows from a drive's root
// ("C:\...") or a network or device root ("\\server\share", "\\?\..."), an entry in double
// quotes judged without them. "\bin" and "C:bin" depend on the current drive or folder.
bool is_full_entry(std::string_view entry) {
    if constexpr (!kWindows) return entry.starts_with('/');
    // Only this local view loses its quotes; the caller's string keeps them, so an accepted entry
    // goes into PATH as it was written.
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
        entry = entry.substr(1, entry.size() - 2);
    }
    if (entry.size() >= 2 && is_separator(entry[0]) && is_separator(entry[1])) return true;
    // The size check guards the reads of entry[1] and entry[2] below: "C:" is too short and is
    // refused, "C:\" passes.
    const bool letter = entry.size() >= 3 && ((entry[0] >= 'a' && entry[0] <= 'z') ||
                                              (entry[0] >= 'A' && entry[0] <= 'Z'));
    return letter && entry[1] == ':' && is_separator(entry[2]);
}

}  // namespace

EnvChanges& EnvChanges::set(std::string name, std::string value) {
    list.push_back({EnvChange::Kind::set, std::move(name), std::move(value)});
    return *this;
}

EnvChanges& EnvChanges::remove(std::string name) {
    list.push_back({EnvChange::Kind::remove, std::move(name), {}});
    return *this;
}

EnvChanges& EnvChanges::remove_prefix(std::string prefix) {
    list.push_back({EnvChange::Kind::remove_prefix, std::move(prefix), {}});
    return *this;
}

EnvChanges& EnvChanges::clear() {
    list.push_back({EnvChange::Kind::clear, {}, {}});
    return *this;
}

EnvChanges& EnvChanges::then(const EnvChanges& later) {
    list.insert(list.end(), later.list.begin(), later.list.end());
    return *this;
}

// A name given twice ends with its last value, at its last place: A=1, B=2, A=3 gives B=2, A=3.
EnvChanges EnvChanges::exactly(const Variables& variables) {
    EnvChanges changes;
    changes.clear();
    for (const auto& [name, value] : variables) changes.set(name, value);
    return changes;
}

// Order decides the outcome: setting GIT_DIR and then removing the prefix GIT_ drops it, while the
// reverse order keeps it.
Variables apply_env_changes(Variables env, const EnvChanges& changes) {
    for (const EnvChange& change : changes.list) {
        switch (change.kind) {
            case EnvChange::Kind::set:
                std::erase_if(
                    env, [&](const auto& kv) { return same_variable_name(kv.first, change.name); });
                env.emplace_back(change.name, change.value);
                break;
            case EnvChange::Kind::remove:
                std::erase_if(
                    env, [&](const auto& kv) { return same_variable_name(kv.first, change.name); });
                break;
            case EnvChange::Kind::remove_prefix:
                std::erase_if(env, [&](const auto& kv) {
                    return variable_name_has_prefix(kv.first, change.name);
                });
                break;
            case EnvChange::Kind::clear:
                env.clear();
                break;
        }
    }
    return env;
}

Variables child_environment(Variables base, const EnvChanges& changes) {
    Variables env = apply_env_changes(std::move(base), changes);
    // Goes through the whole list rather than stopping at the first match, since the base may hold
    // more than one entry that counts as PATH.
    for (auto it = env.begin(); it != env.end();) {
        if (!is_path_variable(it->first)) {
            ++it;
            continue;
        }
        std::string kept;
        for (const std::string& entry : split_path_list(it->second)) {
            if (!is_full_entry(entry)) continue;
            // A full entry is never empty, so an empty `kept` means nothing was kept yet. A
            // separator at the front would itself read as an empty entry, the current folder. With
            // ":" between entries, "/usr/bin::bin:/bin" becomes "/usr/bin:/bin".
            if (!kept.empty()) kept += path_list_separator();
            kept += entry;
        }
        if (kept.empty()) {
            // Erasing from the vector invalidates `it`; the returned iterator already stands at
            // the next variable, so it is not advanced again.
            it = env.erase(it);
        } else {
            it->second = std::move(kept);
            ++it;
        }
    }
    return env;
}

}  // namespace halvorns::platform
