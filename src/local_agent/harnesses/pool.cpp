// Poolside: an ACP agent ("pool acp").
#include "local_agent/harnesses/harness.h"

namespace halvorns {
namespace {

// Includes the three variables command() sets for a local model, so a local run's values are meant
// to replace the user's own.
constexpr std::string_view kScrubbedEnv[] = {
    "POOLSIDE_API_KEY",
    "POOLSIDE_API_URL",
    "POOLSIDE_STANDALONE_BASE_URL",
    "POOLSIDE_STANDALONE_MODEL",
    "POOLSIDE_STANDALONE_CONTEXT_LENGTH",
    "POOLSIDE_TOKENS",
    "POOL_AUTO_MODE_CLASSIFIER_MODEL",
};

void command(const RunTerms& t, const RunFilePaths&, platform::SpawnRequest& process) {
    add(process.arguments, {"acp"});
    // Only a local model changes the launch. The server address, placeholder key and model name go
    // in together through the environment, and the command line stays "acp" either way.
    if (t.ollama) {
        auto& env = process.environment;
        env.set("POOLSIDE_STANDALONE_BASE_URL", local_v1());
        env.set("POOLSIDE_API_KEY", std::string(kOllamaPlaceholderApiKey));
        env.set("POOLSIDE_STANDALONE_MODEL", t.local_name);
    }
}

}  // namespace

extern constinit const HarnessSpec pool_harness = {
    .id = "pool",
    .display_name = "Poolside",
    .protocol = RunProtocol::acp,
    .scrubbed_env = kScrubbedEnv,
    .usable = UsableProbe{{}, "acp"},
    .command = command,
};

}  // namespace halvorns
