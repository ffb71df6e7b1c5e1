/*
 * Finds programs on PATH and installs npm packages into a cache folder whose name is derived from
 * the set of packages. A lookup that finds the marker file returns at once; otherwise npm is
 * located, the registry is probed, and the install runs in a partial folder that is renamed into
 * place. The marker is written after npm succeeds and before the rename, so its presence means a
 * completed install. Each failure comes back as a text in place of the folder.
 */
#include "local_agent/npm_programs.h"

#include <algorithm>
#include <cstdio>

#include "common/digest.h"
#include "common/text.h"
#include "platform/bounded_run.h"
#include "platform/env.h"

namespace halvorns::testing {

namespace {

std::optional<platform::BoundedOutput> run_npm(const std::string& npm,
                                               std::vector<std::string> args, int limit_seconds) {
    platform::BoundedRequest request;
    request.program = npm;
    request.arguments = std::move(args);
    request.limit_seconds = limit_seconds;
    return platform::run_bounded(request);
}

// No result at all is reported as a timeout. Otherwise the end of the error output is kept, at
// most 2000 bytes of it.
std::string failure(const std::optional<platform::BoundedOutput>& run) {
    if (!run) return "timed out";
    std::string text = utf8_lossy(run->err);
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

std::optional<std::string> find_on_path(const std::string& name) {
    auto path = platform::env_get("PATH");
    if (!path) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = path->find(':', start);
        // On the last entry `at` is npos, so substr runs to the end. "/a::/b" yields "/a", "" and
        // "/b", and the empty one is skipped.
        const std::string dir = path->substr(start, at == std::string::npos ? at : at - start);
        if (!dir.empty() && fs::exists(fs::path(dir) / name))
            return (fs::path(dir) / name).string();
        if (at == std::string::npos) return std::nullopt;
        start = at + 1;
    }
}

NpmPrograms npm_programs(const std::vector<std::string>& packages) {
    std::vector<std::string> sorted = packages;
    std::sort(sorted.begin(), sorted.end());
    std::string key;
    // Sorting makes the order of the list irrelevant: b@1, a@2 and a@2, b@1 both give
    // "a@2\nb@1\n". The newline keeps neighbouring names from running together.
    for (const std::string& p : sorted) key += p + "\n";
    const fs::path cache = fs::path(HALVORNS_NPM_CACHE_DIR);
    const fs::path folder = cache / sha256_hex(key).substr(0, 16);
    const fs::path done = folder / "installed";
    if (fs::exists(done)) return {folder / "node_modules/.bin", {}};

    const auto npm = find_on_path("npm");
    if (!npm) return {std::nullopt, "npm is not installed"};
    // A cheap query with a short limit, so an unreachable registry is told apart from a failed
    // install before the long one starts.
    auto ping = run_npm(*npm, {"view", packages.front(), "version"}, 60);
    if (!ping || ping->exit_code != 0) return {std::nullopt, "the npm registry cannot be reached"};

    // Installed beside the cache folder and moved into place whole, so an interrupted install
    // is never taken for a finished one.
    std::error_code ec;
    fs::create_directories(cache, ec);
    const fs::path partial =
        cache / (folder.filename().string() + ".partial-" + hex_lower(random_bytes(4)));
    fs::create_directories(partial, ec);
    std::vector<std::string> install = {"install",           "--prefix",        partial.string(),
                                        "--no-audit",        "--no-fund",       "--no-save",
                                        "--no-package-lock", "--loglevel=error"};
    for (const std::string& p : packages) install.push_back(p);
    auto installed = run_npm(*npm, install, 900);
    if (!installed || installed->exit_code != 0) {
        fs::remove_all(partial, ec);
        return {std::nullopt, "npm install did not complete: " + failure(installed)};
    }
    std::FILE* f = std::fopen((partial / "installed").c_str(), "w");
    if (f) std::fclose(f);
    fs::remove_all(folder, ec);
    fs::rename(partial, folder, ec);
    // rename resets `ec`, so this tests the move alone and not the clean-up before it.
    if (ec) {
        fs::remove_all(partial, ec);
        return {std::nullopt, "the npm install could not be moved into the cache"};
    }
    return {folder / "node_modules/.bin", {}};
}

}  // namespace halvorns::testing
