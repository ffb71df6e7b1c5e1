// The usage of a child's process tree on Windows: the child `group` names (by process id) and
// every process started below it. The job each child of ours runs in keeps the processor time of
// every process that was ever in it, those that already ended included; the live processes are
// also found by their parent ids in one snapshot of the system's processes, which answers for a
// tree whose job cannot be read (one not started by this process) and where the system keeps no
// job accounting. Each process counts only when it started after its parent: a parent id may name
// a newer process that took an ended parent's number. Windows shows no ready-but-waiting time of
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

// Start time and processor time of a live process; nullopt when it cannot be opened (ended, or
// not ours to look at).
std::optional<Times> times_of(DWORD pid) {
    win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return std::nullopt;
    FILETIME created, ended, kernel, user;
    if (!::GetProcessTimes(process.get(), &created, &ended, &kernel, &user)) return std::nullopt;
    DWORD code = 0;
    if (::GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) return std::nullopt;
    // FILETIME counts 100-nanosecond intervals.
    return Times{ticks(created), std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100)};
}

// The accounting of the job that holds the tree of our child `pid`; nullopt when there is none.
std::optional<JOBOBJECT_BASIC_ACCOUNTING_INFORMATION> job_accounting(DWORD pid) {
    win::Handle job(::OpenJobObjectW(JOB_OBJECT_QUERY, FALSE, win::child_job_name(pid).c_str()));
    if (!job.valid()) return std::nullopt;
    // The name may have been taken by another program before ours (the child then runs in a job
    // without a name): count the job only when the child is in it.
    win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    BOOL inside = FALSE;
    if (!process.valid() || !::IsProcessInJob(process.get(), job.get(), &inside) || !inside)
        return std::nullopt;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!::QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &info,
                                     sizeof info, nullptr))
        return std::nullopt;
    return info;
}

}  // namespace

std::optional<GroupUsage> process_group_usage(int group) {
    if (group <= 0) return std::nullopt;
    const DWORD root = static_cast<DWORD>(group);
    auto root_times = times_of(root);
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
    if (auto job = job_accounting(root)) {
        // Counted in 100-nanosecond intervals, the live processes' time with that of the ended.
        const auto total = std::chrono::nanoseconds(
            (job->TotalUserTime.QuadPart + job->TotalKernelTime.QuadPart) * 100);
        usage.cpu = std::max(usage.cpu, total);
        usage.processes = std::max(usage.processes, static_cast<int>(job->ActiveProcesses));
    }
    return usage;
}

}  // namespace halvorns::platform
