/*
 * Works out which files a harness needs for one run, builds their contents and writes them, and
 * removes them again. stage_run_files is the centre: it takes the request and the places from
 * run_file_places, picks the builders that fit the harness, and passes each result through
 * write_run_file. Every written path is collected in one list, which serves both the clean-up
 * after a failed step and remove_run_files later. Codex profiles go to the Codex home instead of
 * the temporary folder, so leftovers there have a sweep of their own, which finds them by name and
 * age.
 */
#include "local_agent/run_files.h"

#include "common/text.h"
#include "common/utf8_path.h"
#include "local_agent/catalog.h"
#include "local_agent/command_line.h"
#include "platform/dirs.h"
#include "platform/env.h"
#include "platform/new_file.h"

namespace halvorns {

namespace fs = std::filesystem;

// Ends staging with the failure of one step.
#define STAGE(expr)                             \
    if (Status staged_ = (expr); !staged_) {    \
        return std::move(staged_).take_error(); \
    }

namespace {

// The extension Pi loads for a run on a local model or with the MCP endpoint. It reads its
// settings from the run's environment and writes nothing to disk. The key placeholder is
// replaced by the local server's placeholder key. A Pi without an MCP client of its own
// (registerMcpServer) gets the service's tools from the extension itself, over the MCP HTTP
// transport: each tool the server lists becomes a Pi tool that calls it.
constexpr std::string_view kPiExtension =
    R"PI(// Halvorns: one run's extension. Nothing here is written to ~/.pi.
export default async function(pi: any) {
  const host = (process.env.HV_OLLAMA_HOST ?? "").replace(/\/+$/, "");
  if (host) {
    let models: any[] = [];
    try {
      const res = await fetch(host + "/api/tags", { signal: AbortSignal.timeout(3000) });
      const got = (await res.json())?.models;
      if (Array.isArray(got)) models = got;
    } catch {}
    pi.registerProvider("ollama", {
      name: "Ollama",
      baseUrl: host + "/v1",
      api: "openai-completions",
      apiKey: "@KEY@",
      models: models.map((m: any) => ({
        id: m.name, name: m.name, reasoning: false, input: ["text"],
        cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 },
        contextWindow: m.details?.context_length ?? 32768, maxTokens: 8192
      }))
    });
  }
  const url = process.env.HV_MCP_URL;
  if (!url) return;
  const description = "Halvorns: the team's tasks, pages, chat and tools";
  if (typeof pi.registerMcpServer === "function") {
    pi.registerMcpServer("halvorns", {
      url,
      headers: { Authorization: "Bearer ${HALVORNS_TOKEN}" },
      exposure: "direct",
      description
    });
    return;
  }
  const headers: Record<string, string> = {
    "Content-Type": "application/json",
    Accept: "application/json, text/event-stream",
    Authorization: "Bearer " + (process.env.HALVORNS_TOKEN ?? "")
  };
  let next = 0;
  const call = async (method: string, params: any, signal?: AbortSignal) => {
    const id = method.startsWith("notifications/") ? undefined : ++next;
    const res = await fetch(url, {
      method: "POST", headers, signal: signal ?? AbortSignal.timeout(30000),
      body: JSON.stringify({ jsonrpc: "2.0", id, method, params })
    });
    const session = res.headers.get("mcp-session-id");
    if (session) headers["Mcp-Session-Id"] = session;
    const text = await res.text();
    if (id === undefined) return;
    if (!res.ok) throw new Error(method + ": HTTP " + res.status);
    const answers = (res.headers.get("content-type") ?? "").includes("text/event-stream")
      ? text.split(/\r?\n/).filter((l) => l.startsWith("data:")).map((l) => JSON.parse(l.slice(5)))
      : [JSON.parse(text)];
    const answer = answers.find((a: any) => a?.id === id);
    if (!answer || answer.error) throw new Error(method + ": " + (answer?.error?.message ?? "no answer"));
    return answer.result;
  };
  try {
    await call("initialize", {
      protocolVersion: "2025-03-26", capabilities: {},
      clientInfo: { name: "halvorns-pi-run", version: "1" }
    });
    await call("notifications/initialized", {});
    const listed = await call("tools/list", {});
    for (const tool of listed?.tools ?? []) {
      pi.registerTool({
        name: tool.name,
        label: tool.title ?? tool.name,
        description: tool.description ?? description,
        parameters: tool.inputSchema ?? { type: "object", properties: {} },
        async execute(_id: string, params: any, signal?: AbortSignal) {
          const done = await call("tools/call", { name: tool.name, arguments: params ?? {} }, signal);
          const content = (done?.content ?? []).map((c: any) =>
            c?.type === "text" || c?.type === "image" ? c : { type: "text", text: JSON.stringify(c) });
          if (done?.isError) throw new Error(content.map((c: any) => c.text ?? "").join("\n"));
          return { content, details: {} };
        }
      });
    }
  } catch (e) {
    console.error("halvorns: the service's tools are not available: " + e);
  }
}
)PI";

