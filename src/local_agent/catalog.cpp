/*
 * Answers lookups about harnesses and effort levels from constant tables, and turns JSON arguments
 * into the matching enums. The tables are positional: the numeric value of a Harness or Effort is
 * the subscript, so the row order here and the enum order in the header must change together. The
 * decoders build on the text lookups and, when one finds nothing, list the accepted texts from the
 * same tables. Nothing here is modified after initialization, so calls may come in any order.
 */
#include "local_agent/catalog.h"

#include "platform/env.h"
#include "shell/args.h"

namespace halvorns {
namespace {

// One harness's row. The views refer to string literals, so what the lookups return stays valid
// for the whole program.
struct Entry {
    std::string_view id;
    std::string_view display_name;
    RunProtocol protocol;
};

// Rows follow the Harness enum: Harness::Grok has value 2 and so reads the third row. The compiler
// rejects surplus rows but not swapped or absent ones; an absent row would be filled with an empty
// id. The id is also the base of the executable's file name, so changing one changes which program
// file is named.
constexpr std::array<Entry, kHarnessCount> kEntries = {{
    {"claude", "Claude Code", RunProtocol::ClaudeStream},
    {"codex", "Codex", RunProtocol::StdinPrompt},
    {"grok", "Grok", RunProtocol::PromptFile},
    {"hermes", "Hermes", RunProtocol::Acp},
    {"opencode", "OpenCode", RunProtocol::Acp},
    {"qwen", "Qwen Code", RunProtocol::Acp},
    {"omp", "Oh My Pi", RunProtocol::Acp},
    {"pool", "Poolside", RunProtocol::Acp},
    {"dsh", "DeepSeek Harness", RunProtocol::Acp},
    {"pi", "Pi", RunProtocol::StdinPrompt},
    {"droid", "Droid", RunProtocol::PromptFile},
    {"openclaw", "OpenClaw", RunProtocol::PromptFile},
    {"copilot", "Copilot CLI", RunProtocol::Acp},
    {"cline", "Cline", RunProtocol::Acp},
}};

// Position equals the Effort value, and both directions of the conversion rely on it: "high" is at
// 2, which is Effort::High.
constexpr std::array<std::string_view, kEffortCount> kEffortTexts = {"low", "medium", "high",
                                                                     "xhigh", "max"};

constexpr std::string_view kClaudeEnv[] = {
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_AUTH_TOKEN",
    "ANTHROPIC_BASE_URL",
    "ANTHROPIC_MODEL",
    "CLAUDECODE",
    "CLAUDE_CODE_ENTRYPOINT",
    "CLAUDE_CODE_SSE_PORT",
    "CLAUDE_CODE_SESSION_ID",
    "CLAUDE_CODE_CHILD_SESSION",
};
constexpr std::string_view kCodexEnv[] = {
    "OPENAI_API_KEY",
    "OPENAI_BASE_URL",
    "CODEX_API_KEY",
    "CODEX_SANDBOX",
    "CODEX_SANDBOX_NETWORK_DISABLED",
};
constexpr std::string_view kGrokEnv[] = {"XAI_API_KEY", "GROK_API_KEY", "XAI_BASE_URL"};
constexpr std::string_view kHermesEnv[] = {
    "ANTHROPIC_API_KEY",  "ANTHROPIC_BASE_URL", "OPENAI_API_KEY", "OPENAI_BASE_URL",
    "OPENROUTER_API_KEY", "XAI_API_KEY",        "NOUS_API_KEY",   "HERMES_INFERENCE_MODEL",
};
constexpr std::string_view kOpenCodeEnv[] = {
    "ANTHROPIC_API_KEY",   "OPENAI_API_KEY",   "OPENROUTER_API_KEY",    "GEMINI_API_KEY",
    "XAI_API_KEY",         "OPENCODE_API_KEY", "OPENCODE_AUTH_CONTENT", "OPENCODE_CONFIG_CONTENT",
    "OPENCODE_PERMISSION",
};
constexpr std::string_view kQwenEnv[] = {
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
// Oh My Pi and Pi share one list.
constexpr std::string_view kPiEnv[] = {
    "ANTHROPIC_API_KEY",  "ANTHROPIC_OAUTH_TOKEN", "OPENAI_API_KEY", "GEMINI_API_KEY",
    "OPENROUTER_API_KEY", "XAI_API_KEY",           "GROQ_API_KEY",   "MISTRAL_API_KEY",
    "PI_MODEL",           "PI_PROVIDER",           "PI_SMOL_MODEL",  "PI_SLOW_MODEL",
    "PI_PLAN_MODEL",      "PI_CODING_AGENT",
};
constexpr std::string_view kPoolEnv[] = {
    "POOLSIDE_API_KEY",
    "POOLSIDE_API_URL",
    "POOLSIDE_STANDALONE_BASE_URL",
    "POOLSIDE_STANDALONE_MODEL",
    "POOLSIDE_STANDALONE_CONTEXT_LENGTH",
    "POOLSIDE_TOKENS",
    "POOL_AUTO_MODE_CLASSIFIER_MODEL",
};
constexpr std::string_view kDshEnv[] = {
    "DEEPSEEK_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY",   "OPENROUTER_API_KEY",
    "XAI_API_KEY",      "GEMINI_API_KEY", "DSH_PERMISSION_MODE", "DSH_TOOLS_MODE",
};
constexpr std::string_view kDroidEnv[] = {
    "FACTORY_API_KEY",      "FACTORY_API_BASE_URL",          "FACTORY_API_BASE_URL_EU",
    "FACTORY_APP_BASE_URL", "FACTORY_RUNTIME_SETTINGS_PATH", "FACTORY_APPEND_SYSTEM_PROMPT",
};
constexpr std::string_view kOpenClawEnv[] = {
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_OAUTH_TOKEN",
    "OPENAI_API_KEY",
    "GEMINI_API_KEY",
    "MISTRAL_API_KEY",
    "GROQ_API_KEY",
    "XAI_API_KEY",
    "OPENROUTER_API_KEY",
    "OLLAMA_API_KEY",
    "OPENCLAW_GATEWAY_TOKEN",
    "OPENCLAW_GATEWAY_PASSWORD",
};
constexpr std::string_view kCopilotEnv[] = {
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
constexpr std::string_view kClineEnv[] = {
    "CLINE_API_KEY",  "CLINE_PROVIDER",     "CLINE_MODEL",    "ANTHROPIC_API_KEY",
    "OPENAI_API_KEY", "OPENROUTER_API_KEY", "GEMINI_API_KEY", "XAI_API_KEY",
};

// Claude Code's switches to other clouds and gateways, and Codex's address of its local
// provider, as the programs read them.
constexpr std::string_view kClaudeLocalEnv[] = {
    "CLAUDE_CODE_USE_BEDROCK",
    "CLAUDE_CODE_USE_VERTEX",
    "CLAUDE_CODE_USE_FOUNDRY",
    "CLAUDE_CODE_USE_ANTHROPIC_AWS",
    "CLAUDE_CODE_USE_ANTHROPIC_GOOGLE_CLOUD",
    "CLAUDE_CODE_USE_GATEWAY",
    "CLAUDE_CODE_USE_MANTLE",
};
constexpr std::string_view kCodexLocalEnv[] = {"CODEX_OSS_BASE_URL", "CODEX_OSS_PORT"};

// "expected one of `a`, `b`, ..." as the argument decoder words it.
std::string one_of(std::string_view what, std::span<const std::string_view> names,
                   std::string_view got) {
    // The opening is shared, and the number of names picks the ending: one name stands alone, two
    // are joined by "or", and other counts become a comma-separated list. For `turbo` as an effort
    // the result is: unknown variant `turbo`, expected one of `low`, `medium`, `high`, `xhigh`,
    // `max`.
    std::string text = "unknown " + std::string(what) + " `" + std::string(got) + "`, expected ";
    if (names.size() == 1) return text + "`" + std::string(names[0]) + "`";
    if (names.size() == 2) {
        return text + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    }
    text += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) text += ", ";
        text += "`" + std::string(names[i]) + "`";
    }
    return text;
}

}  // namespace

// The lists differ in length, so each is wrapped in a span to fit one array type. kPiEnv appears
// twice on purpose, at 6 for Omp and at 9 for Pi; dropping either would shift the later harnesses
// onto the wrong list. The extern declaration in the header gives this const table external
// linkage.
const std::array<std::span<const std::string_view>, kHarnessCount> SCRUBBED_ENV = {
    std::span<const std::string_view>(kClaudeEnv),
    std::span<const std::string_view>(kCodexEnv),
    std::span<const std::string_view>(kGrokEnv),
    std::span<const std::string_view>(kHermesEnv),
    std::span<const std::string_view>(kOpenCodeEnv),
    std::span<const std::string_view>(kQwenEnv),
    std::span<const std::string_view>(kPiEnv),
    std::span<const std::string_view>(kPoolEnv),
    std::span<const std::string_view>(kDshEnv),
    std::span<const std::string_view>(kPiEnv),
    std::span<const std::string_view>(kDroidEnv),
    std::span<const std::string_view>(kOpenClawEnv),
    std::span<const std::string_view>(kCopilotEnv),
    std::span<const std::string_view>(kClineEnv),
};

// The subscript is not range-checked, here or in the other table lookups, so `h` must be a
// declared enumerator.
std::string_view harness_id(Harness h) {
    return kEntries[harness_index(h)].id;
}

std::optional<Harness> harness_from_id(std::string_view id) {
    for (Harness h : kAllHarnesses) {
        if (kEntries[harness_index(h)].id == id) return h;
    }
    return std::nullopt;
}

std::string_view harness_display_name(Harness h) {
    return kEntries[harness_index(h)].display_name;
}

// Goes through the id, not the display name: Harness::Qwen starts from "qwen" plus the suffix, not
// "Qwen Code".
std::string harness_executable_name(Harness h) {
    return platform::executable_file_name(std::string(harness_id(h)));
}

RunProtocol harness_protocol(Harness h) {
    return kEntries[harness_index(h)].protocol;
}

std::span<const std::string_view> scrubbed_env(Harness h) {
    return SCRUBBED_ENV[harness_index(h)];
}

// A harness without a list of its own gets an empty span, which callers can loop over without a
// special case. Because of the default branch, the compiler will not point out a newly added
// harness here.
std::span<const std::string_view> local_model_scrubbed_env(Harness h) {
    switch (h) {
        case Harness::Claude:
            return kClaudeLocalEnv;
        case Harness::Codex:
            return kCodexLocalEnv;
        default:
            return {};
    }
}

std::string_view effort_text(Effort e) {
    return kEffortTexts[static_cast<std::size_t>(e)];
}

// The cast is valid because `i` stays below the table size, which matches the number of Effort
// values.
std::optional<Effort> effort_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kEffortTexts.size(); ++i) {
        if (kEffortTexts[i] == text) return static_cast<Effort>(i);
    }
    return std::nullopt;
}

