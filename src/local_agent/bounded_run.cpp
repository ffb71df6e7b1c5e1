#include "local_agent/bounded_run.h"

#include <chrono>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/process_usage.h"
#include "platform/program_paths.h"

namespace halvorns {
namespace {

using Clock = std::chrono::steady_clock;

// How often a child past its limit is looked at again, and how much of that window its threads
// must have run or waited, ready, for a processor (when none is running or waiting at the moment
// of looking) to count as at work. On a crowded machine a starting program gets only a sliver of
// a processor, but its threads wait for one all the time.
constexpr auto kOverrunCheck = std::chrono::milliseconds(200);
constexpr auto kOverrunMinDemand = std::chrono::milliseconds(20);
constexpr auto kIdleGrace = std::chrono::seconds(1);

// Decides, each time the deadline passes, whether a child may run on: while it is at work, and
// for a short grace while it is not (a starting program also waits for files and answers now
// and then); one that stays idle through the grace is killed. The first look only takes a
// measure; every later one compares with the one before.
class Patience {
  public:
    Patience(int group, Clock::time_point started, std::chrono::seconds limit)
        : group_(group), limit_(limit), last_possible_(started + limit * kPatienceFactor) {}

    std::optional<Clock::time_point> operator()() {
        const auto now = Clock::now();
        auto usage = platform::process_group_usage(group_);
        if (!usage || now >= last_possible_ || usage->cpu >= limit_) return std::nullopt;
        const auto demand = usage->cpu + usage->waited;
        const bool working =
            usage->busy || (last_demand_ && demand - *last_demand_ >= kOverrunMinDemand);
        last_demand_ = demand;
        if (working) {
            idle_since_.reset();
        } else if (!idle_since_) {
            idle_since_ = now;
        } else if (now - *idle_since_ >= kIdleGrace) {
            return std::nullopt;
        }
        return std::min(now + kOverrunCheck, last_possible_);
    }

  private:
    int group_;
    std::chrono::nanoseconds limit_;
    Clock::time_point last_possible_;
    std::optional<std::chrono::nanoseconds> last_demand_;
    std::optional<Clock::time_point> idle_since_;
};

}  // namespace

std::optional<BoundedOutput> run_bounded(const BoundedRequest& request) {
    // Found here, against the shell's own folder and PATH, never the child's.
    auto program = platform::find_program(request.program);
    if (!program) return std::nullopt;
    platform::SpawnRequest spawn;
    spawn.program = std::move(*program);
    spawn.arguments = request.arguments;
    spawn.working_folder = request.working_folder;
    if (!request.env_changes.empty()) {
        auto env = platform::env_all();
        for (const EnvChange& change : request.env_changes) {
            std::erase_if(env, [&](const auto& kv) { return kv.first == change.name; });
            if (change.value) env.emplace_back(change.name, *change.value);
        }
        spawn.environment = std::move(env);
    }
    auto child = platform::spawn(spawn);
    if (!child) return std::nullopt;

    const auto started = Clock::now();
    const std::chrono::seconds limit(request.limit_seconds);
    platform::Child::Overrun overrun;
    if (request.patient_while_busy) overrun = Patience(child->pid(), started, limit);
    auto collected = child->collect(started + limit, overrun);
    if (!collected.exit_code) return std::nullopt;
    BoundedOutput output;
    output.out = std::move(collected.out);
    output.err = std::move(collected.err);
    output.exit_code = *collected.exit_code;
    return output;
}

}  // namespace halvorns