// The address for harnesses that use Ollama's OpenAI-compatible interface, which lives under
// "/v1"; openclaw_config uses the bare address instead.
std::string local_v1() {
    std::string url(OLLAMA_LOCAL_URL);
    url.append("/v1");
    return url;
}

// The token goes into the file in plain text, which is why these files are created as private ones
// and removed with the run.
Json bearer(const McpEndpoint& mcp) {
    return Json{{"Authorization", "Bearer " + mcp.token}};
}

// Nested as server name, then settings, under "mcpServers". cline_mcp_file has the same layout but
// another "type" value, so the two can't be swapped.
std::string claude_mcp_file(const McpEndpoint& mcp) {
    Json server = Json::object();
    server["type"] = "http";
    server["url"] = mcp.url;
    server["headers"] = bearer(mcp);
    return dump_json(Json{{"mcpServers", Json{{"halvorns", server}}}});
}

// The run's Codex settings as one layer over the user's own: the keys Codex reads from its
// "config.toml", so nothing goes on the command line as a "-c" override. The service's tools are
// approved in their own server's table and nowhere else: they need no question, and "codex exec"
// has nobody to ask, so without it every call of them is refused.
std::string codex_profile(bool ollama, const std::optional<Effort>& effort,
                          const std::optional<McpEndpoint>& mcp) {
    std::string out = "# Written by Halvorns for one Codex run and removed when it ends.\n";
    if (ollama) out += "model_provider = \"ollama\"\n";
    if (effort) out += "model_reasoning_effort = \"" + std::string(effort_text(*effort)) + "\"\n";
    // The table must come last: in TOML every key after a table header belongs to that table, so a
    // top-level key such as model_provider added below it would become a setting of the MCP
    // server.
    if (mcp) {
        out +=
            "[mcp_servers.halvorns]\n"
            "url = \"" +
            mcp->url +
            "\"\n"
            "http_headers = { Authorization = \"Bearer " +
            mcp->token +
            "\" }\n"
            "default_tools_approval_mode = \"approve\"\n";
    }
    return out;
}

// The script must contain the marker: without it find gives npos and replace throws
// std::out_of_range. Only the first occurrence is replaced, so the marker may stand in the script
// just once.
std::string pi_extension() {
    std::string text(kPiExtension);
    const std::string key = "@KEY@";
    text.replace(text.find(key), key.size(), OLLAMA_PLACEHOLDER_KEY);
    return text;
}

// Either part may be absent: without `n` there is no "customModels", without `mcp` no "mcp" key.
// stage_run_files calls this only when at least one is there.
std::string droid_settings(const std::optional<std::string>& n,
                           const std::optional<McpEndpoint>& mcp) {
    Json out = Json::object();
    if (n) {
        Json model = Json::object();
        model["model"] = *n;
        model["displayName"] = *n + " (Ollama)";
        model["baseUrl"] = local_v1();
        model["apiKey"] = std::string(OLLAMA_PLACEHOLDER_KEY);
        model["provider"] = "generic-chat-completion-api";
        model["maxOutputTokens"] = 8192;
        // For a model "qwen3:8b" the id is "custom:hv-ollama-qwen3:8b" and the display name
        // "qwen3:8b (Ollama)", while "model" keeps the bare name that the Ollama server knows.
        model["id"] = "custom:hv-ollama-" + *n;
        model["index"] = 0;
        out["customModels"] = Json::array({model});
    }
    if (mcp) {
        Json server = Json::object();
        server["type"] = "http";
        server["url"] = mcp->url;
        server["headers"] = bearer(*mcp);
        server["oauth"] = false;
        out["mcp"] = Json{{"mcpServers", Json{{"halvorns", server}}}};
    }
    return dump_json(out);
}

