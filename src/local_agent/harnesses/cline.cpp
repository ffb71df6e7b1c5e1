// Cline: an ACP agent ("cline --acp"); a local model is picked over ACP.
#include "local_agent/harnesses/harness.h"

namespace halvorns {
namespace {

// command sets CLINE_PROVIDER and CLINE_API_KEY again for a local model, so the scrubbing must
// come before it.
constexpr std::string_view kScrubbedEnv[] = {
    "CLINE_API_KEY",  "CLINE_PROVIDER",     "CLINE_MODEL",    "ANTHROPIC_API_KEY",
    "OPENAI_API_KEY", "OPENROUTER_API_KEY", "GEMINI_API_KEY", "XAI_API_KEY",
};

std::string mcp_file(const McpEndpoint& mcp) {
    Json server = Json::object();
    // Differs from the Claude Code config in this transport name, "streamableHttp" instead of
    // "http".
    server["type"] = "streamableHttp";
    server["url"] = mcp.url;
    server["headers"] = bearer(mcp);
    return dump_json(Json{{"mcpServers", Json{{"halvorns", server}}}});
}

Status stage_files(const RunTerms& t, RunStaging& staging) {
    if (!t.mcp) return ok_status();
    return staging.write_settings(staging.paths().cline_mcp, staging.own("cline-mcp.json"),
                                  mcp_file(*t.mcp));
}

void command(const RunTerms& t, const RunFilePaths& files, platform::SpawnRequest& process) {
    auto& env = process.environment;
    add(process.arguments, {"--acp"});
    if (t.bypass) add(process.arguments, {"--yolo"});
    env.set("CLINE_SESSION_BACKEND_MODE", "local");
    env.set("CLINE_NO_AUTO_UPDATE", "1");
    // Only the provider and a placeholder key are set here; the model itself follows in acp_steps
    // once the agent is driven over ACP.
    if (t.ollama) {
        env.set("CLINE_PROVIDER", "ollama");
        env.set("CLINE_API_KEY", std::string(kOllamaPlaceholderApiKey));
    }
    // Set under the same condition as in stage_files, so the variable never names a file that was
    // not staged.
    if (t.mcp) env.set("CLINE_MCP_SETTINGS_PATH", files.cline_mcp.string());
}

// Adds a step for a local model only; other runs leave session.steps as it was.
void acp_steps(const RunTerms& t, AcpSession& session) {
    if (t.ollama) session.steps.push_back({"session/set_model", Json{{"modelId", t.local_name}}});
}

}  // namespace

// The usable probe looks for "--acp" in the help text, so an install that does not offer it is
// reported as found but not usable.
extern constinit const HarnessSpec cline_harness = {
    .id = "cline",
    .display_name = "Cline",
    .protocol = RunProtocol::acp,
    .scrubbed_env = kScrubbedEnv,
    .usable = UsableProbe{{}, "--acp"},
    .stage_files = stage_files,
    .command = command,
    .acp_steps = acp_steps,
};

}  // namespace halvorns
