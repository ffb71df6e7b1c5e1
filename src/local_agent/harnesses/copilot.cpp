// Copilot CLI: an ACP agent ("copilot --acp").
#include "local_agent/harnesses/harness.h"

namespace halvorns {
namespace {

constexpr std::string_view kScrubbedEnv[] = {
    "COPILOT_GITHUB_TOKEN",
    "GH_TOKEN",
    "GITHUB_TOKEN",
    "COPILOT_PROVIDER_BASE_URL",
    "COPILOT_PROVIDER_API_KEY",
    "COPILOT_PROVIDER_WIRE_API",
    "COPILOT_PROVIDERS_CONFIG",
    "COPILOT_MODEL",
    "COPILOT_ALLOW_ALL",
};

void command(const RunTerms& t, const RunFilePaths&, platform::SpawnRequest& process) {
    const RunRequest& r = t.request;
    auto& a = process.arguments;
    // The two model options below exclude each other: other_model is set only for a model that is
    // not an ollama one. A run without a model gets neither.
    add(a, {"--acp", "--no-auto-update"});
    if (t.bypass) add(a, {"--yolo"});
    if (t.ollama) add(a, {joined("--model", t.local_name)});
    if (t.other_model) add(a, {"--model", *r.model});
    // kScrubbedEnv has been removed from the environment by the time this runs, so the provider
    // variables among it can be set again here for the local server. The model's name goes out
    // both in "--model" and in COPILOT_MODEL; keep the two equal.
    if (t.ollama) {
        auto& env = process.environment;
        env.set("COPILOT_PROVIDER_BASE_URL", local_v1());
        env.set("COPILOT_PROVIDER_API_KEY", "");
        env.set("COPILOT_PROVIDER_WIRE_API", "responses");
        env.set("COPILOT_MODEL", t.local_name);
        env.set("COPILOT_OFFLINE", "true");
    }
}

}  // namespace

extern constinit const HarnessSpec copilot_harness = {
    .id = "copilot",
    .display_name = "Copilot CLI",
    .protocol = RunProtocol::acp,
    .scrubbed_env = kScrubbedEnv,
    .usable = UsableProbe{{}, "--acp"},
    .command = command,
};

}  // namespace halvorns
