// Pi: JSON lines out, the prompt on standard input; an extension of ours for a local model or
// the service's tools.
#include "local_agent/harnesses/pi.h"

#include "local_agent/detection.h"
#include "local_agent/harnesses/harness.h"
#include "pi_run_ts.h"

namespace halvorns {
namespace {

bool is_option_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Whether a help text names `option` as a word of its own ("--tools", not "--tools-dir").
bool names_option(std::string_view help, std::string_view option) {
    for (std::size_t at = help.find(option); at != std::string_view::npos;
         at = help.find(option, at + 1)) {
        const std::size_t end = at + option.size();
        const bool starts = at == 0 || !is_option_char(help[at - 1]);
        const bool ends = end == help.size() || !is_option_char(help[end]);
        if (starts && ends) return true;
    }
    return false;
}

// Which options this Pi takes, from its help text: releases differ, and Pi stops at an option
// it does not know. A help text that cannot be read leaves the usual options.
Status before_launch(RunRequest& r) {
    PiOptions options;
    if (auto help = help_text(r.executable, {})) options = pi_options_from_help(*help);
    if (!r.exec && !pi_can_run_read_only(options)) {
        return error("this pi install cannot run read-only - update it and retry");
    }
    r.pi = options;
    return ok_status();
}

// The extension Pi loads for a run on a local model or with the MCP endpoint. It reads its
// settings from the run's environment and writes nothing to disk. The key placeholder is
// replaced by the local server's placeholder key. A Pi without an MCP client of its own
// (registerMcpServer) gets the service's tools from the extension itself, over the MCP HTTP
// transport: each tool the server lists becomes a Pi tool that calls it.
std::string extension() {
    std::string text(reinterpret_cast<const char*>(kPiRunTs), sizeof kPiRunTs);
    const std::string key = "@KEY@";
    text.replace(text.find(key), key.size(), kOllamaPlaceholderApiKey);
    return text;
}

Status stage_files(const RunTerms& t, RunStaging& staging) {
    if (t.ollama || t.mcp) {
        Status s = staging.write_settings(staging.paths().pi_extension, staging.own("pi-run.ts"),
                                          extension());
        if (!s) return s;
    }
    return stage_pi_system_append(t, staging);
}

void command(const RunTerms& t, const RunFilePaths& files, platform::SpawnRequest& process) {
    const RunRequest& r = t.request;
    auto& a = process.arguments;
    auto& env = process.environment;
    add(a, {"--mode", "json"});
    // A Pi without "--session-id" keeps the session under an id of its own; the run is still
    // known to the shell by its session id.
    if (r.pi.session_id) add(a, {"--session-id", r.session_id});
    if (!r.exec && r.pi.exclude_tools) {
        add(a, {"--exclude-tools", "bash,edit,write"});
    } else if (!r.exec) {
        // Only the tools that never write; run start refuses a read-only run for a Pi that can
        // do neither.
        add(a, {"--tools", "read,grep,find,ls"});
    }
    if (t.ollama || t.mcp) add(a, {"-e", files.pi_extension.string()});
    if (t.ollama) add(a, {"--model", "ollama/" + t.local_name});
    if (t.other_model) add(a, {"--model", *r.model});
    if (t.append) add(a, {"--append-system-prompt", files.pi_system.string()});
    env.set("PI_SKIP_VERSION_CHECK", "1");
    if (t.ollama) env.set("HV_OLLAMA_HOST", std::string(kOllamaLocalUrl));
    if (t.mcp) env.set("HV_MCP_URL", t.mcp->url);
}

}  // namespace

extern constinit const HarnessSpec pi_harness = {
    .id = "pi",
    .display_name = "Pi",
    .protocol = RunProtocol::stdin_prompt,
    .scrubbed_env = kPiScrubbedEnv,
    .usable = UsableProbe{{}, "--mode"},
    .append_option = true,
    // The extension fills the MCP server's header from HALVORNS_TOKEN.
    .keeps_service_vars = true,
    .before_launch = before_launch,
    .stage_files = stage_files,
    .command = command,
};

PiOptions pi_options_from_help(std::string_view help) {
    PiOptions options;
    options.session_id = names_option(help, "--session-id");
    options.exclude_tools = names_option(help, "--exclude-tools");
    options.tools = names_option(help, "--tools");
    return options;
}

bool pi_can_run_read_only(const PiOptions& options) {
    return options.exclude_tools || options.tools;
}

Status stage_pi_system_append(const RunTerms& t, RunStaging& staging) {
    if (!t.append) return ok_status();
    return staging.write_settings(staging.paths().pi_system, staging.own("pi-system.md"),
                                  t.request.system_append);
}

}  // namespace halvorns
