// The start of a child under the run guard (see run_guard.cpp). Only the files of this folder
// include it.
#pragma once

#include <sys/types.h>

#include "common/result.h"
#include "platform/posix/launch.h"

namespace halvorns::platform::posix {

struct Guarded {
    pid_t guard = -1;  // the process this one waits for; its exit code is the program's
    Fd lifeline;       // the write end the guard watches; closing it ends the tree
};

// Forks the guard, which starts the program of `plan` with the child's ends of `pipes` as its
// standard streams. Answers once the program has been executed, or with the reason it could not
// be: a failed exec is an error here, never an exit code.
Result<Guarded> start_guarded(const LaunchPlan& plan, StdPipes& pipes);

}  // namespace halvorns::platform::posix
