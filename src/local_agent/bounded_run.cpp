#include "local_agent/bounded_run.h"

#include <chrono>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/program_paths.h"

namespace halvorns {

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

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(request.limit_seconds);
    auto collected = child->collect(deadline);
    if (!collected.exit_code) return std::nullopt;
    BoundedOutput output;
    output.out = std::move(collected.out);
    output.err = std::move(collected.err);
    output.exit_code = *collected.exit_code;
    return output;
}

}  // namespace halvorns
