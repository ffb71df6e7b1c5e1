#include "local_agent/bounded_run.h"

#include <chrono>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"

namespace halvorns {
namespace {

void drain(platform::Fd& fd, std::string& into) {
    char buf[16384];
    for (;;) {
        const long n = fd.read(buf, sizeof buf);
        if (n <= 0) break;
        into.append(buf, static_cast<std::size_t>(n));
    }
    fd.close();
}

}  // namespace

std::optional<BoundedOutput> run_bounded(const BoundedRequest& request) {
    platform::SpawnRequest spawn;
    spawn.program = request.program;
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

    BoundedOutput output;
    std::thread out_reader([&] { drain(child->stdout_pipe(), output.out); });
    std::thread err_reader([&] { drain(child->stderr_pipe(), output.err); });

    std::optional<int> code = child->wait(std::chrono::seconds(request.limit_seconds));
    if (!code) {
        child->kill_tree();
        child->wait();
    }
    out_reader.join();
    err_reader.join();
    if (!code) return std::nullopt;
    output.exit_code = *code;
    return output;
}

}  // namespace halvorns
