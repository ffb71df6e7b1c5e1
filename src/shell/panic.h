// The panic report: a fatal internal fault on any thread is written to the shell log and to
// standard error, then the previous handler runs so the process ends as it would have.
#pragma once

#include <string>
#include <string_view>

namespace halvorns {

// Installs the report for uncaught exceptions (std::terminate) and fatal signals. Call once,
// first thing at start-up.
void install_panic_report();

// The two texts of one report, for a fault at `location` (empty: unknown) with `message`
// (null: the fault carried no text).
std::string panic_log_line(std::string_view location, const std::string* message);
std::string panic_stderr_line(std::string_view location, const std::string* message);

// Writes both texts of the report (log line, then standard error).
void report_panic(std::string_view location, const std::string* message);

// An internal defect that ordinary input cannot reach: report it and end the process.
// (__builtin_FILE/__builtin_LINE: every compiler we build with has them; not every standard
// library we build against has std::source_location.)
[[noreturn]] void panic(const std::string& message, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE());

}  // namespace halvorns
