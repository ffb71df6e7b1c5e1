// OpenClaw: "openclaw agent exec" with the prompt in a file.
#include "local_agent/harnesses/harness.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

// OLLAMA_API_KEY is in this list and is also set by command() for a local model, where it carries
// the placeholder key.
constexpr std::string_view kScrubbedEnv[] = {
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
constexpr std::string_view kProbeArguments[] = {"agent", "exec"};

// The user's own configuration (included), the local server and the service's MCP server. Read
// as JSON5.
std::string config(const RunTerms& t) {
    // Starts empty and gains a section only for what the run has, so a run with just the MCP
    // server gets no "models" section.
    Json out = Json::object();
    // The user's file is referenced by path rather than copied in, so its folder has to be named
    // as an include root as well; see stage_files() and command().
    if (t.places.openclaw_user_config) out["$include"] = t.places.openclaw_user_config->string();
    if (t.ollama) {
        Json ollama = Json::object();
        ollama["baseUrl"] = std::string(kOllamaLocalUrl);
        ollama["api"] = "ollama";
        ollama["apiKey"] = std::string(kOpenClawOllamaPlaceholderApiKey);
        ollama["models"] = Json::array();
        // A braced pair led by a string becomes an object member, so this gives {"models":
        // {"providers": {"ollama": {...}}}}.
        out["models"] = Json{{"providers", Json{{"ollama", ollama}}}};
    }
    if (t.mcp) {
        Json server = Json::object();
        server["url"] = t.mcp->url;
        server["transport"] = "streamable-http";
        server["headers"] = bearer(*t.mcp);
        out["mcp"] = Json{{"servers", Json{{"halvorns", server}}}};
    }
    return dump_json(out);
}

Status stage_files(const RunTerms& t, RunStaging& staging) {
    // The same condition guards "--config" in command(). Change both together, or the program is
    // pointed at a file that was never written.
    if (!t.ollama && !t.mcp) return ok_status();
    RunFilePaths& paths = staging.paths();
    Status s =
        staging.write_settings(paths.openclaw_config, staging.own("openclaw.json5"), config(t));
    if (!s) return s;
    if (t.places.openclaw_user_config) {
        // For /home/u/conf/openclaw.json this records /home/u/conf, which command() hands on in
        // OPENCLAW_INCLUDE_ROOTS.
        paths.openclaw_include_root = t.places.openclaw_user_config->parent_path();
    }
    return ok_status();
}

void command(const RunTerms& t, const RunFilePaths& files, platform::SpawnRequest& process) {
    const RunRequest& r = t.request;
    auto& a = process.arguments;
    auto& env = process.environment;
    add(a, {"agent", "exec", "--json", "--cwd", r.run_folder, "--timeout", "0"});
    if (t.ollama || t.mcp) add(a, {"--config", files.openclaw_config.string()});
    if (t.ollama) add(a, {"--model", "ollama/" + t.local_name});
    // Reads r.model without a check, so other_model may be true only when the request names a
    // model.
    if (t.other_model) add(a, {"--model", *r.model});
    add(a, {"--message-file", files.prompt_file.string()});
    if ((t.ollama || t.mcp) && files.openclaw_include_root) {
        env.set("OPENCLAW_INCLUDE_ROOTS", files.openclaw_include_root->string());
    }
    // The same placeholder that config() writes as "apiKey"; keep the two equal.
    if (t.ollama) env.set("OLLAMA_API_KEY", std::string(kOpenClawOllamaPlaceholderApiKey));
}

}  // namespace

extern constinit const HarnessSpec openclaw_harness = {
    .id = "openclaw",
    .display_name = "OpenClaw",
    .protocol = RunProtocol::prompt_file,
    .scrubbed_env = kScrubbedEnv,
    .usable = UsableProbe{kProbeArguments, "--message-file"},
    .stage_files = stage_files,
    .command = command,
};

}  // namespace halvorns
