// A child's environment, described as changes on top of this process's own: set a variable,
// remove one, remove every variable whose name starts with a prefix, or start from nothing.
// The launcher applies them in one place, in order, to the environment the shell has at the
// moment of the launch; no changes means the child inherits that environment as it is.
#pragma once

#include <string>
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

// Names are compared exactly (case-sensitively), on every system: a change never touches a
// variable it does not name.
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
