#include "local_agent/workspace/git.h"

#include <algorithm>

#include "common/text.h"
#include "common/utf8_path.h"
#include "platform/bounded_run.h"
#include "platform/dirs.h"
#include "platform/private_folder.h"

namespace halvorns {

namespace {

// A key whose value git runs as a program. "*" in the pattern stands for any subsection. The
// fallback is the value given when the user's own configuration sets none: git's own default
// where it is a program name, else a value under which git runs nothing.
struct ProgramKey {
    std::string_view pattern;
    std::string_view fallback;
    // Given on every call, not only when the folder sets it, so that a folder changed between
    // the listing and the call cannot slip one in. Only for keys whose fallback means the same
    // as leaving them unset, on the road of a fetch.
    bool always = false;
};

constexpr ProgramKey kProgramKeys[] = {
    // remote.<name>.uploadpack and receivepack are missing: git takes the first value it reads,
    // the folder's, so the fetch names its upload-pack itself, and the shell never pushes.
    {"core.sshcommand", "ssh", true},
    {"core.askpass", ""},
    {"core.pager", "cat"},
    {"core.editor", ":"},
    {"sequence.editor", ":"},
    {"core.alternaterefscommand", "true"},
    {"filter.*.clean", ""},
    {"filter.*.smudge", ""},
    {"filter.*.process", ""},
    // A required filter with its programs emptied would fail every checkout.
    {"filter.*.required", "false"},
    {"diff.external", ""},
    {"diff.*.textconv", ""},
    {"diff.*.command", ""},
    {"merge.*.driver", ""},
    {"gpg.program", ""},
    {"gpg.*.program", ""},
    {"gpg.ssh.defaultkeycommand", ""},
    {"interactive.difffilter", ""},
    {"difftool.*.cmd", ""},
    {"mergetool.*.cmd", ""},
    {"hook.*.command", ""},
};

// Keys that git collects into a list, where an empty value empties the list read so far. The
// list is emptied on the command line and the user's own entries are given again after it.
struct ProgramList {
    std::string_view pattern;
    std::string_view reset;  // the key whose empty value empties it; empty: the key itself
    bool always = false;
};

constexpr ProgramList kProgramLists[] = {
    {"credential.helper", "credential.helper", true},
    {"credential.*.helper", "credential.helper", true},
    {"hook.*.event", ""},
};

struct KeyParts {
    std::string_view section;
    std::optional<std::string_view> subsection;
    std::string_view variable;
};

KeyParts split_key(std::string_view key) {
    const auto first = key.find('.');
    const auto last = key.rfind('.');
    if (first == std::string_view::npos) return {key, std::nullopt, {}};
    if (first == last) return {key.substr(0, first), std::nullopt, key.substr(last + 1)};
    return {key.substr(0, first), key.substr(first + 1, last - first - 1), key.substr(last + 1)};
}

bool key_matches(std::string_view pattern, std::string_view key) {
    const KeyParts p = split_key(pattern);
    if (p.subsection != "*") return pattern == key;
    const KeyParts k = split_key(key);
    return k.subsection && k.section == p.section && k.variable == p.variable;
}

const ProgramKey* program_key(std::string_view key) {
    for (const auto& row : kProgramKeys) {
        if (key_matches(row.pattern, key)) return &row;
    }
    return nullptr;
}

std::optional<std::string> list_reset(std::string_view key) {
    for (const auto& row : kProgramLists) {
        if (key_matches(row.pattern, key)) {
            return std::string(row.reset.empty() ? key : row.reset);
        }
    }
    return std::nullopt;
}

bool is_users_own(std::string_view scope) {
    return scope == "system" || scope == "global";
}

void add_unique(std::vector<std::string>& keys, std::string key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

}  // namespace

std::vector<GitConfigEntry> parse_git_config_list(std::string_view listing) {
    std::vector<GitConfigEntry> entries;
    auto next = [&listing]() -> std::optional<std::string_view> {
        const auto end = listing.find('\0');
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view field = listing.substr(0, end);
        listing.remove_prefix(end + 1);
        return field;
    };
    while (true) {
        auto scope = next();
        auto item = next();
        if (!scope || !item) break;
        GitConfigEntry entry{std::string(*scope), {}, std::nullopt};
        const auto nl = item->find('\n');
        entry.key = std::string(item->substr(0, nl));
        if (nl != std::string_view::npos) entry.value = std::string(item->substr(nl + 1));
        entries.push_back(std::move(entry));
    }
    return entries;
}

Result<std::vector<GitConfigOverride>> git_config_overrides(
    const std::vector<GitConfigEntry>& entries) {
    std::vector<std::string> keys;
    std::vector<std::string> resets;
    for (const auto& row : kProgramKeys) {
        if (row.always) add_unique(keys, std::string(row.pattern));
    }
    for (const auto& row : kProgramLists) {
        if (row.always) add_unique(resets, std::string(row.reset));
    }
    bool folder_proxy = false;
    for (const auto& e : entries) {
        // "command" holds the runner's own options.
        if (is_users_own(e.scope) || e.scope == "command") continue;
        if (program_key(e.key)) add_unique(keys, e.key);
        if (auto reset = list_reset(e.key)) add_unique(resets, std::move(*reset));
        if (e.key == "core.gitproxy") folder_proxy = true;
    }

    std::vector<GitConfigOverride> overrides;
    auto add = [&overrides](const std::string& key, std::string value) -> std::optional<Error> {
        // "-c" splits at the first "=", so such a key would set another one.
        if (key.find('=') != std::string::npos) {
            return error("the folder's git configuration sets " + key +
                         ", which names a program the shell cannot switch off");
        }
        overrides.push_back({key, std::move(value)});
        return std::nullopt;
    };
    for (const auto& key : keys) {
        std::optional<std::string> own;
        for (const auto& e : entries) {
            if (is_users_own(e.scope) && e.key == key) own = e.value.value_or("true");
        }
        if (auto failed = add(key, own ? *own : std::string(program_key(key)->fallback))) {
            return *failed;
        }
    }
    for (const auto& reset : resets) {
        if (auto failed = add(reset, "")) return *failed;
        for (const auto& e : entries) {
            if (!is_users_own(e.scope) || !e.value || list_reset(e.key) != reset) continue;
            if (auto failed = add(e.key, *e.value)) return *failed;
        }
    }
    // The first matching core.gitProxy wins and the folder's are read before the command line,
    // so nothing given here can outrank them: the git:// transport, the only one that uses a
    // proxy command, is refused instead.
    if (folder_proxy) overrides.push_back({"protocol.git.allow", "never"});
    return overrides;
}

std::vector<std::string> git_command_line(const std::filesystem::path& folder,
                                          const std::filesystem::path& hooks,
                                          const std::vector<std::string>& args,
                                          const std::vector<GitConfigOverride>& overrides) {
    std::vector<std::string> line = {"--no-pager",
                                     "-c",
                                     "core.fsmonitor=",
                                     "-c",
                                     "core.hooksPath=" + path_to_utf8(hooks),
                                     "-c",
                                     "protocol.ext.allow=never",
                                     "-c",
                                     "log.showSignature=false"};
    for (const auto& o : overrides) {
        line.push_back("-c");
        line.push_back(o.key + "=" + o.value);
    }
    line.push_back("-C");
    line.push_back(folder.string());
    line.insert(line.end(), args.begin(), args.end());
    return line;
}

std::string git_error_text(std::string_view stderr_bytes) {
    const std::string text = utf8_lossy(stderr_bytes);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = trim(rest.substr(0, nl));
        if (!line.empty()) lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    std::string joined;
    const std::size_t first = lines.size() > 2 ? lines.size() - 2 : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (!joined.empty()) joined += ' ';
        joined += lines[i];
    }
    return std::string(cut_chars(joined, 300));
}

namespace {

platform::BoundedRequest git_request(std::vector<std::string> arguments, int limit_seconds) {
    platform::BoundedRequest request;
    request.program = "git";
    request.environment.remove_prefix("GIT_");
    request.arguments = std::move(arguments);
    request.limit_seconds = limit_seconds;
    return request;
}

}  // namespace

namespace {

// Every program key that can be named without knowing the folder's subsections, at its harmless
// value, and the lists those keys hold emptied. What is left needs the listing: the filter, diff,
// merge, gpg-format and hook drivers, named by subsection.
std::vector<GitConfigOverride> unlisted_overrides() {
    std::vector<GitConfigOverride> overrides;
    for (const auto& row : kProgramKeys) {
        if (split_key(row.pattern).subsection != "*") {
            overrides.push_back({std::string(row.pattern), std::string(row.fallback)});
        }
    }
    for (const auto& row : kProgramLists) {
        const GitConfigOverride emptied{std::string(row.reset), ""};
        if (row.reset.empty() ||
            std::find(overrides.begin(), overrides.end(), emptied) != overrides.end()) {
            continue;
        }
        overrides.push_back(emptied);
    }
    overrides.push_back({"protocol.git.allow", "never"});
    return overrides;
}

}  // namespace

Result<GitContext> git_unlisted_context(const std::filesystem::path& folder) {
    auto hooks = platform::git_hooks_folder();
    if (!hooks) return error("no folder for git's hooks: the user's folders are unknown");
    HV_TRY_CONTEXT("git's hooks folder cannot be kept empty",
                   platform::keep_private_empty_folder(*hooks));
    return GitContext{folder, std::move(*hooks), unlisted_overrides()};
}

Result<GitContext> git_listed_context(const Result<GitContext>& unlisted) {
    if (!unlisted) return unlisted.error_value();
    // Every configuration git will read for this folder, with where each entry comes from.
    auto listing = platform::run_bounded(
        git_request(git_command_line(unlisted->folder, unlisted->hooks,
                                     {"config", "--list", "--show-scope", "-z"}),
                    5));
    if (!listing) return error("");
    if (listing->exit_code != 0) return error(git_error_text(listing->err));
    auto overrides = HV_TRY(git_config_overrides(parse_git_config_list(listing->out)));
    return GitContext{unlisted->folder, unlisted->hooks, std::move(overrides)};
}

Result<GitContext> git_context(const std::filesystem::path& folder) {
    return git_listed_context(git_unlisted_context(folder));
}

Result<std::string> run_git(const Result<GitContext>& context, const std::vector<std::string>& args,
                            int limit_seconds) {
    if (!context) return context.error_value();
    auto output = platform::run_bounded(
        git_request(git_command_line(context->folder, context->hooks, args, context->overrides),
                    limit_seconds));
    if (!output) return error("");
    if (output->exit_code != 0) return error(git_error_text(output->err));
    return std::string(trim(utf8_lossy(output->out)));
}

Result<std::string> run_git(const std::filesystem::path& folder,
                            const std::vector<std::string>& args, int limit_seconds) {
    return run_git(git_context(folder), args, limit_seconds);
}

std::optional<std::string> git_output(const Result<GitContext>& context,
                                      const std::vector<std::string>& args, int limit_seconds) {
    auto r = run_git(context, args, limit_seconds);
    if (!r) return std::nullopt;
    return std::move(r).value();
}

std::optional<std::string> git_output(const std::filesystem::path& folder,
                                      const std::vector<std::string>& args, int limit_seconds) {
    return git_output(git_context(folder), args, limit_seconds);
}

}  // namespace halvorns
