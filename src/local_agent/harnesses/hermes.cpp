// Hermes: an ACP agent ("hermes acp").
#include "local_agent/harnesses/harness.h"

namespace halvorns {
namespace {

constexpr std::string_view kScrubbedEnv[] = {
    "ANTHROPIC_API_KEY",  "ANTHROPIC_BASE_URL", "OPENAI_API_KEY", "OPENAI_BASE_URL",
    "OPENROUTER_API_KEY", "XAI_API_KEY",        "NOUS_API_KEY",   "HERMES_INFERENCE_MODEL",
};
// No help probe: its own check of the ACP set-up must pass.
constexpr std::string_view kCheckArguments[] = {"acp", "--check"};
constexpr int kCheckSeconds = 20;

void command(const RunTerms& t, const RunFilePaths&, platform::SpawnRequest& process) {
    auto& a = process.arguments;
    add(a, {"--accept-hooks"});
    if (t.bypass) add(a, {"--yolo"});
    if (t.request.effort) add(a, {"--reasoning", t.effort});
    add(a, {"acp"});
}

}  // namespace

extern constinit const HarnessSpec hermes_harness = {
    .id = "hermes",
    .display_name = "Hermes",
    .protocol = RunProtocol::acp,
    .scrubbed_env = kScrubbedEnv,
    .usable = UsableProbe{kCheckArguments, {}, kCheckSeconds},
    .command = command,
};

}  // namespace halvorns
