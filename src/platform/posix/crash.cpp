/*
 * Catches five fatal signals, hands a short text such as "signal 11 (SIGSEGV)" to a callback, then
 * passes the signal on to the action that was there before. The callback is stored before the
 * handlers go in, so the first signal caught already finds it. The actions saved while installing
 * are what the handler puts back.
 */
#include <signal.h>
#include <string.h>

#include <atomic>
#include <cstdio>

#include "platform/crash.h"

namespace halvorns::platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
std::atomic<void (*)(const char*)> reporter{nullptr};
std::atomic<bool> reporting{false};
struct sigaction previous[32];

const char* name_of(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
    }
    return "signal";
}

void handler(int sig, siginfo_t*, void*) {
    // Report once: a fault inside the report itself, or std::abort after a terminate report,
    // goes straight to the previous handler.
    if (!reporting.exchange(true)) {
        if (auto report = reporter.load()) {
            char text[64];
            std::snprintf(text, sizeof text, "signal %d (%s)", sig, name_of(sig));
            report(text);
        }
    }
    // The signal is blocked until this handler returns, so the raised one waits and then meets the
    // restored action.
    sigaction(sig, &previous[sig], nullptr);
    raise(sig);
}

}  // namespace

void on_fatal_signals(void (*report)(const char* description)) {
    reporter = report;
    static std::atomic<bool> installed{false};
    // A later call only swaps the callback: installing twice would save this handler as its own
    // predecessor.
    if (installed.exchange(true)) return;
    for (int sig : kSignals) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, &previous[sig]);
    }
}

}  // namespace halvorns::platform
