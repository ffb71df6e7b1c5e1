/*
 * Reports fatal faults to the shell log and standard error before the process ends. Uncaught
 * exceptions, fatal signals and direct panic calls all meet in report_panic, which writes both
 * texts. The terminate and panic paths then remove the signal hook, so that their own abort is not
 * reported a second time.
 */
#include "shell/panic.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/crash.h"
#include "platform/log.h"

namespace halvorns {
namespace {

std::string describe(std::string_view location, const std::string* message) {
    // A null message means no text was carried; an empty one is printed as it is.
    return std::string(location.empty() ? "<unknown location>" : location) + ": " +
           (message ? *message : std::string("<non-string panic payload>"));
}

std::terminate_handler previous_terminate = nullptr;

// The text an uncaught exception carries, if any.
bool exception_text(std::exception_ptr e, std::string& text) {
    if (!e) return false;
    try {
        // Rethrowing is how the stored exception's type is found; text comes from std::exception,
        // std::string and C strings, and other types give none.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        text = ex.what();
        return true;
    } catch (const std::string& s) {
        text = s;
        return true;
    } catch (const char* s) {
        text = s ? s : "";
        return s != nullptr;
    } catch (...) {
    }
    return false;
}

[[noreturn]] void on_terminate() {
    std::string text;
    // Terminate can also be called with no exception active; the pointer is then null and the
    // report says there was no text.
    const bool has_text = exception_text(std::current_exception(), text);
    report_panic("", has_text ? &text : nullptr);
    platform::on_fatal_signals(nullptr);  // the abort that follows is already reported
    if (previous_terminate) previous_terminate();
    // Reached when there is no previous handler or it returns, as this function must not.
    std::abort();
}

void on_fatal_signal(const char* description) {
    const std::string text = description;
    report_panic("", &text);
}

}  // namespace

std::string panic_log_line(std::string_view location, const std::string* message) {
    return "PANIC v0.9.13 at " + describe(location, message);
}

std::string panic_stderr_line(std::string_view location, const std::string* message) {
    return "[halvorns] PANIC at " + describe(location, message) + "\n";
}

void report_panic(std::string_view location, const std::string* message) {
    platform::shell_log(panic_log_line(location, message));
    const std::string line = panic_stderr_line(location, message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void panic(const std::string& message, const char* file, int line) {
    const std::string location = std::string(file) + ":" + std::to_string(line);
    report_panic(location, &message);
    platform::on_fatal_signals(nullptr);
    std::abort();
}

void install_panic_report() {
    // A second call would save on_terminate as its own predecessor, and it would then call itself
    // without end.
    previous_terminate = std::set_terminate(on_terminate);
    platform::on_fatal_signals(on_fatal_signal);
}

}  // namespace halvorns
