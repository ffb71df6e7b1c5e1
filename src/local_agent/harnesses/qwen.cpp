// Qwen Code: an ACP agent ("qwen --acp").
#include "local_agent/harnesses/harness.h"

namespace halvorns {
namespace {

constexpr std::string_view kScrubbedEnv[] = {
    "OPENAI_API_KEY",
    "OPENAI_BASE_URL",
    "OPENAI_MODEL",
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_BASE_URL",
    "GEMINI_API_KEY",
    "DASHSCOPE_API_KEY",
    "BAILIAN_CODING_PLAN_API_KEY",
    "BAILIAN_TOKEN_PLAN_API_KEY",
    "OPENROUTER_API_KEY",
    "QWEN_DEFAULT_AUTH_TYPE",
};

void command(const RunTerms& t, const RunFilePaths&, platform::SpawnRequest& process) {
    const RunRequest& r = t.request;
    auto& a = process.arguments;
    auto& env = process.environment;
    // Read-only wins over bypass: without exec the mode is "plan" even when bypass is set. With
    // exec it is "yolo" under bypass and "default" otherwise.
    const char* approval = !r.exec ? "plan" : t.bypass ? "yolo" : "default";
    add(a, {"--acp", "--approval-mode", approval, "--exclude-tools", "ask_user_question"});
    // Option and text travel as one argument, so an append that begins with a dash is not taken
    // for an option of its own.
    if (t.append) add(a, {joined("--append-system-prompt", r.system_append)});
    if (t.ollama) add(a, {"--auth-type", "openai", joined("--model", t.local_name)});
    // Reads r.model unchecked, so other_model must imply that the request names a model.
    if (t.other_model) add(a, {"--model", *r.model});
    if (t.bypass) env.set("QWEN_CODE_SUPPRESS_YOLO_WARNING", "1");
    // The local server is reached through the OpenAI settings, which matches "--auth-type openai"
    // above. The model name is given in both places and must be the same.
    if (t.ollama) {
        env.set("OPENAI_API_KEY", std::string(kOllamaPlaceholderApiKey));
        env.set("OPENAI_BASE_URL", local_v1());
        env.set("OPENAI_MODEL", t.local_name);
    }
}

}  // namespace

extern constinit const HarnessSpec qwen_harness = {
    .id = "qwen",
    .display_name = "Qwen Code",
    .protocol = RunProtocol::acp,
    .scrubbed_env = kScrubbedEnv,
    .usable = UsableProbe{{}, "--acp"},
    .append_option = true,
    .command = command,
};

}  // namespace halvorns
