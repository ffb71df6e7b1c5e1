#include "platform/bounded_run.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "platform/process.h"
#include "platform/process_usage.h"
#include "platform/program_paths.h"

namespace halvorns::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often a patient run looks at its child's tree. A helper the child starts and reaps between
// two looks takes the waits it had since the last look with it, so the looks come often; one
// look lists the system's processes and reads only the group's own, well under a millisecond of
// processor time.
constexpr auto kLook = std::chrono::milliseconds(100);

// Decides, at each look, whether a child may run on. The limit is meant for the child's own time:
// what it spent running, and waiting for files, timers or answers, as it would on a machine of its
// own. What a busy machine adds is the time its threads sat ready to run while no processor was
// free, or waited on a disk that others keep busy, so that time is given back: the child is killed
// once the time it was not kept waiting by the machine reaches the limit. The waits are gathered
// thread by thread at every look from the start, so those of threads and helper processes that
// end between two looks count as well.
//
// A child that hangs idle adds nothing to those waits and is cut off at the limit, as without
// patience. One that spins in a thread is cut off once that thread has had the limit of processor
// time, however long the machine kept it waiting: the rule looks at single threads, since a busy
// machine makes the same work cost a program more processor time, and the many threads of a large
// program (its collector, its compiler) add up to more than any one of them. Any child ends at
// kPatienceFactor times the limit.
class Patience {
  public:
    Patience(const Child& child, Clock::time_point started, std::chrono::seconds limit)
        : child_(&child),
          started_(started),
          last_look_(started),
          limit_(limit),
          last_possible_(started + limit * kPatienceFactor) {}

    // The time of the next look, or nothing when the child has had its time.
    std::optional<Clock::time_point> operator()() {
        // Through the child's own handle, not its number: on Windows the number may name
        // nothing once the program has ended while what it started still writes.
        auto usage = child_->usage(&memo_);
        // Read after the look, which can itself take a while on a busy machine: the next look is
        // then still to come.
        const auto now = Clock::now();
        if (!usage || now >= last_possible_) return std::nullopt;
        const auto window = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_look_);
        std::chrono::nanoseconds held{0};
        bool held_now = false;
        std::map<std::pair<long long, long long>, std::chrono::nanoseconds> seen;
        for (const ThreadUsage& thread : usage->threads) {
            const std::pair key{thread.id, thread.started};
            const auto before = seen_.find(key);
            held += thread.waited -
                    (before == seen_.end() ? std::chrono::nanoseconds(0) : before->second);
            held_now = held_now || thread.held;
            seen.emplace(key, thread.waited);
            // One thread that has run for the whole limit is at work on something that does not
            // end, whatever the others waited.
            if (thread.cpu >= limit_) return std::nullopt;
        }
        // A wait the system shows only as a state at the moment of the look (on the disk, say):
        // the whole stretch since the last look counts, which on average gives back as much as
        // the child spent so.
        if (held_now) held = window;
        // The waits of several threads at once count once.
        delayed_ += std::clamp(held, std::chrono::nanoseconds(0), window);
        seen_ = std::move(seen);
        last_look_ = now;
        const auto own = now - started_ - delayed_;
        if (own >= limit_) return std::nullopt;
        // A group without a thread to look at (or where the system shows none) is looked at
        // again only when its time would be up.
        const auto until_limit = now + (limit_ - own);
        if (usage->threads.empty()) return std::min(until_limit, last_possible_);
        return std::min({now + kLook, until_limit, last_possible_});
    }

  private:
    const Child* child_;
    UsageMemo memo_;
    Clock::time_point started_;
    Clock::time_point last_look_;
    std::chrono::nanoseconds limit_;
    Clock::time_point last_possible_;
    // Each live thread's wait at the last look, by its id and start time.
    std::map<std::pair<long long, long long>, std::chrono::nanoseconds> seen_;
    std::chrono::nanoseconds delayed_{0};
};

}  // namespace

std::optional<BoundedOutput> run_bounded(const BoundedRequest& request) {
    // Found here, against the shell's own folder and PATH, never the child's.
    auto program = find_program(request.program);
    if (!program) return std::nullopt;
    SpawnRequest launch;
    launch.program = std::move(*program);
    launch.arguments = request.arguments;
    launch.working_folder = request.working_folder;
    launch.environment = request.environment;
    auto child = spawn(launch);
    if (!child) return std::nullopt;

    const auto started = Clock::now();
    const std::chrono::seconds limit(request.limit_seconds);
    Child::Overrun overrun;
    auto deadline = started + limit;
    if (request.patient_while_busy) {
        overrun = Patience(*child, started, limit);
        deadline = std::min(deadline, started + kLook);
    }
    auto collected = child->collect(deadline, overrun);
    if (!collected.exit_code) return std::nullopt;
    BoundedOutput output;
    output.out = std::move(collected.out);
    output.err = std::move(collected.err);
    output.exit_code = *collected.exit_code;
    return output;
}

}  // namespace halvorns::platform
