#include "platform/process_usage.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/decimal.h"

namespace halvorns::platform {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The contents of a small file under /proc; empty when it is gone (the process ended).
std::string read_small(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[1024];
    std::string text;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// A count of /proc's, none of them negative; 0 for a field that holds none.
long long number(std::string_view text) {
    return static_cast<long long>(parse_decimal<unsigned long long>(text).value_or(0));
}

// The fields of a stat line after the command name, which may hold spaces and parentheses (hence
// the last ")"): state, parent, group, ... Empty when the line is not one.
std::vector<std::string_view> stat_fields(std::string_view stat, std::size_t wanted) {
    std::vector<std::string_view> fields;
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return fields;
    std::string_view rest = stat.substr(close + 1);
    while (fields.size() < wanted) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return fields;
}

// A thread's stat line gives its state and its start time (in clock ticks since boot); its
// schedstat holds the nanoseconds it ran and the nanoseconds it waited, ready, for a processor.
void threads(const std::string& pid, GroupUsage& usage) {
    const std::string folder = "/proc/" + pid + "/task";
    std::unique_ptr<DIR, DirCloser> tasks(::opendir(folder.c_str()));
    if (!tasks) return;
    while (const dirent* entry = ::readdir(tasks.get())) {
        const std::string_view tid = entry->d_name;
        if (tid.empty() || tid.find_first_not_of("0123456789") != std::string_view::npos) continue;
        const std::string base = folder + "/" + std::string(tid);
        const std::string stat = read_small(base + "/stat");
        const auto fields = stat_fields(stat, 20);
        if (fields.size() < 20) continue;
        const std::string sched = read_small(base + "/schedstat");
        const std::size_t space = sched.find(' ');
        if (space == std::string::npos) continue;
        ThreadUsage thread;
        thread.id = number(tid);
        thread.started = number(fields[19]);
        // Uninterruptible sleep: waiting on the disk, mostly.
        thread.held = fields[0] == "D";
        if (fields[0] == "R" || thread.held) usage.busy = true;
        thread.cpu = std::chrono::nanoseconds(number(std::string_view(sched).substr(0, space)));
        usage.cpu += thread.cpu;
        const std::string_view rest = std::string_view(sched).substr(space + 1);
        thread.waited = std::chrono::nanoseconds(number(rest.substr(0, rest.find(' '))));
        usage.waited += thread.waited;
        usage.threads.push_back(thread);
    }
}

}  // namespace

// Linux: every /proc/<pid>/stat line names its process group and gives the reaped children's user
// and system times in clock ticks. The threads of each process are under /proc/<pid>/task. The
// inode number of a /proc/<pid> entry is made afresh for each process, so with the id it tells a
// process known to be outside the group from a newer one that took its id.
std::optional<GroupUsage> process_group_usage(int group, UsageMemo* memo) {
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc) return std::nullopt;
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0) return std::nullopt;
    GroupUsage usage;
    long long ticks = 0;
    std::set<std::pair<long long, unsigned long long>> outside;
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) {
            continue;
        }
        const std::pair known{number(name), static_cast<unsigned long long>(entry->d_ino)};
        if (memo && memo->outside.count(known)) {
            outside.insert(known);
            continue;
        }
        const std::string stat = read_small("/proc/" + std::string(name) + "/stat");
        const auto fields = stat_fields(stat, 15);
        if (fields.size() < 15) continue;
        if (number(fields[2]) != group) {
            outside.insert(known);
            continue;
        }
        ++usage.processes;
        // The children it has reaped; its own threads are counted below, more finely.
        ticks += number(fields[13]) + number(fields[14]);
        threads(std::string(name), usage);
    }
    usage.cpu += std::chrono::nanoseconds(ticks * (1'000'000'000 / ticks_per_second));
    if (memo) memo->outside = std::move(outside);
    return usage;
}

}  // namespace halvorns::platform
