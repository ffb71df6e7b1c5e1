#include "platform/env_changes.h"

#include <algorithm>

namespace halvorns::platform {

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

EnvChanges EnvChanges::exactly(const Variables& variables) {
    EnvChanges changes;
    changes.clear();
    for (const auto& [name, value] : variables) changes.set(name, value);
    return changes;
}

Variables apply_env_changes(Variables env, const EnvChanges& changes) {
    for (const EnvChange& change : changes.list) {
        switch (change.kind) {
            case EnvChange::Kind::set:
                std::erase_if(env, [&](const auto& kv) { return kv.first == change.name; });
                env.emplace_back(change.name, change.value);
                break;
            case EnvChange::Kind::remove:
                std::erase_if(env, [&](const auto& kv) { return kv.first == change.name; });
                break;
            case EnvChange::Kind::remove_prefix:
                std::erase_if(env,
                              [&](const auto& kv) { return kv.first.starts_with(change.name); });
                break;
            case EnvChange::Kind::clear:
                env.clear();
                break;
        }
    }
    return env;
}

}  // namespace halvorns::platform
