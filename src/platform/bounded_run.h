// Running an outside program to completion within a time limit, capturing everything it prints.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/env_changes.h"

namespace halvorns::platform {

struct BoundedRequest {
    std::string program;  // a path, or a bare name looked up in the shell's PATH
    std::vector<std::string> arguments;
    std::optional<std::string> working_folder;
    EnvChanges environment;  // on top of this process's environment
    int limit_seconds = 10;
    // Count against the limit only the child's own time: a busy machine makes a program that
    // needs seconds of processor time to start late without making it hang, and the limit is
    // there for one that hangs. Past the limit the child runs on for as long as its threads (and
    // its helper processes, those that ended included) were kept waiting for a processor or the
    // disk; it is still killed once one of its threads has used the limit in processor time, or
    // at kPatienceFactor times the limit.
    bool patient_while_busy = false;
};

inline constexpr int kPatienceFactor = 12;

struct BoundedOutput {
    std::string out;  // raw bytes
    std::string err;  // raw bytes
    int exit_code = 0;
};

// Starts the program with standard input from the null device and both output pipes drained
// from the start; returns as soon as the child exits and both pipes have closed. Nothing when
// the program could not be started, its exit state could not be read, or it ran past the limit
// (it is then killed).
std::optional<BoundedOutput> run_bounded(const BoundedRequest& request);

}  // namespace halvorns::platform
