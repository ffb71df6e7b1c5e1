// The children of this process as the kernel lists them under /proc, for the run guard. Only
// the files of this folder include it.
#pragma once

namespace halvorns::platform::posix {

// Sends SIGKILL to every child of this single-threaded process. Async-signal-safe: it only
// opens, reads and closes files under /proc and parses numbers by hand.
void kill_children();

}  // namespace halvorns::platform::posix
