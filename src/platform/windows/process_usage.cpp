// The usage of a child's process tree on Windows: the child (by process id) and every process
// started below it. The job each child of ours runs in keeps the processor time of every process
// that was ever in it, those that already ended included; it is read through the handle the
// launcher holds, since the job has no name anyone could open it by. The live processes are also
// found by their parent ids in one snapshot of the system's processes, which answers for a tree
// known only by its process id and where the system keeps no job accounting. Each process counts
// only when it started after its parent: a parent id may name a newer process that took an ended
// parent's number. Windows shows no ready-but-waiting time of
// a thread through its documented calls, so `waited` stays zero and `busy` false, and a child
// counts as at work by the processor time it gains between two looks.
#include <windows.h>
// (needs windows.h first)
#include <tlhelp32.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/process_usage.h"
#include "platform/windows/win.h"

namespace halvorns::platform {
namespace {

struct Times {
    ULONGLONG created = 0;
    std::chrono::nanoseconds cpu{0};
};

ULONGLONG ticks(const FILETIME& t) {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Start time and processor time of a live process; nullopt when it has ended.
std::optional<Times> times_of(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!::GetProcessTimes(process, &created, &ended, &kernel, &user)) return std::nullopt;
    DWORD code = 0;
    if (::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) return std::nullopt;
    // FILETIME counts 100-nanosecond intervals.
    return Times{ticks(created), std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100)};
}

// The same for a process known by its id; nullopt when it cannot be opened (ended, or not ours
// to look at).
std::optional<Times> times_of(DWORD pid) {
    win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return std::nullopt;
    return times_of(process.get());
}

}  // namespace

std::optional<GroupUsage> win::tree_usage(HANDLE process, DWORD root, HANDLE job) {
    auto root_times = times_of(process);
    if (!root_times) return std::nullopt;

    win::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return std::nullopt;
    std::multimap<DWORD, DWORD> children;  // parent id -> child id
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID != entry.th32ParentProcessID)
            children.emplace(entry.th32ParentProcessID, entry.th32ProcessID);
    }

    GroupUsage usage;
    usage.cpu = root_times->cpu;
    usage.processes = 1;
    std::vector<std::pair<DWORD, ULONGLONG>> pending = {{root, root_times->created}};
    // Every process is visited once: a child started after its parent, the tree has no cycles.
    while (!pending.empty()) {
        const auto [parent, parent_created] = pending.back();
        pending.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            auto times = times_of(it->second);
            if (!times || times->created < parent_created) continue;
            usage.cpu += times->cpu;
            ++usage.processes;
            pending.emplace_back(it->second, times->created);
        }
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (job && ::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info,
                                           sizeof info, nullptr)) {
        // Counted in 100-nanosecond intervals, the live processes' time with that of the ended.
        const auto total = std::chrono::nanoseconds(
            (info.TotalUserTime.QuadPart + info.TotalKernelTime.QuadPart) * 100);
        usage.cpu = std::max(usage.cpu, total);
        usage.processes = std::max(usage.processes, static_cast<int>(info.ActiveProcesses));
    }
    return usage;
}

std::optional<GroupUsage> process_group_usage(int group) {
    if (group <= 0) return std::nullopt;
    win::Handle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(group)));
    if (!process.valid()) return std::nullopt;
    return win::tree_usage(process.get(), static_cast<DWORD>(group), nullptr);
}

}  // namespace halvorns::platform
