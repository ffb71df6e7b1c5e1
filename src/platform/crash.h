// Fatal signals (crashes) on any thread.
#pragma once

namespace halvorns::platform {

// Calls `report` with a short description ("signal 11 (SIGSEGV)") when the process receives a
// fatal signal, then restores the previous disposition and lets the signal take its course.
// Calling it again only replaces the report (nullptr: report nothing more).
// The report may only do what is safe while the process is failing: format text and write it.
void on_fatal_signals(void (*report)(const char* description));

}  // namespace halvorns::platform
