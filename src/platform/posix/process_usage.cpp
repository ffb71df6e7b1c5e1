#include "platform/process_usage.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

long long number(std::string_view text) {
    long long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// A thread's state is the first field after the command name of its stat line; its schedstat
// holds the nanoseconds it ran and the nanoseconds it waited, ready, for a processor.
void threads(const std::string& pid, GroupUsage& usage) {
    const std::string folder = "/proc/" + pid + "/task";
    std::unique_ptr<DIR, DirCloser> tasks(::opendir(folder.c_str()));
    if (!tasks) return;
    while (const dirent* entry = ::readdir(tasks.get())) {
        const std::string_view tid = entry->d_name;
        if (tid.empty() || tid.find_first_not_of("0123456789") != std::string_view::npos) continue;
        const std::string base = folder + "/" + std::string(tid);
        const std::string stat = read_small(base + "/stat");
        const std::size_t close = stat.rfind(") ");
        if (close != std::string::npos && close + 2 < stat.size()) {
            const char state = stat[close + 2];
            if (state == 'R' || state == 'D') usage.busy = true;
        }
        const std::string sched = read_small(base + "/schedstat");
        const std::size_t space = sched.find(' ');
        if (space == std::string::npos) continue;
        usage.cpu += std::chrono::nanoseconds(number(std::string_view(sched).substr(0, space)));
        const std::string_view rest = std::string_view(sched).substr(space + 1);
        usage.waited += std::chrono::nanoseconds(number(rest.substr(0, rest.find(' '))));
    }
}

}  // namespace

// Linux: every /proc/<pid>/stat line names its process group; the fields after the command name
// (which may hold spaces and parentheses, hence the last ")") are state, parent, group, ... and
// the user, system, reaped-children user and reaped-children system times in clock ticks. The
// threads of each process are under /proc/<pid>/task.
std::optional<GroupUsage> process_group_usage(int group) {
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc) return std::nullopt;
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0) return std::nullopt;
    GroupUsage usage;
    long long ticks = 0;
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) {
            continue;
        }
        const std::string stat = read_small("/proc/" + std::string(name) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::vector<std::string_view> fields;
        std::string_view rest = std::string_view(stat).substr(close + 1);
        while (fields.size() < 15) {
            const std::size_t start = rest.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            const std::size_t end = rest.find(' ');
            fields.push_back(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end);
        }
        if (fields.size() < 15 || number(fields[2]) != group) continue;
        ++usage.processes;
        // The children it has reaped; its own threads are counted below, more finely.
        ticks += number(fields[13]) + number(fields[14]);
        threads(std::string(name), usage);
    }
    usage.cpu += std::chrono::nanoseconds(ticks * (1'000'000'000 / ticks_per_second));
    return usage;
}

}  // namespace halvorns::platform
