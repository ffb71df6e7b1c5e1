/*
 * Turns a RunRequest into what is needed to start an agent: program, arguments, environment,
 * prompt text and, for ACP harnesses, the opening session steps. prepare_run is the entry point
 * and stages the run files first, because build_command puts their paths on the command line.
 * build_command works in a fixed order in which later environment changes override earlier ones:
 * scrub inherited variables, decide on the service credentials, add the harness's own options,
 * apply the Claude account. The service address and token used here come from service_credentials
 * or mcp_endpoint, which check them first.
 */
#include "local_agent/command_line.h"

#include "common/text.h"
#include "local_agent/acp_session.h"
#include "local_agent/catalog.h"
#include "local_agent/claude_accounts/accounts.h"
#include "platform/dirs.h"

namespace halvorns {

namespace fs = std::filesystem;

namespace {

bool is_valid_service_url(std::string_view url) {
    if (url.size() > 512) return false;
    bool allowed = starts_with(url, "https://");
    // Plain http only to this computer: the host must end right after the loopback name, so
    // that "http://localhost.example.com" or "http://localhost@example.com" cannot carry the
    // token in the clear to another host.
    for (std::string_view loopback : {"http://localhost", "http://127.0.0.1"}) {
        if (starts_with(url, loopback)) {
            const std::string_view rest = url.substr(loopback.size());
            allowed = rest.empty() || rest[0] == ':' || rest[0] == '/' || rest[0] == '?' ||
                      rest[0] == '#';
        }
    }
    if (!allowed) return false;
    // The loop steps by whole code points, with next_code_point moving i forward, so spaces and
    // control characters outside ASCII are found too.
    for (std::size_t i = 0; i < url.size();) {
        const char32_t c = next_code_point(url, i);
        if (is_unicode_space(c) || is_control_character(c)) return false;
    }
    return true;
}

// The narrow character set means the token can stand in a header or an environment variable
// without quoting or escaping.
bool is_valid_service_token(std::string_view token) {
    if (token.empty() || token.size() > 4096) return false;
    for (char c : token) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The harnesses that take the system append through an option of their own.
bool takes_append_option(Harness h) {
    // prompt_text relies on this list to decide where the system append goes. A harness listed
    // here must get the append in build_command, or the text is lost; one that is not listed gets
    // it in front of the prompt instead.
    switch (h) {
        case Harness::Claude:
        case Harness::Grok:
        case Harness::Qwen:
        case Harness::Omp:
        case Harness::Pi:
        case Harness::Droid:
            return true;
        default:
            return false;
    }
}

// "--name=value" as one argument. Qwen Code (yargs), Codex and Grok (clap) and Copilot CLI read
// a separate argument that begins with "-" as an option of its own, not as the value before it;
// joined to its option, a text the page chose can only be that option's value. Claude Code, Pi
// and Oh My Pi take the next argument as the value whatever it begins with, and Pi takes no
// joined form at all, so they keep the separate form.
std::string joined(std::string_view option, std::string_view value) {
    // For example, the option "--model" and the value "-x" give the single argument "--model=-x".
    std::string out(option);
    out += '=';
    out += value;
    return out;
}

// The dash counts as part of an option, so that a longer option beginning or ending with the same
// text is not taken for a match.
bool is_option_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Whether a help text names `option` as a word of its own ("--tools", not "--tools-dir").
bool names_option(std::string_view help, std::string_view option) {
    // A rejected hit does not end the search. In "--tools-dir --tools" the first "--tools" is
    // followed by a dash and fails, while the second ends the text and matches.
    for (std::size_t at = help.find(option); at != std::string_view::npos;
         at = help.find(option, at + 1)) {
        const std::size_t end = at + option.size();
        const bool starts = at == 0 || !is_option_char(help[at - 1]);
        const bool ends = end == help.size() || !is_option_char(help[end]);
        if (starts && ends) return true;
    }
    return false;
}

// The path under which Ollama serves its OpenAI-compatible API; harnesses that speak that API get
// this address.
std::string local_v1() {
    std::string url(OLLAMA_LOCAL_URL);
    url.append("/v1");
    return url;
}

// For an Ollama model the config has to define the provider as well as choose the model. The name
// "qwen3:8b" becomes the one entry of provider "ollama" and is selected as "ollama/qwen3:8b", so
// the provider key and that prefix must stay the same. Any other model id is passed through
// unchanged.
std::string opencode_config(const std::string& model) {
    Json config = Json::object();
    if (is_ollama_model_id(model)) {
        const std::string n(ollama_model_name(model));
        Json provider = Json::object();
        provider["npm"] = "@ai-sdk/openai-compatible";
        provider["name"] = "Ollama";
        provider["options"] = Json{{"baseURL", local_v1()}};
        Json models = Json::object();
        models[n] = Json{{"name", n}};
        provider["models"] = std::move(models);
        config["provider"] = Json{{"ollama", std::move(provider)}};
        config["model"] = "ollama/" + n;
    } else {
        config["model"] = model;
    }
    return dump_json(config);
}

}  // namespace

// The installed Pi's own help text decides, so an option it does not name is treated as
// unsupported and build_command avoids it or takes another way.
PiOptions pi_options_from_help(std::string_view help) {
    PiOptions options;
    options.session_id = names_option(help, "--session-id");
    options.exclude_tools = names_option(help, "--exclude-tools");
    options.tools = names_option(help, "--tools");
    return options;
}

// One of the two is enough: either the writing tools can be excluded, or the tools can be narrowed
// to reading ones.
bool pi_can_run_read_only(const PiOptions& options) {
    return options.exclude_tools || options.tools;
}

// Address and token count only as a pair: if one is missing or invalid, neither is used. The
// trimmed forms are what gets checked and returned.
std::optional<ServiceCredentials> service_credentials(const std::optional<std::string>& api_url,
                                                      const std::optional<std::string>& api_token) {
    if (!api_url || !api_token) return std::nullopt;
    const std::string_view url = trim_unicode(*api_url);
    const std::string_view token = trim_unicode(*api_token);
    if (!is_valid_service_url(url) || !is_valid_service_token(token)) return std::nullopt;
    return ServiceCredentials{std::string(url), std::string(token)};
}

// The address and token for the harness's MCP settings, or nothing when the run does not ask for
// MCP or the credentials are unusable.
std::optional<McpEndpoint> mcp_endpoint(const RunRequest& request) {
    if (!request.halvorns_mcp) return std::nullopt;
    auto creds = service_credentials(request.api_url, request.api_token);
    if (!creds) return std::nullopt;
    // These two characters would need escaping inside a quoted settings value. Such an address
    // still passes service_credentials, so build_command then hands it over through the
    // environment instead.
    if (creds->url.find_first_of("\"\\") != std::string::npos) return std::nullopt;
    return creds;
}

// An MCP endpoint calls for a profile in any case. Without one, a profile is used only if the
// request allows profiles and there is an Ollama model or an effort to put in it; a plain model
// choice goes on the command line.
bool codex_settings_in_profile(const RunRequest& r) {
    if (r.harness != Harness::Codex) return false;
    if (mcp_endpoint(r)) return true;
    const bool ollama = r.model && is_ollama_model_id(*r.model);
    return r.codex_profiles && (ollama || r.effort);
}

// For a harness without an append option, "Be brief" and the prompt "Hi" become "Be brief", a line
// "---" and then "Hi". An append of nothing but white space adds no divider.
std::string prompt_text(Harness harness, std::string_view prompt, std::string_view system_append) {
    if (takes_append_option(harness) || trim_unicode(system_append).empty())
        return std::string(prompt);
    std::string out(system_append);
    out += "\n\n---\n\n";
    out += prompt;
    return out;
}

platform::SpawnRequest build_command(const RunRequest& r, const RunFilePlaces& places,
                                     const RunFilePaths& files) {
    platform::SpawnRequest req;
    req.program = r.executable;
    // Omp starts in the temporary folder; prepare_run still records the real run folder in
    // PreparedRun.
    req.working_folder = r.harness == Harness::Omp ? places.temp.string() : r.run_folder;
    req.pipe_stdin = true;
    req.tree = platform::Tree::guarded;

    const auto creds = service_credentials(r.api_url, r.api_token);
    const auto mcp = mcp_endpoint(r);
    const bool bypass = r.permission_mode == "bypassPermissions";
    const bool ollama = r.model && is_ollama_model_id(*r.model);
    // Empty unless the model is an Ollama one, so uses of n must stay behind a check of ollama.
    const std::string n = ollama ? std::string(ollama_model_name(*r.model)) : std::string();
    // ollama and other_model are never both true, so at most one of the two model forms is added.
    // Without a model both are false and the harness uses its own default.
    const bool other_model = r.model && !ollama;
    const bool append = !trim_unicode(r.system_append).empty();
    const std::string placeholder(OLLAMA_PLACEHOLDER_KEY);

    platform::EnvChanges& env = req.environment;
    // Scrubbing comes first, so a variable set further down survives even if it is on the list.
    for (std::string_view name : scrubbed_env(r.harness)) env.remove(std::string(name));
    if (ollama) {
        for (std::string_view name : local_model_scrubbed_env(r.harness))
            env.remove(std::string(name));
    }
    // With the MCP endpoint the credentials reach the harness only through its MCP settings,
    // except for Grok, which reads them from its environment, and Pi, whose extension fills the
    // MCP header from HALVORNS_TOKEN.
    const bool keeps_service_vars = r.harness == Harness::Grok || r.harness == Harness::Pi;
    // Four cases: valid credentials without MCP are set for any harness; with MCP they are set for
    // Grok and Pi and removed for the others; without valid credentials they are removed for all.
    // Removing matters because the child would otherwise inherit values from the app's own
    // environment.
    if (creds && (!mcp || keeps_service_vars)) {
        env.set("HALVORNS_API_URL", creds->url);
        env.set("HALVORNS_TOKEN", creds->token);
    } else {
        env.remove("HALVORNS_API_URL");
        env.remove("HALVORNS_TOKEN");
    }

    // Texts the page chose that may begin with "-" (the system append, the session id, the
    // local name of an ollama model) go joined to their option wherever the harness's parser
    // would otherwise read them as options (see `joined`). Every other chosen text cannot begin
    // with "-": a usable model id begins with a letter, folders and run files are absolute
    // paths, the settings are a JSON object and effort and modes are fixed words.
    std::vector<std::string>& a = req.arguments;
    auto add = [&](std::initializer_list<std::string> items) {
        for (const auto& item : items) a.push_back(item);
    };
    // Empty when no effort was chosen, so its uses below are guarded by r.effort.
    const std::string effort = r.effort ? std::string(effort_text(*r.effort)) : std::string();

    switch (r.harness) {
        case Harness::Claude: {
            // The requested permission mode is passed on only when the credentials go through the
            // environment. With an MCP endpoint, or without credentials, the run starts in
            // "default" and permission asks come over the stream.
            const bool named_mode = creds && !mcp;
            add({"-p", "--verbose", "--output-format", "stream-json", "--input-format",
                 "stream-json", "--strict-mcp-config", "--permission-prompt-tool", "stdio",
                 "--permission-mode", named_mode ? r.permission_mode : "default", "--session-id",
                 r.session_id, "--append-system-prompt", r.system_append, "--settings",
                 r.settings});
            if (mcp) add({"--mcp-config", files.claude_mcp.string()});
            if (r.chrome) add({"--chrome"});
            // The bare local name is used for Ollama, since the address set below leads straight
            // to that server.
            if (r.model) add({"--model", ollama ? n : *r.model});
            if (r.effort) add({"--effort", effort});
            if (ollama) {
                // An inherited login token must not compete with the placeholder key meant for the
                // local server.
                env.remove("CLAUDE_CODE_OAUTH_TOKEN");
                env.set("ANTHROPIC_BASE_URL", std::string(OLLAMA_LOCAL_URL));
                env.set("ANTHROPIC_AUTH_TOKEN", placeholder);
                env.set("ANTHROPIC_API_KEY", "");
                // The three model aliases all lead to the chosen local model, so a request Claude
                // Code makes for a different tier still names a model the local server has.
                env.set("ANTHROPIC_DEFAULT_OPUS_MODEL", n);
                env.set("ANTHROPIC_DEFAULT_SONNET_MODEL", n);
                env.set("ANTHROPIC_DEFAULT_HAIKU_MODEL", n);
                env.set("CLAUDE_CODE_ATTRIBUTION_HEADER", "0");
                env.set("DISABLE_ERROR_REPORTING", "1");
            }
            // The exact opposite of named_mode: the setting is left out only for runs that hand
            // the service variables over in the environment.
            if (!named_mode) env.set("CLAUDE_CODE_SUBPROCESS_ENV_SCRUB", "1");
            break;
        }
        case Harness::Codex: {
            // A read-only run stays read-only even if the permission mode is bypassPermissions,
            // because exec is tested first.
            const char* sandbox = !r.exec  ? "read-only"
                                  : bypass ? "danger-full-access"
                                           : "workspace-write";
            add({"exec", "--json", "--skip-git-repo-check", "--sandbox", sandbox, "--cd",
                 r.run_folder});
            // The local provider and the effort are the profile's when there is one.
            const bool profile = codex_settings_in_profile(r);
            // Passing the provider here as well would repeat what the profile says. The model
            // itself is not left to the profile and is always given on the command line.
            if (ollama && !profile) add({"-c", "model_provider=ollama"});
            if (ollama) add({joined("--model", n)});
            if (other_model) add({"--model", *r.model});
            if (r.effort && !profile) {
                // Codex reads the value as TOML, hence the inner quotes: the effort high gives
                // model_reasoning_effort="high".
                add({"-c", "model_reasoning_effort=\"" + effort + "\""});
            }
            // The session id makes the profile name unique to this run.
            if (profile) add({"--profile", "halvorns-run-" + r.session_id});
            // A lone dash makes Codex read the prompt from standard input, and as the positional
            // argument it stands last.
            add({"-"});
            env.remove("HALVORNS_MCP_TOKEN");
            break;
        }
        case Harness::Grok:
            add({"--output-format", "streaming-messages-json", "--always-approve",
                 joined("--session-id", r.session_id), joined("--rules", r.system_append)});
            if (other_model) add({"--model", *r.model});
            if (r.effort) add({"--reasoning-effort", effort});
            // The prompt goes through a staged file, not the argument list.
            add({"--prompt-file", files.prompt_file.string()});
            break;
        case Harness::Hermes:
            // The options belong to the program itself and so stand before the "acp" subcommand.
            add({"--accept-hooks"});
            if (bypass) add({"--yolo"});
            if (r.effort) add({"--reasoning", effort});
            add({"acp"});
            break;
        case Harness::OpenCode:
            add({"acp"});
            if (r.model) env.set("OPENCODE_CONFIG_CONTENT", opencode_config(*r.model));
            // A read-only run has to ask before edits, shell commands and web fetches, whatever
            // the permission mode. An ordinary run that may write sets nothing here and keeps
            // OpenCode's own defaults.
            if (!r.exec) {
                env.set("OPENCODE_PERMISSION", R"({"edit":"ask","bash":"ask","webfetch":"ask"})");
            } else if (bypass) {
                env.set("OPENCODE_PERMISSION", R"({"*":"allow"})");
            }
            env.set("OPENCODE_DISABLE_PROJECT_CONFIG", "1");
            env.set("OPENCODE_DISABLE_AUTOUPDATE", "1");
            break;
        case Harness::Qwen: {
            // exec is tested first, so a read-only run gets "plan" even with bypassPermissions.
            const char* approval = !r.exec ? "plan" : bypass ? "yolo" : "default";
            add({"--acp", "--approval-mode", approval, "--exclude-tools", "ask_user_question"});
            if (append) add({joined("--append-system-prompt", r.system_append)});
            if (ollama) add({"--auth-type", "openai", joined("--model", n)});
            if (other_model) add({"--model", *r.model});
            if (bypass) env.set("QWEN_CODE_SUPPRESS_YOLO_WARNING", "1");
            // These variables belong with the "--auth-type openai" option above: Qwen Code then
            // talks to Ollama as to an OpenAI server.
            if (ollama) {
                env.set("OPENAI_API_KEY", placeholder);
                env.set("OPENAI_BASE_URL", local_v1());
                env.set("OPENAI_MODEL", n);
            }
            break;
        }
        case Harness::Omp:
            if (bypass) add({"--yolo"});
            // The option gets the path of the staged file here, not the text itself as with Claude
            // or Qwen.
            if (append) add({"--append-system-prompt", files.pi_system.string()});
            add({"acp"});
            break;
        case Harness::Pool:
            add({"acp"});
            // The "acp" call carries no model option, so the local model is chosen through the
            // environment alone.
            if (ollama) {
                env.set("POOLSIDE_STANDALONE_BASE_URL", local_v1());
                env.set("POOLSIDE_API_KEY", placeholder);
                env.set("POOLSIDE_STANDALONE_MODEL", n);
            }
            break;
        case Harness::Dsh:
            add({"--profile", "acp"});
            if (ollama) add({"--patch", files.dsh_patch.string()});
            if (ollama) env.set("HALVORNS_OLLAMA_KEY", placeholder);
            // As with the other harnesses, read-only wins over bypass. A run that may write but
            // does not bypass leaves this variable unset here.
            if (!r.exec) {
                env.set("DSH_PERMISSION_MODE", "read-only");
            } else if (bypass) {
                env.set("DSH_PERMISSION_MODE", "danger-full-access");
            }
            break;
        case Harness::Pi:
            add({"--mode", "json"});
            // A Pi without "--session-id" keeps the session under an id of its own; the run is
            // still known to the shell by its session id.
            if (r.pi.session_id) add({"--session-id", r.session_id});
            // Excluding by name is preferred where supported, because it leaves Pi's other tools
            // available; the fallback narrows the run to the four it names.
            if (!r.exec && r.pi.exclude_tools) {
                add({"--exclude-tools", "bash,edit,write"});
            } else if (!r.exec) {
                // Only the tools that never write; run start refuses a read-only run for a Pi
                // that can do neither.
                add({"--tools", "read,grep,find,ls"});
            }
            // One extension serves both purposes, so it is loaded once if either is needed;
            // HV_OLLAMA_HOST and HV_MCP_URL below tell it which apply.
            if (ollama || mcp) add({"-e", files.pi_extension.string()});
            if (ollama) add({"--model", "ollama/" + n});
            if (other_model) add({"--model", *r.model});
            if (append) add({"--append-system-prompt", files.pi_system.string()});
            env.set("PI_SKIP_VERSION_CHECK", "1");
            if (ollama) env.set("HV_OLLAMA_HOST", std::string(OLLAMA_LOCAL_URL));
            // Only the address is set here. The token is already in HALVORNS_TOKEN, because Pi is
            // among the harnesses that keep the service variables.
            if (mcp) env.set("HV_MCP_URL", mcp->url);
            break;
        case Harness::Droid:
            add({"exec", "-o", "stream-json"});
            // A read-only run gets neither of these options and stays at Droid's own default
            // level; a run that may write gets exactly one.
            if (r.exec && bypass) add({"--skip-permissions-unsafe"});
            if (r.exec && !bypass) add({"--auto", "medium"});
            // One settings file covers the local model and the MCP server, so it is passed if
            // either is in use. The custom model named below depends on it.
            if (ollama || mcp) add({"--settings", files.droid_settings.string()});
            if (ollama) add({"-m", "custom:hv-ollama-" + n});
            if (other_model) add({"-m", *r.model});
            if (append) add({"--append-system-prompt-file", files.droid_system.string()});
            add({"-f", files.prompt_file.string()});
            env.set("FACTORY_DROID_AUTO_UPDATE_ENABLED", "false");
            break;
        case Harness::OpenClaw:
            add({"agent", "exec", "--json", "--cwd", r.run_folder, "--timeout", "0"});
            if (ollama || mcp) add({"--config", files.openclaw_config.string()});
            if (ollama) add({"--model", "ollama/" + n});
            if (other_model) add({"--model", *r.model});
            add({"--message-file", files.prompt_file.string()});
            // The include root matters only together with the config file, and is set only if
            // staging produced one.
            if ((ollama || mcp) && files.openclaw_include_root) {
                env.set("OPENCLAW_INCLUDE_ROOTS", files.openclaw_include_root->string());
            }
            if (ollama) env.set("OLLAMA_API_KEY", std::string(OPENCLAW_OLLAMA_PLACEHOLDER_KEY));
            break;
        case Harness::Copilot:
            add({"--acp", "--no-auto-update"});
            if (bypass) add({"--yolo"});
            if (ollama) add({joined("--model", n)});
            if (other_model) add({"--model", *r.model});
            // The local server is set up through these variables; the model is named both here and
            // in the option above.
            if (ollama) {
                env.set("COPILOT_PROVIDER_BASE_URL", local_v1());
                env.set("COPILOT_PROVIDER_API_KEY", "");
                env.set("COPILOT_PROVIDER_WIRE_API", "responses");
                env.set("COPILOT_MODEL", n);
                env.set("COPILOT_OFFLINE", "true");
            }
            break;
        case Harness::Cline:
            add({"--acp"});
            if (bypass) add({"--yolo"});
            env.set("CLINE_SESSION_BACKEND_MODE", "local");
            env.set("CLINE_NO_AUTO_UPDATE", "1");
            // Only the provider and its key are set here. The model follows once the session is
            // open, through the "session/set_model" step from acp_session_for.
            if (ollama) {
                env.set("CLINE_PROVIDER", "ollama");
                env.set("CLINE_API_KEY", placeholder);
            }
            if (mcp) env.set("CLINE_MCP_SETTINGS_PATH", files.cline_mcp.string());
            break;
    }

    // The account's folder comes last and overrides any earlier value.
    if (r.harness == Harness::Claude && r.claude_config_dir) {
        env.then(claude_account_run_env(*r.claude_config_dir));
    }
    return req;
}

// Gives null for a harness that does not speak ACP, and prepare_run stores that null as it is. For
// the others it collects what has to be sent inside the session because build_command did not put
// it on the command line.
std::shared_ptr<AcpSession> acp_session_for(const RunRequest& r) {
    if (harness_protocol(r.harness) != RunProtocol::Acp) return nullptr;
    auto session = std::make_shared<AcpSession>();
    // Without an endpoint the server list stays empty. With one, the token travels as an
    // Authorization header of the form "Bearer" and the token, not in the address.
    if (auto mcp = mcp_endpoint(r)) {
        Json server = Json::object();
        server["type"] = "http";
        server["name"] = "halvorns";
        server["url"] = mcp->url;
        server["headers"] =
            Json::array({Json{{"name", "Authorization"}, {"value", "Bearer " + mcp->token}}});
        session->mcp_servers.push_back(std::move(server));
    }
    const bool ollama = r.model && is_ollama_model_id(*r.model);
    const std::string n = ollama ? std::string(ollama_model_name(*r.model)) : std::string();
    // Cline needs this step only for a local model and gets the bare name. Omp needs one for any
    // chosen model and gets a local one with its prefix: the name "qwen3:8b" is sent as
    // "ollama/qwen3:8b". Without a chosen model neither has a step.
    if (r.harness == Harness::Cline && ollama) {
        session->steps.push_back({"session/set_model", Json{{"modelId", n}}});
    } else if (r.harness == Harness::Omp && r.model) {
        Json params = Json::object();
        params["configId"] = "model";
        params["value"] = ollama ? "ollama/" + n : *r.model;
        session->steps.push_back({"session/set_config_option", std::move(params)});
    }
    return session;
}

// Nothing is started here: the result is a complete description of the run. If staging fails, its
// error is returned before any other part is built.
Result<PreparedRun> prepare_run(const RunRequest& request, ChannelPtr channel) {
    // The same places go to staging and to build_command, so both work with the same temporary
    // folder.
    const RunFilePlaces places = run_file_places();
    auto staged = stage_run_files(request, places);
    if (!staged) return std::move(staged).take_error();
    PreparedRun run;
    run.session_id = request.session_id;
    run.harness = request.harness;
    run.protocol = harness_protocol(request.harness);
    run.run_folder = request.run_folder;
    run.command = build_command(request, places, *staged);
    run.prompt_text = prompt_text(request.harness, request.prompt, request.system_append);
    // The list of staged files travels with the run, so whoever ends the run knows which files
    // belong to it.
    run.run_files = staged->all;
    run.read_only = !request.exec;
    run.acp = acp_session_for(request);
    run.channel = std::move(channel);
    return run;
}

}  // namespace halvorns
