// DeepSeek Harness: an ACP agent started with its "acp" profile.
#include "local_agent/harnesses/harness.h"

namespace halvorns {
namespace {

constexpr std::string_view kScrubbedEnv[] = {
    "DEEPSEEK_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY",   "OPENROUTER_API_KEY",
    "XAI_API_KEY",      "GEMINI_API_KEY", "DSH_PERMISSION_MODE", "DSH_TOOLS_MODE",
};

// The profiles that point a run at the local model: the provider, the default model and the
// "acp" profile the run is started with. It reads the key from HALVORNS_OLLAMA_KEY.
std::string patch(const std::string& n) {
    // In double quotes YAML reads the name as a string, even one such as "123" that would
    // otherwise be a number.
    const std::string quoted = "\"" + n + "\"";
    // The indentation inside these literals is YAML structure, so a changed space moves a key to
    // another level. The key "ollama" under "providers" is what the two later "provider: ollama"
    // lines refer to, and the model id listed there is the one both of them select.
    return "- id: llm-pi-ai\n"
           "  config:\n"
           "    providers:\n"
           "      ollama:\n"
           "        displayName: Ollama\n"
           "        apiKeyEnv: HALVORNS_OLLAMA_KEY\n"
           "        api: openai-completions\n"
           "        baseURL: \"" +
           local_v1() +
           "\"\n"
           "        models:\n"
           "          - id: " +
           quoted +
           "\n"
           "            name: " +
           quoted +
           "\n"
           "            input: [text]\n"
           "- id: agent-default-model\n"
           "  config:\n"
           "    provider: ollama\n"
           "    model: " +
           quoted +
           "\n"
           "- id: acp\n"
           "  config:\n"
           "    provider: ollama\n"
           "    model: " +
           quoted + "\n";
}

Status stage_files(const RunTerms& t, RunStaging& staging) {
    // Without a local model the dsh_patch slot is not filled here; command reads it under the same
    // test.
    if (!t.ollama) return ok_status();
    return staging.write_settings(staging.paths().dsh_patch, staging.own("dsh-patch.yml"),
                                  patch(t.local_name));
}

void command(const RunTerms& t, const RunFilePaths& files, platform::SpawnRequest& process) {
    auto& a = process.arguments;
    auto& env = process.environment;
    add(a, {"--profile", "acp"});
    if (t.ollama) add(a, {"--patch", files.dsh_patch.string()});
    // The patch holds only the name of this variable, not the key, so the name here must match its
    // "apiKeyEnv" line.
    if (t.ollama) env.set("HALVORNS_OLLAMA_KEY", std::string(kOllamaPlaceholderApiKey));
    // An inherited DSH_PERMISSION_MODE is scrubbed beforehand, so the mode comes from here alone.
    // A run without exec is read-only even when bypass is set; one with exec but no bypass leaves
    // the variable unset.
    if (!t.request.exec) {
        env.set("DSH_PERMISSION_MODE", "read-only");
    } else if (t.bypass) {
        env.set("DSH_PERMISSION_MODE", "danger-full-access");
    }
}

}  // namespace

// The help must name "--patch" because a run on a local model is configured through that option.
extern constinit const HarnessSpec dsh_harness = {
    .id = "dsh",
    .display_name = "DeepSeek Harness",
    .protocol = RunProtocol::acp,
    .scrubbed_env = kScrubbedEnv,
    .usable = UsableProbe{{}, "--patch"},
    .stage_files = stage_files,
    .command = command,
};

}  // namespace halvorns
