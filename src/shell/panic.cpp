#include "shell/panic.h"

namespace halvorns {

namespace {
std::string describe(std::string_view location, const std::string* message) {
    return std::string(location.empty() ? "<unknown location>" : location) + ": " +
           (message ? *message : std::string("<non-string panic payload>"));
}
}  // namespace

std::string panic_log_line(std::string_view location, const std::string* message) {
    return "PANIC v0.9.13 at " + describe(location, message);
}

std::string panic_stderr_line(std::string_view location, const std::string* message) {
    return "[halvorns] PANIC at " + describe(location, message) + "\n";
}

void install_panic_report() {}

}  // namespace halvorns
