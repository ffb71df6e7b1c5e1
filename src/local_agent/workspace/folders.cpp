/*
 * Decides which folders on this computer the workspace commands may use, and reports on the git
 * checkout found there. A folder enters through pick_repo_dir, which stores its canonical path in
 * the registry's picked list and in a JSON file under the app data folder. validate_repo later
 * tests a path against that list, looks for the checkout at, above or just below it, asks git
 * about origin, branch and changes, and registers the accepted folder as validated. The picked
 * list is shared state: it is loaded lazily and touched only under picked_lock. Path comparisons
 * expect canonical paths, so canonicalize comes first.
 */
#include "local_agent/workspace/folders.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "common/paths.h"
#include "common/text.h"
#include "local_agent/context.h"
#include "local_agent/workspace/git.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/log.h"

namespace halvorns {
namespace {

constexpr std::size_t kMaxPicked = 200;
// Bounds the scan for checkouts below a folder. Each entry counts, including files and hidden
// names, so a huge folder cannot stall validation.
constexpr std::size_t kMaxListed = 1000;
constexpr const char* kPickedFile = "picked-folders.json";

// Loads the list on first use; caller holds picked_lock.
void ensure_loaded(Workspace& ws) {
    FolderRegistry& r = ws.registry;
    if (r.picked_loaded) return;
    // Set before reading, so a missing or malformed file is tried once and not again on each call.
    r.picked_loaded = true;
    if (!ws.app_data) return;
    auto bytes = platform::read_file(*ws.app_data / kPickedFile);
    if (!bytes) return;
    std::optional<Json> list = parse_json(*bytes);
    if (!list || !list->is_array()) return;
    std::vector<fs::path> folders;
    for (const Json& item : *list) {
        // One item that is not a string discards the whole file. The entries gather in a local
        // vector, so the registry never holds half a list.
        if (!item.is_string()) return;
        folders.emplace_back(item.get<std::string>());
    }
    r.picked_folders = std::move(folders);
}

// Creates the app data folder when needed, then replaces the file atomically, so a reader sees
// either the old list or the new one.
Status save_picked(const fs::path& app_data, const std::vector<fs::path>& folders) {
    std::error_code ec;
    fs::create_directories(app_data, ec);
    if (ec) return Error{ec.message(), ec};
    return platform::write_file_atomic(app_data / kPickedFile, picked_folders_text(folders),
                                       ".tmp");
}

// Whether `folder` holds an entry named ".git" (links followed).
enum class GitEntry { present, absent, denied };
GitEntry git_entry(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status st = fs::status(platform::plain_path(folder / ".git"), ec);
    if (ec) {
        // Errors other than a denied permission, such as a missing path, count as absent.
        return ec == std::errc::permission_denied ? GitEntry::denied : GitEntry::absent;
    }
    // Accepts a file as well as a folder, since a linked worktree has a ".git" file.
    return fs::exists(st) ? GitEntry::present : GitEntry::absent;
}

std::optional<fs::path> canonical_home() {
    auto home = platform::home_folder();
    if (!home) return std::nullopt;
    auto canonical = canonicalize(*home);
    if (!canonical) return std::nullopt;
    return *canonical;
}

// Ignores ASCII case and outer spaces: "Acme/Tool" matches " acme/tool ". An origin that could not
// be normalized matches nothing, and neither does an empty expectation, because a normalized name
// always holds a "/".
bool matches_expected(const std::optional<std::string>& normalized, std::string_view expected) {
    return normalized && ascii_lower(*normalized) == ascii_lower(trim(expected));
}

// Writes every key each time, with null for an absent value, so success and refusal have the same
// shape. refusal fills in "error" afterwards.
Json repo_result(bool ok, const std::optional<std::string>& origin, bool matches,
                 const std::optional<std::string>& branch, bool dirty,
                 const std::optional<fs::path>& root) {
    Json j = Json::object();
    j["ok"] = ok;
    j["originUrl"] = origin ? Json(*origin) : Json(nullptr);
    j["matchesExpected"] = matches;
    j["currentBranch"] = branch ? Json(*branch) : Json(nullptr);
    j["dirty"] = dirty;
    j["error"] = nullptr;
    j["root"] = root ? Json(path_text(*root)) : Json(nullptr);
    j["anyFolder"] = true;
    return j;
}

Json refusal(std::string message) {
    Json j = repo_result(false, std::nullopt, false, std::nullopt, false, std::nullopt);
    j["error"] = std::move(message);
    return j;
}

// The checkout root for a canonical `path`, or the refusal message.
Result<fs::path> find_checkout_root(const fs::path& path, const std::optional<fs::path>& home,
                                    std::string_view expected, std::string_view github_host) {
    switch (git_entry(path)) {
        case GitEntry::denied:
            return error("Halvorns is not allowed to read that folder");
        case GitEntry::present:
            return path;
        case GitEntry::absent:
            break;
    }
    // Up through the parents, nearest first, but never to the home folder or above it.
    for (fs::path current = path; current.has_relative_path();) {
        const fs::path parent = current.parent_path();
        // True once the parent is the home folder or contains it. With home /home/u and path
        // /home/u/src/app/lib, the loop tests /home/u/src/app and /home/u/src, then stops at
        // /home/u. Without a known home it climbs to the file system root.
        if (home && platform::canonical_path_within(*home, parent)) break;
        if (git_entry(parent) == GitEntry::present) return parent;
        current = parent;
    }

    std::vector<fs::path> candidates;
    std::error_code ec;
    fs::directory_iterator it(platform::plain_path(path), ec);
    if (ec) return error("that folder is not a git repository");
    std::size_t seen = 0;
    // A failed increment turns the iterator into the end iterator, so a read error ends the scan
    // with the candidates found so far.
    for (; it != fs::directory_iterator() && seen < kMaxListed; it.increment(ec), ++seen) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) continue;
        std::error_code dec;
        if (!it->is_directory(dec)) continue;
        if (git_entry(it->path()) != GitEntry::present) continue;
        // A linked sub-folder is judged where it really is.
        auto canonical = canonicalize(it->path());
        if (canonical) candidates.push_back(*canonical);
    }
    if (candidates.empty()) return error("that folder is not a git repository");
    // A single candidate is returned without looking at its origin; validate_repo compares that
    // afterwards.
    if (candidates.size() == 1) return candidates.front();

