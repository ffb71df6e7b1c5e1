// How much a process group is doing: the processor time its processes have used and whether any
// of them is running or waiting for a processor right now. Tells a child that is slow because the
// machine is busy from one that sits idle waiting for something that never comes.
#pragma once

#include <chrono>
#include <optional>

namespace halvorns::platform {

struct GroupUsage {
    // Processor time of the group's live processes, with that of the children they have reaped.
    std::chrono::nanoseconds cpu{0};
    // Time the threads of its live processes spent ready to run but waiting for a processor.
    std::chrono::nanoseconds waited{0};
    // A thread of the group is running, waiting for a processor, or waiting on the disk.
    bool busy = false;
    int processes = 0;
};

// The usage of the process group `group`; nullopt when the system cannot tell.
std::optional<GroupUsage> process_group_usage(int group);

}  // namespace halvorns::platform
