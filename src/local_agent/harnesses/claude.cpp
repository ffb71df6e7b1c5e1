// Claude Code: stream-json in and out, permission questions answered over standard input.
#include "local_agent/claude_accounts/accounts.h"
#include "local_agent/harnesses/harness.h"

namespace halvorns {
namespace {

// command sets the API key, auth token and base URL again for an Ollama run, so this list has to
// be applied to the environment before command runs, or those values would be lost.
constexpr std::string_view kScrubbedEnv[] = {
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
// Claude Code's switches to other clouds and gateways, as the program reads them.
constexpr std::string_view kLocalModelScrubbedEnv[] = {
    "CLAUDE_CODE_USE_BEDROCK",
    "CLAUDE_CODE_USE_VERTEX",
    "CLAUDE_CODE_USE_FOUNDRY",
    "CLAUDE_CODE_USE_ANTHROPIC_AWS",
    "CLAUDE_CODE_USE_ANTHROPIC_GOOGLE_CLOUD",
    "CLAUDE_CODE_USE_GATEWAY",
    "CLAUDE_CODE_USE_MANTLE",
};

std::string mcp_file(const McpEndpoint& mcp) {
    Json server = Json::object();
    server["type"] = "http";
    server["url"] = mcp.url;
    server["headers"] = bearer(mcp);
    return dump_json(Json{{"mcpServers", Json{{"halvorns", server}}}});
}

// The session id in the file name keeps runs of different sessions from overwriting each other's
// config. Without an MCP endpoint nothing is written, and command then leaves out the option that
// would name the file.
Status stage_files(const RunTerms& t, RunStaging& staging) {
    if (!t.mcp) return ok_status();
    return staging.write(staging.paths().claude_mcp,
                         t.places.temp / ("halvorns-mcp-" + t.request.session_id + ".json"),
                         mcp_file(*t.mcp), "failed to stage the MCP config");
}

void command(const RunTerms& t, const RunFilePaths& files, platform::SpawnRequest& process) {
    const RunRequest& r = t.request;
    auto& a = process.arguments;
    auto& env = process.environment;
    // The requested permission mode is passed on only for a run with credentials and no MCP
    // endpoint. A run that has both still gets "default", and so does one without credentials; the
    // same flag decides on the subprocess scrubbing below.
    const bool named_mode = t.credentials && !t.mcp;
    // With --strict-mcp-config, Claude Code takes MCP servers only from --mcp-config, so servers
    // in the user's own configuration stay out of the run.
    add(a, {"-p", "--verbose", "--output-format", "stream-json", "--input-format", "stream-json",
            "--strict-mcp-config", "--permission-prompt-tool", "stdio", "--permission-mode",
            named_mode ? std::string(permission_mode_name(r.permission_mode)) : "default",
            "--session-id", r.session_id, "--append-system-prompt", r.system_append, "--settings",
            r.settings});
    if (t.mcp) add(a, {"--mcp-config", files.claude_mcp.string()});
    if (r.chrome) add(a, {"--chrome"});
    if (r.model) add(a, {"--model", t.ollama ? t.local_name : *r.model});
    if (r.effort) add(a, {"--effort", t.effort});
    if (t.ollama) {
        // This token is not in kScrubbedEnv, so it is removed here, where the run goes to the
        // local server.
        env.remove("CLAUDE_CODE_OAUTH_TOKEN");
        env.set("ANTHROPIC_BASE_URL", std::string(kOllamaLocalUrl));
        env.set("ANTHROPIC_AUTH_TOKEN", std::string(kOllamaPlaceholderApiKey));
        env.set("ANTHROPIC_API_KEY", "");
        // All three model families point at the local model, so a request for one of them by alias
        // also stays on it.
        env.set("ANTHROPIC_DEFAULT_OPUS_MODEL", t.local_name);
        env.set("ANTHROPIC_DEFAULT_SONNET_MODEL", t.local_name);
        env.set("ANTHROPIC_DEFAULT_HAIKU_MODEL", t.local_name);
        env.set("CLAUDE_CODE_ATTRIBUTION_HEADER", "0");
        env.set("DISABLE_ERROR_REPORTING", "1");
    }
    if (!named_mode) env.set("CLAUDE_CODE_SUBPROCESS_ENV_SCRUB", "1");
    // The account's folder comes last and overrides any earlier value.
    if (r.claude_config_dir) env.then(claude_account_run_env(*r.claude_config_dir));
}

}  // namespace

// A const object at namespace scope is private to its file unless declared extern. constinit has
// it ready before any dynamic initialisation.
extern constinit const HarnessSpec claude_harness = {
    .id = "claude",
    .display_name = "Claude Code",
    .protocol = RunProtocol::claude_stream,
    .scrubbed_env = kScrubbedEnv,
    .local_model_scrubbed_env = kLocalModelScrubbedEnv,
    .append_option = true,
    .stage_files = stage_files,
    .command = command,
};

}  // namespace halvorns
