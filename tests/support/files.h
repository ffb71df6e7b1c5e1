// Whole files for the tests: a file's bytes as a string, and a string written as a file's bytes.
// No text-mode translation on either system.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halvorns::testing {

namespace fs = std::filesystem;

// The file's bytes; empty when it cannot be read.
std::string read_text(const fs::path& path);

// Replaces the file's bytes with `text` (its folder must exist).
void write_text(const fs::path& path, const std::string& text);

// Writes `text` as the file's bytes after making the folders it lies in.
void make_file(const fs::path& path, const std::string& text);

// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace halvorns::testing
