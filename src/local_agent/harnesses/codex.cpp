// Codex: driven by "codex exec" with the prompt on standard input.
#include "local_agent/harnesses/codex.h"

#include <algorithm>
#include <cstdint>

#include "common/model_id.h"
#include "common/text.h"
#include "local_agent/detection.h"
#include "local_agent/harnesses/harness.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/program_paths.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScrubbedEnv[] = {
    "OPENAI_API_KEY",
    "OPENAI_BASE_URL",
    "CODEX_API_KEY",
    "CODEX_SANDBOX",
    "CODEX_SANDBOX_NETWORK_DISABLED",
};
// Codex's address of its local provider, as the program reads it.
constexpr std::string_view kLocalModelScrubbedEnv[] = {"CODEX_OSS_BASE_URL", "CODEX_OSS_PORT"};

constexpr std::string_view kProbeArguments[] = {"exec"};
constexpr std::string_view kListingArguments[] = {"debug", "models"};

// The time Codex is given to tell its version before a run.
constexpr int kVersionLimitSeconds = 15;

struct CatalogModel {
    std::optional<std::string> slug;
    std::optional<std::string> display_name;
    std::optional<std::string> visibility;
    std::optional<std::int64_t> priority;
};

// An optional string member: absent or null reads as none; any other non-string spoils the
// whole catalog.
bool optional_text(const Json& object, const char* key, std::optional<std::string>& into) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
}