    std::vector<fs::path> matching;
    for (const fs::path& c : candidates) {
        auto origin = git_output(c, {"remote", "get-url", "origin"}, 5);
        if (!origin) continue;
        auto normalized = normalize_origin(*origin, github_host);
        if (!normalized) continue;
        // With nothing expected, any candidate whose origin is on the host counts, so the choice
        // succeeds only if exactly one has such an origin.
        if (trim(expected).empty() || matches_expected(normalized, expected)) matching.push_back(c);
    }
    if (matching.size() == 1) return matching.front();
    std::vector<std::string> names;
    for (const fs::path& c : candidates) names.push_back(path_text(c.filename()));
    // Directory order is unspecified; sorting keeps the message the same from call to call.
    std::sort(names.begin(), names.end());
    std::string message = "that folder holds several git checkouts: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) message += ", ";
        message += names[i];
    }
    return error(message);
}

}  // namespace

Workspace workspace_of(LocalAgentContext& area) {
    return Workspace{area.local.folders, platform::app_data_folder(area.shell.settings.identifier),
                     area.shell.settings.github_host};
}

bool is_folder_allowed(const fs::path& path, const std::vector<fs::path>& picked,
                       const std::optional<fs::path>& home) {
    using platform::canonical_path_within;
    for (const fs::path& p : picked) {
        if (canonical_path_within(path, p)) return true;
    }
    // The reverse test: is some picked folder inside `path`? This lets a checkout root be used
    // when the user picked only a sub-folder of it.
    const bool holds_picked = std::any_of(picked.begin(), picked.end(), [&](const fs::path& p) {
        return canonical_path_within(p, path);
    });
    if (!holds_picked || !home) return false;
    // The second test excludes the home folder itself. With home /home/u and /home/u/app/web
    // picked, /home/u/app passes if it holds ".git", while /home/u is refused.
    if (!canonical_path_within(path, *home) || canonical_path_within(*home, path)) return false;
    std::error_code ec;
    return fs::exists(fs::symlink_status(platform::plain_path(path / ".git"), ec));
}

std::optional<std::string> normalize_origin(std::string_view url, std::string_view host) {
    std::string_view text = trim(url);
    while (text.ends_with(".git")) text.remove_suffix(4);
    const std::string ssh = "git@" + std::string(host) + ":";
    std::string_view rest;
    if (text.starts_with(ssh)) {
        rest = text.substr(ssh.size());
    } else {
        const std::string web = std::string(host) + "/";
        const auto at = text.find(web);
        // An empty host would make `web` a bare "/", which matches the first slash of any URL.
        if (host.empty() || at == std::string_view::npos) return std::nullopt;
        rest = text.substr(at + web.size());
    }
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view owner = rest.substr(0, slash);
    std::string_view name = rest.substr(slash + 1);
    name = name.substr(0, name.find('/'));
    if (owner.empty() || name.empty()) return std::nullopt;
    return std::string(owner) + "/" + std::string(name);
}

std::string picked_folders_text(const std::vector<fs::path>& folders) {
    Json list = Json::array();
    for (const fs::path& f : folders) list.push_back(path_text(f));
    return dump_json_pretty(list);
}

// Returns a copy, so callers can go through it after the lock is released.
std::vector<fs::path> picked_folders(Workspace& ws) {
    std::lock_guard lock(ws.registry.picked_lock);
    ensure_loaded(ws);
    return ws.registry.picked_folders;
}

