// How much a process group is doing: the processor time its processes have used and how long its
// threads were kept waiting by the machine. Tells a child that is slow because the machine is
// busy from one that sits idle waiting for something that never comes.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace halvorns::platform {

// One live thread of the group at the moment of the look.
struct ThreadUsage {
    // The thread's id and its start time in the system's own units: together they name it across
    // looks, even once the id has been given to a newer thread.
    long long id = 0;
    long long started = 0;
    // Processor time it has used.
    std::chrono::nanoseconds cpu{0};
    // Time it has spent ready to run but waiting for a processor, since it started.
    std::chrono::nanoseconds waited{0};
    // Kept waiting by the machine at this moment, in a way the system shows only as a state: on
    // the disk, or (where the system counts no waits) ready for a processor.
    bool held = false;
};

struct GroupUsage {
    // Processor time of the group's live processes, with that of the children they have reaped.
    std::chrono::nanoseconds cpu{0};
    // Time the threads of its live processes spent ready to run but waiting for a processor.
    std::chrono::nanoseconds waited{0};
    // A thread of the group is running, waiting for a processor, or waiting on the disk.
    bool busy = false;
    int processes = 0;
    // Every live thread, where the system tells them apart (empty where it cannot tell waits).
    std::vector<ThreadUsage> threads;
};

// What a look at the system's processes learnt for the next look at the same group: the processes
// found outside it, which the next look passes over without reading them again. Where the system
// lists processes in one call, it stays empty.
struct UsageMemo {
    // A process id with the system's number for that process's entry, which a process that takes
    // the id later does not share.
    std::set<std::pair<long long, unsigned long long>> outside;
};

// The usage of the process group `group`; nullopt when the system cannot tell. Looking again and
// again, pass the same memo to keep each look cheap.
std::optional<GroupUsage> process_group_usage(int group, UsageMemo* memo = nullptr);

}  // namespace halvorns::platform
