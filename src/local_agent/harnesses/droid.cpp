// Droid: "droid exec" with the prompt in a file, stream-json out.
#include "local_agent/harnesses/harness.h"

namespace halvorns {
namespace {

constexpr std::string_view kScrubbedEnv[] = {
    "FACTORY_API_KEY",      "FACTORY_API_BASE_URL",          "FACTORY_API_BASE_URL_EU",
    "FACTORY_APP_BASE_URL", "FACTORY_RUNTIME_SETTINGS_PATH", "FACTORY_APPEND_SYSTEM_PROMPT",
};
// The probe asks for the help of "exec", the subcommand that command starts, and looks there for
// the format passed with "-o".
constexpr std::string_view kProbeArguments[] = {"exec"};

// The local model as a custom model, and the service's MCP server.
std::string settings(const RunTerms& t) {
    // Starts as an empty object and gains a key per part in use, so a run with a local model and
    // the MCP endpoint carries both "customModels" and "mcp" in one file.
    Json out = Json::object();
    if (t.ollama) {
        const std::string& n = t.local_name;
        Json model = Json::object();
        model["model"] = n;
        model["displayName"] = n + " (Ollama)";
        model["baseUrl"] = local_v1();
        model["apiKey"] = std::string(kOllamaPlaceholderApiKey);
        model["provider"] = "generic-chat-completion-api";
        model["maxOutputTokens"] = 8192;
        // The command line picks the model by this id, not by its name: a local name "abc" gives
        // "custom:hv-ollama-abc" here and after "-m". Change the prefix in both places or the run
        // asks for a model the settings don't define.
        model["id"] = "custom:hv-ollama-" + n;
        model["index"] = 0;
        out["customModels"] = Json::array({model});
    }
    if (t.mcp) {
        Json server = Json::object();
        server["type"] = "http";
        server["url"] = t.mcp->url;
        server["headers"] = bearer(*t.mcp);
        server["oauth"] = false;
        // The nested pairs become objects: {"mcpServers": {"halvorns": {...}}}.
        out["mcp"] = Json{{"mcpServers", Json{{"halvorns", server}}}};
    }
    return dump_json(out);
}

Status stage_files(const RunTerms& t, RunStaging& staging) {
    RunFilePaths& paths = staging.paths();
    // command adds "--settings" under this same condition and reads the path from the slot filled
    // here. A failed write has already removed the run's earlier files, so returning its status is
    // all that is left to do.
    if (t.ollama || t.mcp) {
        Status s = staging.write_settings(paths.droid_settings, staging.own("droid-settings.json"),
                                          settings(t));
        if (!s) return s;
    }
    // The same test as the command line's, so the file is named whenever it is written.
    if (!t.append) return ok_status();
    return staging.write_settings(paths.droid_system, staging.own("droid-system.md"),
                                  t.request.system_append);
}

void command(const RunTerms& t, const RunFilePaths& files, platform::SpawnRequest& process) {
    const RunRequest& r = t.request;
    auto& a = process.arguments;
    add(a, {"exec", "-o", "stream-json"});
    // Full access takes effect only together with exec. With exec, exactly one of these two
    // options is added; without it neither is, whatever the permission mode.
    if (r.exec && t.bypass) add(a, {"--skip-permissions-unsafe"});
    if (r.exec && !t.bypass) add(a, {"--auto", "medium"});
    if (t.ollama || t.mcp) add(a, {"--settings", files.droid_settings.string()});
    if (t.ollama) add(a, {"-m", "custom:hv-ollama-" + t.local_name});
    if (t.other_model) add(a, {"-m", *r.model});
    if (t.append) add(a, {"--append-system-prompt-file", files.droid_system.string()});
    add(a, {"-f", files.prompt_file.string()});
    process.environment.set("FACTORY_DROID_AUTO_UPDATE_ENABLED", "false");
}

}  // namespace

extern constinit const HarnessSpec droid_harness = {
    .id = "droid",
    .display_name = "Droid",
    .protocol = RunProtocol::prompt_file,
    .scrubbed_env = kScrubbedEnv,
    .usable = UsableProbe{kProbeArguments, "stream-json"},
    .append_option = true,
    .stage_files = stage_files,
    .command = command,
};

}  // namespace halvorns
