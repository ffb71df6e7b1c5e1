// Well-known folders of the current user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace halvorns::platform {

namespace fs = std::filesystem;

// Folder of the shell log ("<state home>/Halvorns/Logs"), nullopt when no location is known.
std::optional<fs::path> log_folder();

// The folder git reads its hooks from when the shell runs it ("<state home>/Halvorns/git-hooks"),
// which the shell keeps empty (private_folder.h); nullopt when no location is known.
std::optional<fs::path> git_hooks_folder();

// The user's application-data folder joined with `identifier`; nullopt when unknown.
std::optional<fs::path> app_data_folder(const std::string& identifier);

// The user's home folder; nullopt when unknown.
std::optional<fs::path> home_folder();

// The system's temporary folder.
fs::path temp_folder();

// The user's autostart folder, where "open at login" entries live; nullopt when unknown.
std::optional<fs::path> autostart_folder();

// This program's own executable file: after an update has replaced it while the program runs,
// the new file under the same name, which the next start runs.
std::optional<fs::path> current_executable();

}  // namespace halvorns::platform
