/*
 * Finds the direct children of the calling thread or process and kills each one as soon as its
 * number is read. The kernel's own children list is used when it opens; otherwise each numeric
 * entry of /proc is checked for a parent id equal to ours. Both routes work in fixed stack buffers
 * and share one number parser, so nothing is allocated.
 */
#include "platform/posix/proc_children.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace halvorns::platform::posix {
namespace {

// Gives -1 when no digit comes first, which tells that apart from a real 0. The stopping point
// goes to next, so a caller can check that the whole text was a number.
long parse_long(const char* p, const char* end, const char** next) {
    long v = 0;
    bool any = false;
    while (p < end && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        ++p;
        any = true;
    }
    *next = p;
    return any ? v : -1;
}

}  // namespace

void kill_children() {
    const int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[4096];
        // Digits wait here until a separator arrives, because a read may end inside a number: "12"
        // at the end of one buffer and "34 " at the start of the next make 1234.
        char carry[24];
        std::size_t carried = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buf[i];
                if (c >= '0' && c <= '9') {
                    if (carried < sizeof carry) carry[carried++] = c;
                    continue;
                }
                if (carried) {
                    const char* next = nullptr;
                    const long pid = parse_long(carry, carry + carried, &next);
                    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
                    carried = 0;
                }
            }
        }
        // The list may end without a separator, which leaves the last number still to be handled.
        if (carried) {
            const char* next = nullptr;
            const long pid = parse_long(carry, carry + carried, &next);
            if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        ::close(fd);
        return;
    }
    // No children list in this kernel: scan every process for ours.
    const pid_t self = ::getpid();
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char entries[8192];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<struct dirent64*>(entries + off);
            // Moved on before the checks, so that each continue below goes to the next entry.
            off += d->d_reclen;
            const char* name = d->d_name;
            const char* end = name + std::strlen(name);
            const char* next = nullptr;
            const long pid = parse_long(name, end, &next);
            // Keeps names made of digits throughout; "self" parses to -1 and is skipped.
            if (pid <= 0 || next != end) continue;
            char path[64] = "/proc/";
            std::size_t len = 6;
            for (const char* q = name; q < end && len < 50; ++q) path[len++] = *q;
            const char tail[] = "/stat";
            // The array includes its terminating zero, so this also ends the path. At most 50
            // characters come before it, which leaves room in the 64.
            for (char t : tail) path[len++] = t;
            const int sfd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (sfd < 0) continue;
            char stat[512];
            const ssize_t got = ::read(sfd, stat, sizeof stat);
            ::close(sfd);
            if (got <= 0) continue;
            // "pid (comm) state ppid ...": the name may hold anything, so find its last ')'.
            const char* close_paren = nullptr;
            for (ssize_t i = 0; i < got; ++i) {
                if (stat[i] == ')') close_paren = stat + i;
            }
            // The parent id starts four characters after the parenthesis: in "7 (a) S 42" those
            // are ")", a space, the state and a space.
            if (!close_paren || close_paren + 4 >= stat + got) continue;
            const long ppid = parse_long(close_paren + 4, stat + got, &next);
            if (ppid == self) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    ::close(dir);
}

}  // namespace halvorns::platform::posix
