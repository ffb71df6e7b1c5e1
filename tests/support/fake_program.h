// The fake program of the tests (tests/fixtures/fake_program), installed under the name of the
// program it plays with its answers or script beside it.
#pragma once

#include <filesystem>
#include <string>

#include "common/json.h"

namespace halvorns::testing {

namespace fs = std::filesystem;

// The fake program as built, beside the test program.
fs::path fake_program_file();

// Copies the fake program into `folder` as the program `name` ("name.exe" on Windows); its path.
// A copy, not a link: the program finds its part beside the path it was started as.
fs::path install_fake_program(const fs::path& folder, const std::string& name);

// The path an installed copy finds its part under: `program` without ".exe", plus `suffix`
// (".answers" or ".script.json").
fs::path fake_program_part(const fs::path& program, const std::string& suffix);

// Gives an installed copy the script `steps` to play.
void write_fake_script(const fs::path& program, const Json& steps);

}  // namespace halvorns::testing
