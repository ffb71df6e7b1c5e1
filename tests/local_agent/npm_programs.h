// Real harness programs from the npm registry for tests, installed once into a cache folder kept
// between test runs (one folder per set of pinned packages), so only the first test pays for the
// download.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvorns::testing {

namespace fs = std::filesystem;

struct NpmPrograms {
    // The install's node_modules/.bin, when the programs are there.
    std::optional<fs::path> bin;
    // Why not, when they are not: npm missing, the registry unreachable, the install failed.
    std::string missing;
};

// The folder on PATH that holds `name`, as a file path.
std::optional<std::string> find_on_path(const std::string& name);

// Installs the pinned `packages` (name@version each) into the cache folder unless an earlier
// call did. Install scripts run: some programs put their native binary in place in one.
NpmPrograms npm_programs(const std::vector<std::string>& packages);

}  // namespace halvorns::testing