// Builds a config that stands on top of the user's own: the user's file is pulled in by path and
// not copied, and only the keys this run needs are written beside it.
std::string openclaw_config(const std::optional<fs::path>& user_config,
                            const std::optional<std::string>& n,
                            const std::optional<McpEndpoint>& mcp) {
    Json out = Json::object();
    if (user_config) out["$include"] = user_config->string();
    if (n) {
        Json ollama = Json::object();
        // The bare server address without "/v1", because "api" selects Ollama's own interface here
        // and not the OpenAI-compatible one.
        ollama["baseUrl"] = std::string(OLLAMA_LOCAL_URL);
        ollama["api"] = "ollama";
        ollama["apiKey"] = std::string(OPENCLAW_OLLAMA_PLACEHOLDER_KEY);
        // The list stays empty: `n` only decides whether the provider is written, and its value
        // appears nowhere in this file.
        ollama["models"] = Json::array();
        out["models"] = Json{{"providers", Json{{"ollama", ollama}}}};
    }
    if (mcp) {
        Json server = Json::object();
        server["url"] = mcp->url;
        server["transport"] = "streamable-http";
        server["headers"] = bearer(*mcp);
        out["mcp"] = Json{{"servers", Json{{"halvorns", server}}}};
    }
    return dump_json(out);
}

std::string cline_mcp_file(const McpEndpoint& mcp) {
    Json server = Json::object();
    server["type"] = "streamableHttp";
    server["url"] = mcp.url;
    server["headers"] = bearer(mcp);
    return dump_json(Json{{"mcpServers", Json{{"halvorns", server}}}});
}

// Three entries, each addressed by its id: the first declares the Ollama provider with this one
// model, the other two select it. The provider name "ollama" and the model name must match across
// all three. The indentation inside the strings is YAML structure and has to be kept.
std::string dsh_patch(const std::string& n) {
    // Quoted so that YAML reads the name as a string even when it looks like a number or another
    // type.
    const std::string quoted = "\"" + n + "\"";
    return "- id: llm-pi-ai\n"
           "  config:\n"
           "    providers:\n"
           "      ollama:\n"
           "        displayName: Ollama\n"
           "        apiKeyEnv: HALVORNS_OLLAMA_KEY\n"
           "        api: openai-completions\n"
           "        baseURL: \"" +
           local_v1() +
           "\"\n"
           "        models:\n"
           "          - id: " +
           quoted +
           "\n"
           "            name: " +
           quoted +
           "\n"
           "            input: [text]\n"
           "- id: agent-default-model\n"
           "  config:\n"
           "    provider: ollama\n"
           "    model: " +
           quoted +
           "\n"
           "- id: acp\n"
           "  config:\n"
           "    provider: ollama\n"
           "    model: " +
           quoted + "\n";
}

}  // namespace

std::optional<fs::path> codex_home() {
    std::optional<fs::path> home;
    // A CODEX_HOME of nothing but white space counts as unset and falls through to the home
    // folder.
    if (auto v = platform::env_get("CODEX_HOME"); v && !trim(*v).empty()) {
        home = path_from_utf8(*v);
    } else if (auto h = platform::home_folder()) {
        home = *h / ".codex";
    }
    // A relative CODEX_HOME gives nullopt and does not fall back to ".codex" under the home
    // folder. A relative path would depend on the working folder of whoever reads it.
    if (!home || !home->is_absolute()) return std::nullopt;
    return home;
}