// substr shortens its count to the text available, so an id shorter than the prefix simply
// compares unequal. The bare prefix "ollama:" passes, although no name follows it.
bool is_ollama_model_id(std::string_view model_id) {
    return model_id.substr(0, OLLAMA_MODEL_PREFIX.size()) == OLLAMA_MODEL_PREFIX;
}

// The prefix test must come first, since substr throws when its start lies beyond the end of the
// text. "ollama:abc" gives "abc", as a view into the caller's text that must not outlive it. An
// empty result means either another kind of id or a bare prefix.
std::string_view ollama_model_name(std::string_view model_id) {
    if (!is_ollama_model_id(model_id)) return {};
    return model_id.substr(OLLAMA_MODEL_PREFIX.size());
}

// The type is tested before the string reference is taken, because that access is valid only for a
// JSON string.
Result<Harness> decode_harness(const Json& value) {
    if (!value.is_string()) return error(invalid_type(value, "string or map"));
    const auto& text = value.get_ref<const std::string&>();
    if (auto h = harness_from_id(text)) return *h;
    // Collected only on failure, in catalog order, so the message lists the ids as the enum does.
    // one_of copies the texts into its result, so this local array may end with the call.
    std::array<std::string_view, kHarnessCount> ids;
    for (Harness h : kAllHarnesses) ids[harness_index(h)] = harness_id(h);
    return error(one_of("variant", ids, text));
}

// Works like decode_harness, but kEffortTexts is already a plain list of names and can be passed
// to the message as it is. Matching is exact, so "High" is refused.
Result<Effort> decode_effort(const Json& value) {
    if (!value.is_string()) return error(invalid_type(value, "string or map"));
    const auto& text = value.get_ref<const std::string&>();
    if (auto e = effort_from_text(text)) return *e;
    return error(one_of("variant", kEffortTexts, text));
}

}  // namespace halvorns
