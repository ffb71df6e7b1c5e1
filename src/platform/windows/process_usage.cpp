// The usage of a child's process tree on Windows: the child (by process id) and every process
// started below it. The job each child of ours runs in keeps the processor time of every process
// that was ever in it, those that already ended included; it is read through the handle the
// launcher holds, since the job has no name anyone could open it by. The live processes are also
// found by their parent ids in one snapshot of the system's processes, which answers for a tree
// known only by its process id and where the system keeps no job accounting. Each process counts
// only when it started after its parent: a parent id may name a newer process that took an ended
// parent's number. Windows keeps no ready-but-waiting time of a thread, so `waited` stays zero;
// what it shows is each thread's state at the moment of the look, from the system's process list
// (NtQuerySystemInformation), and a thread ready for a processor, or waiting for a page to come
// from the disk, is marked as held by the machine.
#include <windows.h>
// (needs windows.h first)
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/process_usage.h"
#include "platform/windows/win.h"

namespace halvorns::platform {
namespace {

struct Times {
    ULONGLONG created = 0;
    std::chrono::nanoseconds cpu{0};
    bool ended = false;
};

ULONGLONG ticks(const FILETIME& t) {
    return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Start time and processor time of a process, and whether it has ended; nullopt when they
// cannot be read.
std::optional<Times> times_of(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!::GetProcessTimes(process, &created, &ended, &kernel, &user)) return std::nullopt;
    DWORD code = 0;
    const bool done = ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    // FILETIME counts 100-nanosecond intervals.
    return Times{ticks(created), std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100),
                 done};
}

// The same for a live process known by its id; nullopt when it cannot be opened (ended, or not
// ours to look at).
std::optional<Times> times_of(DWORD pid) {
    win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) return std::nullopt;
    auto times = times_of(process.get());
    if (!times || times->ended) return std::nullopt;
    return times;
}

// The thread states and wait reasons of the system's own numbering.
constexpr ULONG kReady = 1;
constexpr ULONG kStandby = 3;
constexpr ULONG kWaiting = 5;
constexpr ULONG kPageIn = 2;
constexpr ULONG kWrPageIn = 9;
constexpr SYSTEM_INFORMATION_CLASS kProcessList = static_cast<SYSTEM_INFORMATION_CLASS>(5);

using QuerySystem = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);

// Each thread of the processes `tree`, from one copy of the system's process list; nothing when the
// list cannot be had. The list holds, for each process, its record and then one record per thread.
std::vector<ThreadUsage> thread_states(const std::set<DWORD>& tree) {
    // The records of the 64-bit system: the threads follow their process at this offset.
    static_assert(sizeof(SYSTEM_PROCESS_INFORMATION) == 256);
    static_assert(sizeof(SYSTEM_THREAD_INFORMATION) == 80);
    const auto query = reinterpret_cast<QuerySystem>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return {};
    std::vector<ULONGLONG> buffer(64 * 1024);  // 8-byte aligned, grown to what the system asks for
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG needed = 0;
        const ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG));
        const NTSTATUS status = query(kProcessList, buffer.data(), size, &needed);
        if (status >= 0) break;
        if (needed <= size || attempt == 3) return {};
        buffer.resize(needed / sizeof(ULONGLONG) + 8 * 1024);
    }
    std::vector<ThreadUsage> threads;
    const auto* base = reinterpret_cast<const unsigned char*>(buffer.data());
    const std::size_t bytes = buffer.size() * sizeof(ULONGLONG);
    for (std::size_t at = 0; at + sizeof(SYSTEM_PROCESS_INFORMATION) <= bytes;) {
        const auto* process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(base + at);
        const auto pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(process->UniqueProcessId));
        const std::size_t end = at + sizeof(SYSTEM_PROCESS_INFORMATION) +
                                process->NumberOfThreads * sizeof(SYSTEM_THREAD_INFORMATION);
        if (tree.count(pid) && end <= bytes) {
            const auto* thread = reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(process + 1);
            for (ULONG i = 0; i < process->NumberOfThreads; ++i, ++thread) {
                ThreadUsage usage;
                usage.id = static_cast<long long>(
                    reinterpret_cast<ULONG_PTR>(thread->ClientId.UniqueThread));
                // Its three leading times are the kernel and user time it used, in
                // 100-nanosecond intervals, and its creation time.
                usage.cpu = std::chrono::nanoseconds(
                    (thread->Reserved1[0].QuadPart + thread->Reserved1[1].QuadPart) * 100);
                usage.started = thread->Reserved1[2].QuadPart;
                usage.held = thread->ThreadState == kReady || thread->ThreadState == kStandby ||
                             (thread->ThreadState == kWaiting &&
                              (thread->WaitReason == kPageIn || thread->WaitReason == kWrPageIn));
                threads.push_back(usage);
            }
        }
        if (process->NextEntryOffset == 0) break;
        at += process->NextEntryOffset;
    }
    return threads;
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

    // A root that has ended leaves what it started (which may still hold its output open): the
    // tree is then those processes, as a process group outlives its leader.
    GroupUsage usage;
    usage.cpu = root_times->cpu;
    usage.processes = root_times->ended ? 0 : 1;
    std::set<DWORD> tree;
    if (!root_times->ended) tree.insert(root);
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
            tree.insert(it->second);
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
    usage.threads = thread_states(tree);
    for (const ThreadUsage& thread : usage.threads) usage.busy = usage.busy || thread.held;
    return usage;
}

std::optional<GroupUsage> process_group_usage(int group, UsageMemo*) {
    if (group <= 0) return std::nullopt;
    win::Handle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(group)));
    if (!process.valid()) return std::nullopt;
    return win::tree_usage(process.get(), static_cast<DWORD>(group), nullptr);
}

}  // namespace halvorns::platform
