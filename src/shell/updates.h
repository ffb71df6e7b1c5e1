// Updates: background checks against the signed feed, the announcement to the page, and the
// install the page asks for (signature verified before the program file is replaced).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace halvorns {

struct ShellContext;
struct ServicesState;

// The throttle: yes (and records `now`) when no check started yet or the last one started at
// least 30 minutes before `now`.
bool may_check(ServicesState& services, std::chrono::steady_clock::time_point now);

// Starts the periodic task: check now (when the throttle allows), then every six hours.
void start_periodic_update_check(ShellContext& shell);

// The main window gained focus: a throttled check as a background task.
void update_focus_trigger(ShellContext& shell);

// Asks the feed; a newer version is kept as the pending update and announced. Errors are silent.
void check_for_update(ShellContext& shell);

// Evaluates the announcement script when an update is pending and the main window exists.
void announce_update(ShellContext& shell);

// The shell channel's "update" action: installs the offered update as a background task.
void start_install_update(ShellContext& shell);

// Installs the offered update over `program_file`: asks the feed, downloads the file (Accept:
// application/octet-stream), verifies its minisign signature with the update key, then swaps it
// in. The version installed, or why nothing was installed. A program file that belongs to a
// package of the system's package manager is left to it: the page gets the update error event
// with package_managed_update_text, and nothing is downloaded.
Result<std::string> install_update(ShellContext& shell, const std::filesystem::path& program_file);

// The announcement script for version `version`.
std::string update_announcement_script(std::string_view version);

// The page's error event for an install of `version` that cannot happen, with its sentence:
// window.dispatchEvent(new CustomEvent('halvorns:update-error',
//     { detail: { version: V, error: TEXT } }));
std::string update_error_script(std::string_view version, std::string_view text);

// Why a program of the package `package` does not update itself.
std::string package_managed_update_text(std::string_view package);

}  // namespace halvorns
