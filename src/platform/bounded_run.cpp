#include "platform/bounded_run.h"

#include <algorithm>
#include <chrono>

#include "platform/process.h"
#include "platform/process_usage.h"
#include "platform/program_paths.h"

namespace halvorns::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often a child past its limit is looked at again.
constexpr auto kOverrunCheck = std::chrono::milliseconds(200);

// Decides, each time the deadline passes, whether a child may run on. The limit is meant for the
// child's own time: what it spent running, and waiting for files, timers or answers, as it would
// on a machine of its own. What a busy machine adds is the time its threads sat ready to run
// while no processor was free, so that time is given back: the child is killed once the time it
// was not kept waiting for a processor reaches the limit. A child that hangs, idle or spinning,
// adds nothing to that wait and is cut off as without patience; one that spins on a machine too
// busy to let it is still killed when its processor time reaches the limit, and any child at
// kPatienceFactor times the limit.
class Patience {
  public:
    Patience(int group, Clock::time_point started, std::chrono::seconds limit)
        : group_(group),
          started_(started),
          last_look_(started),
          limit_(limit),
          last_possible_(started + limit * kPatienceFactor) {}

    std::optional<Clock::time_point> operator()() {
        const auto now = Clock::now();
        auto usage = process_group_usage(group_);
        if (!usage || now >= last_possible_ || usage->cpu >= limit_) return std::nullopt;
        // The waits of several threads at once count once; a process that ended takes its
        // waits with it, which only gives back less.
        const auto window = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_look_);
        const auto waited = usage->waited - last_waited_;
        delayed_ += std::clamp(waited, std::chrono::nanoseconds(0), window);
        last_waited_ = usage->waited;
        last_look_ = now;
        if (now - started_ - delayed_ >= limit_) return std::nullopt;
        return std::min(now + kOverrunCheck, last_possible_);
    }

  private:
    int group_;
    Clock::time_point started_;
    Clock::time_point last_look_;
    std::chrono::nanoseconds limit_;
    Clock::time_point last_possible_;
    std::chrono::nanoseconds last_waited_{0};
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
    if (request.patient_while_busy) overrun = Patience(child->pid(), started, limit);
    auto collected = child->collect(started + limit, overrun);
    if (!collected.exit_code) return std::nullopt;
    BoundedOutput output;
    output.out = std::move(collected.out);
    output.err = std::move(collected.err);
    output.exit_code = *collected.exit_code;
    return output;
}

}  // namespace halvorns::platform
