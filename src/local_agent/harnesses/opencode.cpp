// OpenCode: an ACP agent ("opencode acp") configured through its environment.
#include "common/model_id.h"
#include "common/text.h"
#include "local_agent/harnesses/harness.h"

namespace halvorns {
namespace {

constexpr std::string_view kScrubbedEnv[] = {
    "ANTHROPIC_API_KEY",   "OPENAI_API_KEY",   "OPENROUTER_API_KEY",    "GEMINI_API_KEY",
    "XAI_API_KEY",         "OPENCODE_API_KEY", "OPENCODE_AUTH_CONTENT", "OPENCODE_CONFIG_CONTENT",
    "OPENCODE_PERMISSION",
};
constexpr std::string_view kListingArguments[] = {"models"};

// One "provider/model" a line; its own local models are left to the Ollama listing.
DiscoveredModels read_listing(std::string_view output) {
    // Lines without a slash, such as headings or blank lines, are passed over. "acme/large" is
    // kept, while "ollama/llama3" is dropped.
    ModelList list;
    for (std::string_view raw : split_lines(output)) {
        if (list.full()) break;
        const std::string_view line = trim_unicode(raw);
        if (line.find('/') == std::string_view::npos || starts_with(line, "ollama/")) continue;
        // The listing carries no display name, so the id serves as its own label.
        if (is_usable_model_id(line)) list.add(std::string(line), std::string(line));
    }
    return {list.take(), std::nullopt};
}

// The configuration that picks the run's model (and, for a local one, the local server).
std::string config(const RunTerms& t) {
    // Needs either a local model or a model in the request, since the other branch reads
    // t.request.model unchecked. command() ensures this by calling it only when r.model is set.
    Json config = Json::object();
    if (t.ollama) {
        const std::string& n = t.local_name;
        Json provider = Json::object();
        provider["npm"] = "@ai-sdk/openai-compatible";
        provider["name"] = "Ollama";
        provider["options"] = Json{{"baseURL", local_v1()}};
        Json models = Json::object();
        // The key here must equal the part after "ollama/" in config["model"] below: a local name
        // of "qwen3:8b" is declared as "qwen3:8b" and picked as "ollama/qwen3:8b".
        models[n] = Json{{"name", n}};
        provider["models"] = std::move(models);
        config["provider"] = Json{{"ollama", std::move(provider)}};
        config["model"] = "ollama/" + n;
    } else {
        config["model"] = *t.request.model;
    }
    return dump_json(config);
}

void command(const RunTerms& t, const RunFilePaths&, platform::SpawnRequest& process) {
    const RunRequest& r = t.request;
    auto& env = process.environment;
    add(process.arguments, {"acp"});
    if (r.model) env.set("OPENCODE_CONFIG_CONTENT", config(t));
    // Read-only is tested first, so bypass has no effect on such a run: edits, shell commands and
    // web fetches still ask. A run that may execute but has no bypass sets nothing here, and as
    // OPENCODE_PERMISSION is also on the scrubbed list, the permissions come from OpenCode's own
    // configuration.
    if (!r.exec) {
        env.set("OPENCODE_PERMISSION", R"({"edit":"ask","bash":"ask","webfetch":"ask"})");
    } else if (t.bypass) {
        env.set("OPENCODE_PERMISSION", R"({"*":"allow"})");
    }
    env.set("OPENCODE_DISABLE_PROJECT_CONFIG", "1");
    env.set("OPENCODE_DISABLE_AUTOUPDATE", "1");
}

}  // namespace

extern constinit const HarnessSpec opencode_harness = {
    .id = "opencode",
    .display_name = "OpenCode",
    .protocol = RunProtocol::acp,
    .scrubbed_env = kScrubbedEnv,
    .usable = UsableProbe{{}, "acp"},
    .listing_arguments = kListingArguments,
    .read_listing = read_listing,
    .command = command,
};

}  // namespace halvorns