void add_picked_folder(Workspace& ws, const fs::path& canonical) {
    std::lock_guard lock(ws.registry.picked_lock);
    // Must precede the insert: otherwise the save below would replace the stored list with the new
    // folder alone.
    ensure_loaded(ws);
    auto& list = ws.registry.picked_folders;
    // Picking a folder again moves it to the front instead of listing it twice.
    std::erase_if(list,
                  [&](const fs::path& p) { return platform::same_canonical_path(p, canonical); });
    list.insert(list.begin(), canonical);
    // The newest is in front, so a 201st folder pushes out the one picked longest ago.
    if (list.size() > kMaxPicked) list.resize(kMaxPicked);
    if (!ws.app_data) return;
    // A failed save is only logged; the folder stays picked in memory while the registry lives.
    Status saved = save_picked(*ws.app_data, list);
    if (!saved)
        platform::shell_log("local-agent: could not keep the picked folders: " + saved.error());
}

Json pick_repo_dir(LocalAgentContext& area) {
    std::optional<std::string> chosen = area.shell.host.pick_folder("");
    if (!chosen) return nullptr;
    auto canonical = canonicalize(*chosen);
    // A system folder, or one that cannot be made canonical, is still returned to the caller but
    // not added to the list.
    if (canonical && !is_system_folder(*canonical)) {
        Workspace ws = workspace_of(area);
        add_picked_folder(ws, *canonical);
    }
    return *chosen;
}

Json validate_repo(Workspace& ws, const std::string& path, const std::string& expected_repo) {
    auto canonical_result = canonicalize(path);
    if (!canonical_result) return refusal("that folder does not exist");
    const fs::path canonical = *canonical_result;
    const std::string_view expected = trim(expected_repo);

    // With no repository expected, a folder that was itself picked is accepted even without git. A
    // folder merely inside a picked one falls through to the checkout search, where an empty
    // expectation never matches, so "ok" ends up false.
    if (expected.empty()) {
        if (is_system_folder(canonical)) return refusal("that folder is part of the system");
        const auto picked = picked_folders(ws);
        if (std::any_of(picked.begin(), picked.end(), [&](const fs::path& p) {
                return platform::same_canonical_path(p, canonical);
            })) {
            std::optional<std::string> origin, branch;
            bool dirty = false;
            const auto git = git_context(canonical);
            // Outside a work tree origin and branch stay null and dirty stays false, and the
            // folder is accepted all the same.
            if (git_output(git, {"rev-parse", "--is-inside-work-tree"}, 5) == "true") {
                origin = git_output(git, {"remote", "get-url", "origin"}, 5);
                branch = git_output(git, {"rev-parse", "--abbrev-ref", "HEAD"}, 5);
                auto status = git_output(git, git_status_query(), 10);
                dirty = status && !status->empty();
            }
            add_validated_folder(ws.registry, canonical);
            return repo_result(true, origin, false, branch, dirty, canonical);
        }
    }

    const auto picked = picked_folders(ws);
    const auto home = canonical_home();
    if (!is_folder_allowed(canonical, picked, home)) {
        return refusal("that folder was not picked on this computer");
    }
    auto root_result = find_checkout_root(canonical, home, expected, ws.github_host);
    if (!root_result) return refusal(root_result.error());
    const fs::path root = *root_result;
    // Tested again because the root may differ from the given path: the search can climb to a
    // parent or resolve a linked sub-folder to somewhere else.
    if (!is_folder_allowed(root, picked, home)) {
        return refusal("that folder was not picked on this computer");
    }
    const auto git = git_context(root);
    auto origin = git_output(git, {"remote", "get-url", "origin"}, 5);
    if (!origin) {
        // A context refused with a reason (a configuration git cannot read, a hooks folder that
        // cannot be kept empty) says so; one without a reason did not start git.
        if (!git && !git.error().empty()) return refusal(git.error());
        // Tells a git that does not run from a repository without an origin, as both leave
        // `origin` empty.
        if (!git_output(git, {"--version"}, 5)) {
            return refusal("git is not installed on this computer");
        }
        return refusal("the repository has no 'origin' remote");
    }
    const bool matches = matches_expected(normalize_origin(*origin, ws.github_host), expected);
    auto branch = git_output(git, {"rev-parse", "--abbrev-ref", "HEAD"}, 5);
    auto status = git_output(git, git_status_query(), 10);
    // An unknown status counts as dirty here, so a failed or timed-out query is not reported as a
    // clean checkout.
    const bool dirty = !status || !status->empty();
    // Only a match registers the root. A mismatch returns the origin and root found, with "ok"
    // false and "error" null.
    if (matches) add_validated_folder(ws.registry, root);
    return repo_result(matches, origin, matches, branch, dirty, root);
}

}  // namespace halvorns