// Gathers everything that depends on the user's environment in one value, so that stage_run_files
// itself reads no environment and works with whatever places it is given.
RunFilePlaces run_file_places() {
    RunFilePlaces places;
    places.temp = platform::temp_folder();
    places.codex_home = codex_home();
    if (auto h = platform::home_folder()) {
        const fs::path config = *h / ".openclaw" / "openclaw.json";
        std::error_code ec;
        // The error code form doesn't throw; a missing or unreadable file just leaves the place
        // empty, and openclaw_config then writes no "$include".
        if (fs::is_regular_file(config, ec)) places.openclaw_user_config = config;
    }
    return places;
}

bool is_codex_profile_name(std::string_view name) {
    constexpr std::string_view prefix = "halvorns-run-", suffix = ".config.toml";
    // Prefix and suffix are 13 and 12 characters, so the shortest match has 25:
    // "halvorns-run-.config.toml", with nothing between them, still counts.
    return name.size() >= prefix.size() + suffix.size() && starts_with(name, prefix) &&
           ends_with(name, suffix);
}

void remove_run_files(const std::vector<fs::path>& files) {
    for (const fs::path& f : files) {
        // A fresh error code for each file, never looked at: a file that is already gone or can't
        // be removed must not keep the rest from being removed.
        std::error_code ec;
        fs::remove(f, ec);
    }
}

Status write_run_file(const fs::path& path, std::string_view content) {
    std::error_code ec;
    // Removing first lets the exclusive creation below succeed when a file of that name is left
    // over. If the name is a symbolic link, the link goes and its target stays untouched.
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return error(ec.message());
    return platform::write_new_private_file(path, content);
}

