// The panic report: a fatal internal fault on any thread is written to the shell log and to
// standard error, then the previous handler runs so the process ends as it would have.
#pragma once

#include <string>
#include <string_view>

namespace halvorns {

// Installs the report for uncaught exceptions, std::terminate and fatal signals.
void install_panic_report();

// The two texts of one report, for a fault at `location` (empty: unknown) with `message`
// (nullopt: the payload was not text).
std::string panic_log_line(std::string_view location, const std::string* message);
std::string panic_stderr_line(std::string_view location, const std::string* message);

}  // namespace halvorns
