// A child's environment, described as changes on top of this process's own: set a variable,
// remove one, remove every variable whose name starts with a prefix, or start from nothing.
// The launcher applies them in one place, in order, to the environment the shell has at the
// moment of the launch; no changes means the child inherits that environment as it is.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvorns::platform {

using Variables = std::vector<std::pair<std::string, std::string>>;

struct EnvChange {
    enum class Kind { set, remove, remove_prefix, clear };
    Kind kind = Kind::set;
    std::string name;   // the name, or the prefix for remove_prefix; empty for clear
    std::string value;  // set only
};

// Names compare as this system compares them (`same_variable_name`): a change touches every
// variable the system would take for the one it names, and no other.
struct EnvChanges {
    std::vector<EnvChange> list;

    EnvChanges& set(std::string name, std::string value);
    EnvChanges& remove(std::string name);
    EnvChanges& remove_prefix(std::string prefix);
    EnvChanges& clear();
    // Appends `later`'s changes after these.
    EnvChanges& then(const EnvChanges& later);

    bool empty() const { return list.empty(); }

    // The environment exactly `variables` (clear, then each set).
    static EnvChanges exactly(const Variables& variables);
};

// True when `a` and `b` name one variable on this system: the same text on POSIX; on Windows the
// same without letter case, by the system's own upper-case table, as Windows looks names up (so
// "git_dir" is GIT_DIR to every program started there).
bool same_variable_name(std::string_view a, std::string_view b);
// True when `name` begins with `prefix` by the same rule.
bool variable_name_has_prefix(std::string_view name, std::string_view prefix);

// `base` with `changes` applied in order. A set removes every earlier entry of its name and adds
// the new one at the end.
Variables apply_env_changes(Variables base, const EnvChanges& changes);

// What a child starts with: `base` (this process's environment) with `changes` applied, then
// PATH cut down to its full entries, in their order. A relative entry, the empty one included,
// is read by the child against its own current folder, which for git is the repository and for
// a harness its run folder, so a program placed there would run in place of the one on PATH.
// PATH goes when no entry is left, since an empty PATH means the current folder too.
Variables child_environment(Variables base, const EnvChanges& changes);

}  // namespace halvorns::platform