// Goes through the prompt file, the harness's own settings and the Claude MCP file in that order.
// Slots in the result stay empty for files the request doesn't need, so a caller can tell by an
// empty path what was staged. Any failure returns at once with nothing of this run listed as
// written left behind, as far as removal succeeds.
Result<RunFilePaths> stage_run_files(const RunRequest& r, const RunFilePlaces& places) {
    RunFilePaths paths;
    const auto mcp = mcp_endpoint(r);
    const bool ollama = r.model && is_ollama_model_id(*r.model);
    // Holds a name exactly when `ollama` is true, so the Dsh branch may dereference it after
    // testing only `ollama`.
    const std::optional<std::string> n =
        ollama ? std::optional<std::string>(std::string(ollama_model_name(*r.model)))
               : std::nullopt;
    // The session id keeps the files of parallel runs apart: session "s1" and "pi-run.ts" give
    // "halvorns-s1-pi-run.ts".
    auto own = [&](std::string_view name) {
        return places.temp / ("halvorns-" + r.session_id + "-" + std::string(name));
    };
    // Writes one file and records it; a failure removes everything this run wrote so far.
    auto write = [&](fs::path& slot, fs::path path, const std::string& content,
                     std::string_view message) -> Status {
        // The path is recorded only after a successful write, so the clean-up here covers the
        // files before this one.
        if (Status s = write_run_file(path, content); !s) {
            remove_run_files(paths.all);
            return error(std::string(message) + s.error());
        }
        // The slot is copied before the path is moved into the list; the other way round it would
        // take a moved-from path.
        slot = path;
        paths.all.push_back(std::move(path));
        return ok_status();
    };
    constexpr std::string_view settings_failed = "failed to stage the run's settings: ";

    // This depends on the protocol and not on the harness, so it stands before the switch and can
    // come together with a settings file.
    if (harness_protocol(r.harness) == RunProtocol::PromptFile) {
        STAGE(write(paths.prompt_file, places.temp / ("halvorns-prompt-" + r.session_id + ".txt"),
                    prompt_text(r.harness, r.prompt, r.system_append),
                    "failed to stage the prompt: "));
    }

    switch (r.harness) {
        case Harness::Codex:
            if (codex_settings_in_profile(r)) {
                // This failure doesn't pass through `write`, so it has to do the clean-up itself.
                if (!places.codex_home) {
                    remove_run_files(paths.all);
                    return error("failed to stage the run's settings: no Codex settings folder");
                }
                // The name has the form is_codex_profile_name accepts. Change one and the other
                // must follow, or sweep_stale_codex_profiles no longer finds leftover profiles.
                STAGE(write(paths.codex_profile,
                            *places.codex_home / ("halvorns-run-" + r.session_id + ".config.toml"),
                            codex_profile(ollama, r.effort, mcp), settings_failed));
            }
            break;
        case Harness::Pi:
        case Harness::Omp:
            // The two harnesses share this branch for the system append below; the extension is
            // for Pi alone.
            if (r.harness == Harness::Pi && (ollama || mcp)) {
                STAGE(write(paths.pi_extension, own("pi-run.ts"), pi_extension(), settings_failed));
            }
            // Both read a system append that names an existing file as that file's contents,
            // and have no form that always takes it as text. Named by the path of a file that
            // holds it, the append is always read as itself.
            if (!trim_unicode(r.system_append).empty()) {
                STAGE(
                    write(paths.pi_system, own("pi-system.md"), r.system_append, settings_failed));
            }
            break;
        case Harness::Droid:
            if (ollama || mcp) {
                STAGE(write(paths.droid_settings, own("droid-settings.json"),
                            droid_settings(n, mcp), settings_failed));
            }
            // The same test as the command line's, so the file is named whenever it is written.
            if (!trim_unicode(r.system_append).empty()) {
                STAGE(write(paths.droid_system, own("droid-system.md"), r.system_append,
                            settings_failed));
            }
            break;
        case Harness::OpenClaw:
            if (ollama || mcp) {
                STAGE(write(paths.openclaw_config, own("openclaw.json5"),
                            openclaw_config(places.openclaw_user_config, n, mcp), settings_failed));
                // The staged config includes a file from the user's folder, so that folder is
                // handed on with the paths. It isn't a staged file and stays out of `all`, or the
                // clean-up would try to remove it.
                if (places.openclaw_user_config) {
                    paths.openclaw_include_root = places.openclaw_user_config->parent_path();
                }
            }
            break;
        case Harness::Cline:
            if (mcp) {
                STAGE(write(paths.cline_mcp, own("cline-mcp.json"), cline_mcp_file(*mcp),
                            settings_failed));
            }
            break;
        case Harness::Dsh:
            if (ollama) {
                STAGE(write(paths.dsh_patch, own("dsh-patch.yml"), dsh_patch(*n), settings_failed));
            }
            break;
        default:
            break;
    }

    // Claude has no case in the switch and passes through its default; its file has its own name
    // pattern and error text.
    if (r.harness == Harness::Claude && mcp) {
        STAGE(write(paths.claude_mcp, places.temp / ("halvorns-mcp-" + r.session_id + ".json"),
                    claude_mcp_file(*mcp), "failed to stage the MCP config: "));
    }
    return paths;
}

void sweep_stale_codex_profiles(const fs::path& codex_home) {
    sweep_stale_codex_profiles(codex_home, fs::file_time_type::clock::now());
}

// Taking `now` as a parameter fixes the moment that ages are measured against, the same for all
// entries.
void sweep_stale_codex_profiles(const fs::path& codex_home, fs::file_time_type now) {
    std::error_code ec;
    fs::directory_iterator it(codex_home, ec);
    // A Codex home that doesn't exist or can't be read means there is nothing to sweep, not an
    // error.
    if (ec) return;
    for (const fs::directory_entry& entry : it) {
        // The name test comes first, so files that aren't ours are passed over before their status
        // or age is read.
        if (!is_codex_profile_name(entry.path().filename().string())) continue;
        std::error_code e;
        // symlink_status doesn't follow links. The left side runs before `e` is tested, so an
        // entry whose status can't be read is skipped as well.
        if (entry.symlink_status(e).type() == fs::file_type::directory || e) continue;
        const auto written = fs::last_write_time(entry.path(), e);
        if (e) continue;
        // Strictly older: a profile of exactly 8 hours stays, and so does one dated in the future,
        // whose age is negative. The margin protects profiles of runs that may still be going.
        if (now - written > std::chrono::hours(8)) fs::remove(entry.path(), e);
    }
}

}  // namespace halvorns
