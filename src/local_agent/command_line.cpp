#include "local_agent/command_line.h"

#include "common/text.h"
#include "local_agent/acp_session.h"
#include "local_agent/catalog.h"
#include "local_agent/harnesses/harness.h"

namespace halvorns {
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

}  // namespace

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

std::string prompt_text(Harness harness, std::string_view prompt, std::string_view system_append) {
    if (harness_spec(harness).append_option || trim_unicode(system_append).empty())
        return std::string(prompt);
    std::string out(system_append);
    out += "\n\n---\n\n";
    out += prompt;
    return out;
}

Status prepare_for_harness(RunRequest& request) {
    const auto before_launch = harness_spec(request.harness).before_launch;
    return before_launch ? before_launch(request) : ok_status();
}

platform::SpawnRequest build_command(const RunRequest& r, const RunFilePlaces& places,
                                     const RunFilePaths& files) {
    const HarnessSpec& spec = harness_spec(r.harness);
    const RunTerms terms = run_terms(r, places);
    platform::SpawnRequest req;
    req.program = r.executable;
    req.working_folder = r.run_folder;
    req.pipe_stdin = true;
    req.tree = platform::Tree::guarded;

    platform::EnvChanges& env = req.environment;
    for (std::string_view name : spec.scrubbed_env) env.remove(std::string(name));
    if (terms.ollama) {
        for (std::string_view name : spec.local_model_scrubbed_env) env.remove(std::string(name));
    }
    // With the MCP endpoint the credentials reach the harness only through its MCP settings,
    // except for the harnesses that read them from their environment.
    if (terms.credentials && (!terms.mcp || spec.keeps_service_vars)) {
        env.set("HALVORNS_API_URL", terms.credentials->url);
        env.set("HALVORNS_TOKEN", terms.credentials->token);
    } else {
        env.remove("HALVORNS_API_URL");
        env.remove("HALVORNS_TOKEN");
    }

    // Texts the page chose that may begin with "-" (the system append, the session id, the
    // local name of an ollama model) go joined to their option wherever the harness's parser
    // would otherwise read them as options (see `joined`). Every other chosen text cannot begin
    // with "-": a usable model id begins with a letter, folders and run files are absolute
    // paths, the settings are a JSON object and effort and modes are fixed words.
    spec.command(terms, files, req);
    return req;
}

std::shared_ptr<AcpSession> acp_session_for(const RunRequest& r) {
    const HarnessSpec& spec = harness_spec(r.harness);
    if (spec.protocol != RunProtocol::acp) return nullptr;
    auto session = std::make_shared<AcpSession>();
    if (auto mcp = mcp_endpoint(r)) {
        Json server = Json::object();
        server["type"] = "http";
        server["name"] = "halvorns";
        server["url"] = mcp->url;
        server["headers"] =
            Json::array({Json{{"name", "Authorization"}, {"value", "Bearer " + mcp->token}}});
        session->mcp_servers.push_back(std::move(server));
    }
    if (spec.acp_steps) {
        const RunFilePlaces places;
        spec.acp_steps(run_terms(r, places), *session);
    }
    return session;
}

Result<PreparedRun> prepare_run(const RunRequest& request, ChannelPtr channel) {
    const RunFilePlaces places = run_file_places();
    const RunFilePaths staged = HV_TRY(stage_run_files(request, places));
    PreparedRun run;
    run.session_id = request.session_id;
    run.harness = request.harness;
    run.protocol = harness_protocol(request.harness);
    run.run_folder = request.run_folder;
    run.command = build_command(request, places, staged);
    run.prompt_text = prompt_text(request.harness, request.prompt, request.system_append);
    run.run_files = staged.all;
    run.read_only = !request.exec;
    run.acp = acp_session_for(request);
    run.channel = std::move(channel);
    return run;
}

}  // namespace halvorns