std::optional<std::vector<CatalogModel>> parse_catalog(std::string_view output) {
    const Json doc = parse_json(output).value_or(Json());
    if (!doc.is_object()) return std::nullopt;
    auto models = doc.find("models");
    if (models == doc.end() || !models->is_array()) return std::nullopt;
    std::vector<CatalogModel> out;
    for (const Json& entry : *models) {
        if (!entry.is_object()) return std::nullopt;
        CatalogModel m;
        if (!optional_text(entry, "slug", m.slug) ||
            !optional_text(entry, "display_name", m.display_name) ||
            !optional_text(entry, "visibility", m.visibility)) {
            return std::nullopt;
        }
        auto priority = entry.find("priority");
        if (priority != entry.end() && !priority->is_null()) {
            if (priority->is_number_unsigned()) {
                const auto value = priority->get<std::uint64_t>();
                if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
                m.priority = static_cast<std::int64_t>(value);
            } else if (priority->is_number_integer()) {
                m.priority = priority->get<std::int64_t>();
            } else {
                return std::nullopt;
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

std::string_view trim_quotes(std::string_view text) {
    while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
    return text;
}

std::optional<std::string> nonempty_env(const char* name) {
    auto value = platform::env_get(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

DiscoveredModels read_listing(std::string_view output) {
    return {read_codex_catalog(output), std::nullopt};
}

// The local Ollama models, and the default model of Codex's settings file.
void add_outside_models(DiscoveredModels& found) {
    for (ModelChoice& m : detect_ollama().models) found.models.push_back(std::move(m));
    if (auto path = codex_config_path()) {
        if (auto text = platform::read_file(*path)) {
            found.default_model = read_codex_default_model(*text);
        }
    }
}

// Whether the run is given its settings (the local provider, the effort, the service's MCP
// server) in a profile of its own: always with the MCP endpoint (run start refuses a Codex that
// cannot read one), else when it sets anything and its Codex reads profiles. Older releases
// take those settings as "-c" overrides, which newer ones have deprecated.
bool settings_in_profile(const RunRequest& r) {
    if (mcp_endpoint(r)) return true;
    const bool ollama = r.model && is_ollama_model_id(*r.model);
    return r.codex_profiles && (ollama || r.effort);
}

// Codex reads a run's own profile ("--profile NAME": the file "NAME.config.toml" in its
// settings folder, layered over the user's settings) from 0.134 on.
bool version_reads_profiles(const std::string& exe) {
    const auto version = harness_version(exe, kVersionLimitSeconds);
    return version && !(version->major == 0 && version->minor <= 133);
}

// Codex is handed the service's tools through a profile in its own settings folder, which only
// versions from 0.134 on read safely. A run without them that sets the local provider or the
// effort gives them in a profile where the settings folder is known and there (Codex makes it at
// its first start, and its model listing does too) and the version reads profiles, and as "-c"
// overrides to an older one. Stale profiles are swept whenever a profile is going to be written.
Status before_launch(RunRequest& r) {
    const std::optional<fs::path> home = codex_home();
    if (mcp_endpoint(r)) {
        if (!home) {
            return error(
                "could not tell where Codex keeps its settings (CODEX_HOME) to hand this run "
                "Halvorns' tools");
        }
        if (!version_reads_profiles(r.executable)) {
            return error(
                "this Codex is too old to be handed Halvorns' tools safely - update it to "
                "0.134 or newer and retry");
        }
        sweep_stale_codex_profiles(*home);
        r.codex_profiles = true;
    } else if ((r.model && is_ollama_model_id(*r.model)) || r.effort) {
        std::error_code ec;
        if (!home || !fs::is_directory(*home, ec) || !version_reads_profiles(r.executable)) {
            return ok_status();
        }
        sweep_stale_codex_profiles(*home);
        r.codex_profiles = true;
    }
    return ok_status();
}

// The run's Codex settings as one layer over the user's own: the keys Codex reads from its
// "config.toml", so nothing goes on the command line as a "-c" override. The service's tools are
// approved in their own server's table and nowhere else: they need no question, and "codex exec"
// has nobody to ask, so without it every call of them is refused.
std::string profile(const RunTerms& t) {
    std::string out = "# Written by Halvorns for one Codex run and removed when it ends.\n";
    if (t.ollama) out += "model_provider = \"ollama\"\n";
    if (t.request.effort) out += "model_reasoning_effort = \"" + t.effort + "\"\n";
    if (t.mcp) {
        out +=
            "[mcp_servers.halvorns]\n"
            "url = \"" +
            t.mcp->url +
            "\"\n"
            "http_headers = { Authorization = \"Bearer " +
            t.mcp->token +
            "\" }\n"
            "default_tools_approval_mode = \"approve\"\n";
    }
    return out;
}

Status stage_files(const RunTerms& t, RunStaging& staging) {
    if (!settings_in_profile(t.request)) return ok_status();
    if (!t.places.codex_home) return staging.fail_settings("no Codex settings folder");
    return staging.write_settings(
        staging.paths().codex_profile,
        *t.places.codex_home / ("halvorns-run-" + t.request.session_id + ".config.toml"),
        profile(t));
}

void command(const RunTerms& t, const RunFilePaths&, platform::SpawnRequest& process) {
    const RunRequest& r = t.request;
    auto& a = process.arguments;
    const char* sandbox = !r.exec    ? "read-only"
                          : t.bypass ? "danger-full-access"
                                     : "workspace-write";
    add(a, {"exec", "--json", "--skip-git-repo-check", "--sandbox", sandbox, "--cd", r.run_folder});
    // The local provider and the effort are the profile's when there is one.
    const bool in_profile = settings_in_profile(r);
    if (t.ollama && !in_profile) add(a, {"-c", "model_provider=ollama"});
    if (t.ollama) add(a, {joined("--model", t.local_name)});
    if (t.other_model) add(a, {"--model", *r.model});
    if (r.effort && !in_profile) add(a, {"-c", "model_reasoning_effort=\"" + t.effort + "\""});
    if (in_profile) add(a, {"--profile", "halvorns-run-" + r.session_id});
    add(a, {"-"});
    process.environment.remove("HALVORNS_MCP_TOKEN");
}

}  // namespace

extern constinit const HarnessSpec codex_harness = {
    .id = "codex",
    .display_name = "Codex",
    .protocol = RunProtocol::stdin_prompt,
    .scrubbed_env = kScrubbedEnv,
    .local_model_scrubbed_env = kLocalModelScrubbedEnv,
    .usable = UsableProbe{kProbeArguments, "--json"},
    .listing_arguments = kListingArguments,
    .read_listing = read_listing,
    .add_outside_models = add_outside_models,
    .before_launch = before_launch,
    .stage_files = stage_files,
    .command = command,
};

std::vector<ModelChoice> read_codex_catalog(std::string_view output) {
    auto catalog = parse_catalog(output);
    if (!catalog) return {};
    std::vector<CatalogModel> kept;
    for (CatalogModel& m : *catalog) {
        if (m.visibility != "list" || !m.slug || !is_usable_model_id(*m.slug)) continue;
        kept.push_back(std::move(m));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const CatalogModel& a, const CatalogModel& b) {
        if (!a.priority || !b.priority) return a.priority.has_value() && !b.priority;
        return *a.priority < *b.priority;
    });
    std::vector<ModelChoice> models;
    for (const CatalogModel& m : kept) {
        if (models.size() >= kModelListCap) break;
        const bool named = m.display_name && !trim_unicode(*m.display_name).empty();
        models.push_back({*m.slug, named ? *m.display_name : *m.slug});
    }
    return models;
}

std::optional<std::string> read_codex_default_model(std::string_view config_toml) {
    const std::string text = utf8_lossy(config_toml);
    for (std::string_view raw : split_lines(text)) {
        const std::string_view line = trim_unicode(raw);
        if (line.empty()) continue;
        if (line.front() == '[') break;
        if (!starts_with(line, "model")) continue;
        const std::string_view rest = trim_unicode(line.substr(5));
        if (!starts_with(rest, "=")) continue;
        const std::string_view value = trim_quotes(trim_unicode(rest.substr(1)));
        if (!is_usable_model_id(value)) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> codex_config_path() {
    if (auto codex_home = nonempty_env("CODEX_HOME")) {
        return platform::join_path(*codex_home, "config.toml");
    }
    if (auto home = nonempty_env("HOME")) {
        return platform::join_path(platform::join_path(*home, ".codex"), "config.toml");
    }
    return std::nullopt;
}

}  // namespace halvorns
