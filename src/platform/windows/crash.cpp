// Crashes on Windows: structured exceptions nobody handled reach the process's unhandled-exception
// filter; abort (std::terminate included) raises SIGABRT in the C runtime, which never reaches
// that filter.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "platform/crash.h"

namespace halvorns::platform {
namespace {

// Turns a fatal exception or an abort into one short text for a registered callback, then lets the
// crash take its earlier course. on_fatal_signals stores the callback and hooks both routes; each
// hook builds its text, passes it through report_once and hands on to whatever was installed
// before. The atomics are shared by both routes, so one crash that sets off the other is reported
// once.
std::atomic<void (*)(const char*)> reporter{nullptr};
std::atomic<bool> reporting{false};
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
void (*previous_abort)(int) = SIG_DFL;

const char* name_of(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return "EXCEPTION_ACCESS_VIOLATION";
        case EXCEPTION_STACK_OVERFLOW:
            return "EXCEPTION_STACK_OVERFLOW";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "EXCEPTION_ILLEGAL_INSTRUCTION";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case EXCEPTION_IN_PAGE_ERROR:
            return "EXCEPTION_IN_PAGE_ERROR";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
            return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        case EXCEPTION_PRIV_INSTRUCTION:
            return "EXCEPTION_PRIV_INSTRUCTION";
    }
    return "exception";
}

// Report once: a fault inside the report itself goes straight on to the previous handling.
void report_once(const char* text) {
    // Never cleared: a second thread that crashes meanwhile skips the report too, without waiting
    // for the first.
    if (reporting.exchange(true)) return;
    if (auto report = reporter.load()) report(text);
}

LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
    // With no record the code is 0, giving "exception 0x00000000 (exception)".
    const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    char text[80];
    std::snprintf(text, sizeof text, "exception 0x%08lX (%s)", static_cast<unsigned long>(code),
                  name_of(code));
    report_once(text);
    if (previous_filter) return previous_filter(info);
    return EXCEPTION_CONTINUE_SEARCH;
}

static_assert(SIGABRT == 22, "the report names the C runtime's number for SIGABRT");

void on_abort(int sig) {
    report_once("signal 22 (SIGABRT)");
    // The earlier handler goes back before the raise, so the second SIGABRT reaches it.
    std::signal(sig, previous_abort == SIG_ERR ? SIG_DFL : previous_abort);
    std::raise(sig);
}

}  // namespace

void on_fatal_signals(void (*report)(const char* description)) {
    // Stored before the hooks, so a crash right after installing finds it; later calls change only
    // this.
    reporter = report;
    static std::atomic<bool> installed{false};
    // Hooking twice would make on_exception its own previous_filter, calling itself without end.
    if (installed.exchange(true)) return;
    previous_filter = ::SetUnhandledExceptionFilter(on_exception);
    previous_abort = std::signal(SIGABRT, on_abort);
}

}  // namespace halvorns::platform
