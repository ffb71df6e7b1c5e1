// Command lines and environments of the harnesses, the service credential rules and
// the prompt text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "local_agent/acp_session.h"
#include "local_agent/catalog.h"
#include "local_agent/command_line.h"
#include "local_agent/harnesses/pi.h"

namespace halvorns {
namespace {

// Mixed case on purpose of the comparison: the expected lines repeat this id letter for letter, so
// a command line that lowercased it would fail. It also ends the Codex profile name,
// "halvorns-run-" followed by the id.
const std::string kSid = "0123abcd-4567-89ef-ABCD-0123456789ab";
const std::string kFolder = "/work/repo";
const std::string kSettings = R"({"permissions":{"allow":[]}})";

// A run that may execute and asks for permission by hand. It leaves exec, model, effort and the Pi
// options at their defaults, and plain() relies on those: Codex gets "workspace-write" and Pi gets
// "--session-id". If a default in RunRequest changes, the expected lines here change with it.
RunRequest base(Harness h) {
    RunRequest r;
    r.session_id = kSid;
    r.harness = h;
    r.run_folder = kFolder;
    r.executable = "/opt/bin/" + std::string(harness_id(h));
    r.prompt = "Fix the bug";
    r.system_append = "";
    r.permission_mode = PermissionMode::manual;
    r.settings = kSettings;
    return r;
}

void with_service(RunRequest& r, bool mcp) {
    r.api_url = " https://api.example.com/mcp ";
    r.api_token = "tok_123.abc-DEF";
    // With the flag off, the credentials are plain variables for the harness. With it on, they
    // also describe an MCP endpoint, and several harnesses then get them by file or session
    // instead of by environment.
    r.halvorns_mcp = mcp;
}

// The temporary folder also serves as the working folder of Oh My Pi, which the folder check of
// the main test expects.
RunFilePlaces places() {
    RunFilePlaces p;
    p.temp = "/tmp/t";
    return p;
}

// Every path a case names is filled in, also when the run has no use for it. A file option on a
// command line therefore comes from the request and not from the mere presence of a path: plain Pi
// has a pi_extension here and still gets no "-e".
RunFilePaths paths() {
    RunFilePaths f;
    f.prompt_file = "/tmp/t/prompt.txt";
    f.claude_mcp = "/tmp/t/mcp.json";
    f.codex_profile = "/home/u/.codex/profile.toml";
    f.pi_extension = "/tmp/t/pi-run.ts";
    f.pi_system = "/tmp/t/pi-system.md";
    f.droid_settings = "/tmp/t/droid-settings.json";
    f.droid_system = "/tmp/t/droid-system.md";
    f.openclaw_config = "/tmp/t/openclaw.json5";
    f.cline_mcp = "/tmp/t/cline-mcp.json";
    f.dsh_patch = "/tmp/t/dsh-patch.yml";
    return f;
}

// What the user's own environment might hold before a run. The stale service values must be
// replaced or removed, the API keys must not reach a harness that scrubs them, and some entries
// depend on the run: CODEX_OSS_PORT stays for "gpt-5" but goes for a local model, and
// CLAUDE_CODE_USE_BEDROCK stays for plain Claude Code but goes with an ollama model.
const platform::Variables kInherited = {
    {"PATH", "/usr/bin"},
    {"HOME", "/home/u"},
    {"OPENAI_API_KEY", "user-key"},
    {"ANTHROPIC_API_KEY", "user-anthropic"},
    {"HALVORNS_API_URL", "https://stale.example"},
    {"HALVORNS_TOKEN", "stale"},
    {"HALVORNS_MCP_TOKEN", "mcp-stale"},
    {"CLAUDE_CODE_OAUTH_TOKEN", "oauth"},
    {"OPENCODE_PERMISSION", "user"},
    {"CLAUDE_CODE_USE_BEDROCK", "1"},
    {"CODEX_OSS_PORT", "11435"},
};

// Applies the changes of a request to kInherited instead of the environment of the test process,
// so the outcome does not depend on the machine. The map gives lookup by name, and a name absent
// from it is absent for the harness.
std::map<std::string, std::string> env_map(const platform::SpawnRequest& req) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : platform::apply_env_changes(kInherited, req.environment)) out[k] = v;
    return out;
}

using Vars = std::map<std::string, std::optional<std::string>>;
using Args = std::vector<std::string>;

// A harness's command line for the plain request of base(), which each case changes.
Args plain(Harness h) {
    // There is no default label, so a compiler that warns about unhandled enum values can point
    // out a new harness here. One that slips through gets the empty line below and fails the
    // comparison, unless its command really has no arguments.
    switch (h) {
        case Harness::claude:
            // The append and the settings have their options even when the text is empty, so a
            // case can replace the value in place with value(). Manual permission mode appears as
            // "default".
            return {"-p",
                    "--verbose",
                    "--output-format",
                    "stream-json",
                    "--input-format",
                    "stream-json",
                    "--strict-mcp-config",
                    "--permission-prompt-tool",
                    "stdio",
                    "--permission-mode",
                    "default",
                    "--session-id",
                    kSid,
                    "--append-system-prompt",
                    "",
                    "--settings",
                    kSettings};
        case Harness::codex:
            // The closing "-" makes Codex read its prompt from standard input and has to stay
            // last, which is why the Codex cases insert their options before it and do not append
            // them.
            return {
                "exec",  "--json", "--skip-git-repo-check", "--sandbox", "workspace-write", "--cd",
                kFolder, "-"};
        case Harness::grok:
            // The session id and the rules are joined to their options with "=", so a text that
            // begins with "-" cannot be taken for another option. An empty append still leaves
            // "--rules=".
            return {"--output-format",  "streaming-messages-json",
                    "--always-approve", "--session-id=" + kSid,
                    "--rules=",         "--prompt-file",
                    "/tmp/t/prompt.txt"};
        case Harness::hermes:
            return {"--accept-hooks", "acp"};
        case Harness::qwen:
            // Five arguments, so the first one a case adds with then() has index 5. The test of
            // multi-line texts reads the append at that index.
            return {"--acp", "--approval-mode", "default", "--exclude-tools", "ask_user_question"};
        case Harness::open_code:
        case Harness::omp:
        case Harness::pool:
            return {"acp"};
        case Harness::dsh:
            return {"--profile", "acp"};
        case Harness::pi:
            return {"--mode", "json", "--session-id", kSid};
        case Harness::droid:
            // "--auto medium" belongs to a run that may execute and does not bypass permissions.
            // The read-only and bypass cases both drop it.
            return {"exec", "-o", "stream-json", "--auto", "medium", "-f", "/tmp/t/prompt.txt"};
        case Harness::open_claw:
            return {"agent", "exec",           "--json",           "--cwd", kFolder, "--timeout",
                    "0",     "--message-file", "/tmp/t/prompt.txt"};
        case Harness::copilot:
            return {"--acp", "--no-auto-update"};
        case Harness::cline:
            return {"--acp"};
    }
    // Reached only for a value outside the cases above; it also gives the function a return on
    // every path.
    return {};
}

// One case's change to a plain command line.
class Line {
  public:
    // Starts from the plain line, so a case spells out only its difference from it. The edits
    // return the object and can be chained, and they apply in the order written.
    explicit Line(Harness h) : args_(plain(h)) {}
    // The argument `from` becomes `to`.
    Line& swap(const std::string& from, std::string to) {
        *find(from) = std::move(to);
        return *this;
    }
    // The value after `option` becomes `value`.
    Line& value(const std::string& option, std::string value) {
        *(find(option) + 1) = std::move(value);
        return *this;
    }
    // `more` goes in before the argument `anchor`.
    Line& before(const std::string& anchor, const Args& more) {
        // The new arguments keep their order and end up directly in front of the anchor:
        // {"--model", "gpt-5"} before "-" gives "--model", "gpt-5", "-". The position is found
        // first, so an anchor that find() had to add is already in the vector.
        args_.insert(find(anchor), more.begin(), more.end());
        return *this;
    }
    Line& then(const Args& more) {
        args_.insert(args_.end(), more.begin(), more.end());
        return *this;
    }
    // `option` and the `values` after it leave the line.
    Line& drop(const std::string& option, std::size_t values = 0) {
        auto at = find(option);
        // Counts the option itself plus its values, limited to what is left of the line. For plain
        // Pi, drop("--session-id", 1) starts at index 2 of 4, so n is min(2, 2) = 2 and "--mode
        // json" remains. The cast gives both sides of std::min the signed type that the iterator
        // difference has.
        const auto n = std::min(static_cast<std::ptrdiff_t>(values) + 1, args_.end() - at);
        args_.erase(at, at + n);
        return *this;
    }
    // Implicit, so an edited line can stand directly where a Case or an expected pair wants its
    // arguments.
    operator Args() const { return args_; }

  private:
    // A missing argument fails the test and is added with an empty value, so the edit still
    // has a place and the comparison shows the difference.
    Args::iterator find(const std::string& arg) {
        // Takes the first match. A text that occurs twice, such as "stream-json" for Claude Code,
        // can be edited only at its first place, so cases should anchor on something unique.
        auto it = std::find(args_.begin(), args_.end(), arg);
        if (it != args_.end()) return it;
        // ADD_FAILURE records the error and lets the function go on, so the other cases in the
        // table are still built and compared.
        ADD_FAILURE() << "no argument " << arg;
        args_.push_back(arg);
        // The second element gives value() a place to write, since it changes the argument after
        // the one found.
        args_.push_back("");
        // Computed after both additions, because push_back may move the elements and make earlier
        // iterators invalid.
        return args_.end() - 2;
    }
    Args args_;
};

// The arguments are compared as a whole, so an extra one fails. The variables are compared only
// where listed, with nullopt demanding absence and an empty string demanding a variable that is
// present and empty.
struct Case {
    std::string name;
    RunRequest request;
    Args args;
    Vars vars;  // nullopt: must be absent
};

// Edits a fresh request each time, so no case sees the changes of another.
RunRequest make(Harness h, const std::function<void(RunRequest&)>& edit) {
    RunRequest r = base(h);
    edit(r);
    return r;
}

// The local address with the "/v1" path, for harnesses that speak to Ollama through its
// OpenAI-style interface. Claude Code and the Pi extension are given the same host without that
// path, so their cases write it out.
const std::string kV1 = "http://127.0.0.1:11434/v1";
// The key most local runs are given in place of the user's own. OpenClaw has a separate
// placeholder, and Copilot gets an empty key.
const std::string kKey(kOllamaPlaceholderApiKey);

// Each entry holds a name for the failure messages, the request, the expected line as edits to the
// plain one, and the variables that matter for it. A new option or variable of a harness needs an
// entry here, since the plain loop of the test looks at arguments alone.
std::vector<Case> cases() {
    const std::string url = "https://api.example.com/mcp";
    const std::string tok = "tok_123.abc-DEF";
    const Vars no_service = {{"HALVORNS_API_URL", std::nullopt}, {"HALVORNS_TOKEN", std::nullopt}};
    return {
        {"claude plain",
         base(Harness::claude),
         Line(Harness::claude),
         {{"CLAUDE_CODE_SUBPROCESS_ENV_SCRUB", "1"},
          {"HALVORNS_API_URL", std::nullopt},
          {"ANTHROPIC_API_KEY", std::nullopt},
          {"CLAUDE_CODE_OAUTH_TOKEN", "oauth"},
          {"CLAUDE_CODE_USE_BEDROCK", "1"},
          {"PATH", "/usr/bin"}}},
        {"claude credentials without mcp",
         make(Harness::claude,
              [](RunRequest& r) {
                  // Without the endpoint, Claude Code gets the credentials as variables, trimmed
                  // and in place of the stale ones. CLAUDE_CODE_SUBPROCESS_ENV_SCRUB, which the
                  // plain case expects as "1", must then be absent.
                  with_service(r, false);
                  r.permission_mode = PermissionMode::accept_edits;
                  r.system_append = "Be brief";
                  r.chrome = true;
                  r.model = "opus";
                  r.effort = Effort::high;
              }),
         Line(Harness::claude)
             .value("--permission-mode", "acceptEdits")
             .value("--append-system-prompt", "Be brief")
             .then({"--chrome", "--model", "opus", "--effort", "high"}),
         {{"CLAUDE_CODE_SUBPROCESS_ENV_SCRUB", std::nullopt},
          {"HALVORNS_API_URL", url},
          {"HALVORNS_TOKEN", tok}}},
        {"claude mcp, ollama model, account",
         make(Harness::claude,
              [](RunRequest& r) {
                  with_service(r, true);
                  // Bypass does not show on the command line: "--permission-mode" keeps the value
                  // "default" from the plain line.
                  r.permission_mode = PermissionMode::bypass_permissions;
                  // Only the "ollama:" prefix is removed, so the tag after the second colon
                  // survives as "qwen3:8b". The local model also fills the three default model
                  // variables, and ANTHROPIC_API_KEY is set to empty, which differs from being
                  // removed.
                  r.model = "ollama:qwen3:8b";
                  r.claude_config_dir = "/home/u/.claude-accounts/a1";
              }),
         Line(Harness::claude).then({"--mcp-config", "/tmp/t/mcp.json", "--model", "qwen3:8b"}),
         {{"HALVORNS_API_URL", std::nullopt},
          {"HALVORNS_TOKEN", std::nullopt},
          {"CLAUDE_CODE_OAUTH_TOKEN", std::nullopt},
          {"ANTHROPIC_BASE_URL", "http://127.0.0.1:11434"},
          {"ANTHROPIC_AUTH_TOKEN", kKey},
          {"ANTHROPIC_API_KEY", ""},
          {"ANTHROPIC_DEFAULT_OPUS_MODEL", "qwen3:8b"},
          {"ANTHROPIC_DEFAULT_SONNET_MODEL", "qwen3:8b"},
          {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "qwen3:8b"},
          {"CLAUDE_CODE_ATTRIBUTION_HEADER", "0"},
          {"DISABLE_ERROR_REPORTING", "1"},
          {"CLAUDE_CODE_SUBPROCESS_ENV_SCRUB", "1"},
          {"CLAUDE_CODE_USE_BEDROCK", std::nullopt},
          {"CLAUDE_CONFIG_DIR", "/home/u/.claude-accounts/a1"}}},
        // A Codex that reads profiles gets none when the run sets nothing of its settings.
        {"codex read-only bypass",
         make(Harness::codex,
              [](RunRequest& r) {
                  // A read-only run wins over bypass: the sandbox is "read-only", not the
                  // "danger-full-access" that the next case gets with the same permission mode and
                  // exec left on.
                  r.exec = false;
                  r.permission_mode = PermissionMode::bypass_permissions;
                  r.model = "gpt-5";
                  r.codex_profiles = true;
              }),
         Line(Harness::codex).value("--sandbox", "read-only").before("-", {"--model", "gpt-5"}),
         {{"OPENAI_API_KEY", std::nullopt},
          {"HALVORNS_MCP_TOKEN", std::nullopt},
          {"CODEX_OSS_PORT", "11435"}}},
        {"codex exec bypass, ollama, effort, mcp",
         make(Harness::codex,
              [](RunRequest& r) {
                  // The endpoint brings in the profile although the request does not set
                  // codex_profiles. The effort then has no "-c" override on the line, and the
                  // service variables are gone from the environment.
                  with_service(r, true);
                  r.permission_mode = PermissionMode::bypass_permissions;
                  r.model = "ollama:llama3";
                  r.effort = Effort::xhigh;
              }),
         Line(Harness::codex)
             .value("--sandbox", "danger-full-access")
             .before("-", {"--model=llama3", "--profile", "halvorns-run-" + kSid}),
         {{"HALVORNS_API_URL", std::nullopt},
          {"HALVORNS_TOKEN", std::nullopt},
          {"CODEX_OSS_PORT", std::nullopt}}},
        // Without the endpoint: the local provider and the effort go in the profile of a Codex
        // that reads one, and to an older Codex as "-c" overrides.
        {"codex ollama and effort, profiles",
         make(Harness::codex,
              [](RunRequest& r) {
                  r.model = "ollama:llama3";
                  r.effort = Effort::high;
                  r.codex_profiles = true;
              }),
         Line(Harness::codex).before("-", {"--model=llama3", "--profile", "halvorns-run-" + kSid}),
         {{"CODEX_OSS_PORT", std::nullopt}}},
        {"codex ollama and effort, no profiles",
         make(Harness::codex,
              [](RunRequest& r) {
                  // The provider override comes before the model and the effort override after it;
                  // the comparison is by position. The inner quotes around "high" are part of the
                  // argument, as no shell is there to strip them.
                  r.model = "ollama:llama3";
                  r.effort = Effort::high;
              }),
         Line(Harness::codex)
             .before("-", {"-c", "model_provider=ollama", "--model=llama3", "-c",
                           "model_reasoning_effort=\"high\""}),
         {{"CODEX_OSS_PORT", std::nullopt}}},
        {"codex effort alone, profiles",
         make(Harness::codex,
              [](RunRequest& r) {
                  // One setting is enough to need the profile, and the line then shows neither the
                  // effort nor a model.
                  r.effort = Effort::low;
                  r.codex_profiles = true;
              }),
         Line(Harness::codex).before("-", {"--profile", "halvorns-run-" + kSid}),
         {}},
        {"codex exec manual", base(Harness::codex), Line(Harness::codex), {}},
        {"grok ollama with mcp",
         make(Harness::grok,
              [](RunRequest& r) {
                  // Grok keeps the service variables even with the MCP flag on, where Claude Code
                  // and Codex lose them.
                  with_service(r, true);
                  // A local model adds no "--model" for Grok, while "grok-4" in the next case
                  // does.
                  r.model = "ollama:x";
                  r.effort = Effort::low;
              }),
         Line(Harness::grok).before("--prompt-file", {"--reasoning-effort", "low"}),
         {{"HALVORNS_API_URL", url}, {"HALVORNS_TOKEN", tok}}},
        {"grok model",
         make(Harness::grok, [](RunRequest& r) { r.model = "grok-4"; }),
         Line(Harness::grok).before("--prompt-file", {"--model", "grok-4"}),
         {}},
        {"hermes",
         make(Harness::hermes,
              [](RunRequest& r) {
                  // The bypass and effort options have to stand before the "acp" subcommand.
                  r.permission_mode = PermissionMode::bypass_permissions;
                  r.effort = Effort::max;
                  // Hermes gets no model from this request, neither on the line nor in a listed
                  // variable. Its service variables are absent as well, despite the MCP flag.
                  r.model = "ignored";
                  with_service(r, true);
              }),
         Line(Harness::hermes).before("acp", {"--yolo", "--reasoning", "max"}), no_service},
        {"opencode read-only ollama",
         make(Harness::open_code,
              [](RunRequest& r) {
                  // Read-only becomes "ask" for edits, shell commands and web fetches, passed in a
                  // variable since the line is just "acp".
                  r.exec = false;
                  // The local model needs a provider entry as well as the choice "ollama/qwen3".
                  // The JSON is compared as text, so the order of its keys matters.
                  r.model = "ollama:qwen3";
              }),
         Line(Harness::open_code),
         {{"OPENCODE_CONFIG_CONTENT",
           R"({"provider":{"ollama":{"npm":"@ai-sdk/openai-compatible","name":"Ollama","options":{"baseURL":"http://127.0.0.1:11434/v1"},"models":{"qwen3":{"name":"qwen3"}}}},"model":"ollama/qwen3"})"},
          {"OPENCODE_PERMISSION", R"({"edit":"ask","bash":"ask","webfetch":"ask"})"},
          {"OPENCODE_DISABLE_PROJECT_CONFIG", "1"},
          {"OPENCODE_DISABLE_AUTOUPDATE", "1"},
          {"OPENAI_API_KEY", std::nullopt}}},
        {"opencode exec bypass model",
         make(Harness::open_code,
              [](RunRequest& r) {
                  // Bypass turns into one wildcard rule that allows everything. The manual case
                  // after this one sets no permission at all, and there the inherited
                  // OPENCODE_PERMISSION has to be gone too, or the user's value would decide.
                  r.permission_mode = PermissionMode::bypass_permissions;
                  // A model that is not local is only named in the configuration, with no provider
                  // entry.
                  r.model = "anthropic/sonnet";
              }),
         Line(Harness::open_code),
         {{"OPENCODE_CONFIG_CONTENT", R"({"model":"anthropic/sonnet"})"},
          {"OPENCODE_PERMISSION", R"({"*":"allow"})"}}},
        {"opencode exec manual",
         base(Harness::open_code),
         Line(Harness::open_code),
         {{"OPENCODE_CONFIG_CONTENT", std::nullopt}, {"OPENCODE_PERMISSION", std::nullopt}}},
        {"qwen ollama bypass append",
         make(Harness::qwen,
              [](RunRequest& r) {
                  r.permission_mode = PermissionMode::bypass_permissions;
                  r.system_append = "Rules";
                  // The user's OPENAI_API_KEY is scrubbed and then set anew to the placeholder, so
                  // the variable is present but not with "user-key". The local model name is
                  // joined to "--model=", while "qwen-max" in the next case is a separate
                  // argument.
                  r.model = "ollama:qwen3";
              }),
         Line(Harness::qwen)
             .value("--approval-mode", "yolo")
             .then({"--append-system-prompt=Rules", "--auth-type", "openai", "--model=qwen3"}),
         {{"QWEN_CODE_SUPPRESS_YOLO_WARNING", "1"},
          {"OPENAI_API_KEY", kKey},
          {"OPENAI_BASE_URL", kV1},
          {"OPENAI_MODEL", "qwen3"}}},
        {"qwen read-only blank append",
         make(Harness::qwen,
              [](RunRequest& r) {
                  r.exec = false;
                  // An append of nothing but white space counts as no append, so the option is
                  // left out completely.
                  r.system_append = " \n ";
                  r.model = "qwen-max";
              }),
         Line(Harness::qwen).value("--approval-mode", "plan").then({"--model", "qwen-max"}),
         {{"OPENAI_API_KEY", std::nullopt}, {"QWEN_CODE_SUPPRESS_YOLO_WARNING", std::nullopt}}},
        {"omp",
         make(Harness::omp,
              [](RunRequest& r) {
                  r.permission_mode = PermissionMode::bypass_permissions;
                  // The append reaches Oh My Pi as the path of a file and not as text, with the
                  // options before the "acp" subcommand.
                  r.system_append = "Rules";
                  // The model is not on the line; it is chosen by a step of the ACP session, which
                  // the last test checks.
                  r.model = "ollama:m";
              }),
         Line(Harness::omp)
             .before("acp", {"--yolo", "--append-system-prompt", "/tmp/t/pi-system.md"}),
         {}},
        {"pool ollama",
         make(Harness::pool, [](RunRequest& r) { r.model = "ollama:p"; }),
         Line(Harness::pool),
         {{"POOLSIDE_STANDALONE_BASE_URL", kV1},
          {"POOLSIDE_API_KEY", kKey},
          {"POOLSIDE_STANDALONE_MODEL", "p"}}},
        {"pool other model",
         make(Harness::pool, [](RunRequest& r) { r.model = "malibu"; }),
         Line(Harness::pool),
         {{"POOLSIDE_STANDALONE_MODEL", std::nullopt}}},
        {"dsh read-only ollama",
         make(Harness::dsh,
              [](RunRequest& r) {
                  r.exec = false;
                  // The local model travels in the patch file, and its key in HALVORNS_OLLAMA_KEY.
                  // Without such a model both the "--patch" option and the variable are absent, as
                  // the next case shows.
                  r.model = "ollama:d";
              }),
         Line(Harness::dsh).then({"--patch", "/tmp/t/dsh-patch.yml"}),
         {{"HALVORNS_OLLAMA_KEY", kKey}, {"DSH_PERMISSION_MODE", "read-only"}}},
        {"dsh exec bypass",
         make(Harness::dsh,
              [](RunRequest& r) { r.permission_mode = PermissionMode::bypass_permissions; }),
         Line(Harness::dsh),
         {{"DSH_PERMISSION_MODE", "danger-full-access"}, {"HALVORNS_OLLAMA_KEY", std::nullopt}}},
        {"pi read-only ollama mcp",
         make(Harness::pi,
              [](RunRequest& r) {
                  r.exec = false;
                  // Pi names a local model "ollama/q", with a slash for the colon, and needs the
                  // extension given with "-e" for it.
                  r.model = "ollama:q";
                  r.system_append = "Rules";
                  // The extension gets the trimmed address in HV_MCP_URL and the token in
                  // HALVORNS_TOKEN, so the token stays out of the command line.
                  with_service(r, true);
              }),
         Line(Harness::pi)
             .then({"--exclude-tools", "bash,edit,write", "-e", "/tmp/t/pi-run.ts", "--model",
                    "ollama/q", "--append-system-prompt", "/tmp/t/pi-system.md"}),
         {{"PI_SKIP_VERSION_CHECK", "1"},
          {"HV_OLLAMA_HOST", "http://127.0.0.1:11434"},
          {"HV_MCP_URL", url},
          {"HALVORNS_TOKEN", tok}}},
        {"pi model without extension",
         make(Harness::pi, [](RunRequest& r) { r.model = "gpt"; }),
         Line(Harness::pi).then({"--model", "gpt"}),
         {{"HV_OLLAMA_HOST", std::nullopt}, {"HV_MCP_URL", std::nullopt}}},
        {"pi without session id and tool exclusion, read-only",
         make(Harness::pi,
              [](RunRequest& r) {
                  r.exec = false;
                  // A Pi that knows neither "--session-id" nor "--exclude-tools" but does know
                  // "--tools". Read-only then changes from a list of forbidden tools (bash, edit,
                  // write) to a list of allowed ones (read, grep, find, ls).
                  r.pi = PiOptions{false, false, true};
              }),
         Line(Harness::pi).drop("--session-id", 1).then({"--tools", "read,grep,find,ls"}),
         {{"PI_SKIP_VERSION_CHECK", "1"}}},
        {"pi without session id, exec",
         make(Harness::pi,
              [](RunRequest& r) {
                  // The same Pi in a run that may execute needs no tool limit, so only the session
                  // id is dropped.
                  r.pi = PiOptions{false, false, true};
              }),
         Line(Harness::pi).drop("--session-id", 1),
         {}},
        {"droid exec manual ollama append",
         make(Harness::droid,
              [](RunRequest& r) {
                  // The settings file comes with the local model, and "q" is addressed as
                  // "custom:hv-ollama-q". The options go before "-f".
                  r.model = "ollama:q";
                  r.system_append = "Rules";
              }),
         Line(Harness::droid)
             .before("-f", {"--settings", "/tmp/t/droid-settings.json", "-m", "custom:hv-ollama-q",
                            "--append-system-prompt-file", "/tmp/t/droid-system.md"}),
         {{"FACTORY_DROID_AUTO_UPDATE_ENABLED", "false"}}},
        {"droid exec bypass",
         make(Harness::droid,
              [](RunRequest& r) {
                  // Bypass replaces "--auto medium" and is not added to it. The read-only case
                  // below has neither of the two.
                  r.permission_mode = PermissionMode::bypass_permissions;
                  r.model = "sonnet";
              }),
         Line(Harness::droid)
             .drop("--auto", 1)
             .before("-f", {"--skip-permissions-unsafe", "-m", "sonnet"}),
         {}},
        {"droid read-only",
         make(Harness::droid, [](RunRequest& r) { r.exec = false; }),
         Line(Harness::droid).drop("--auto", 1),
         {}},
        {"openclaw mcp",
         make(Harness::open_claw, [](RunRequest& r) { with_service(r, true); }),
         Line(Harness::open_claw).before("--message-file", {"--config", "/tmp/t/openclaw.json5"}),
         {{"OPENCLAW_INCLUDE_ROOTS", std::nullopt}, {"OLLAMA_API_KEY", std::nullopt}}},
        {"openclaw ollama",
         make(Harness::open_claw, [](RunRequest& r) { r.model = "ollama:o"; }),
         Line(Harness::open_claw)
             .before("--message-file",
                     {"--config", "/tmp/t/openclaw.json5", "--model", "ollama/o"}),
         {{"OLLAMA_API_KEY", std::string(kOpenClawOllamaPlaceholderApiKey)}}},
        {"copilot ollama bypass",
         make(Harness::copilot,
              [](RunRequest& r) {
                  r.permission_mode = PermissionMode::bypass_permissions;
                  // The local name is joined as "--model=c", while "gpt-5" in the next case is a
                  // separate argument. COPILOT_PROVIDER_API_KEY must be present and empty.
                  r.model = "ollama:c";
              }),
         Line(Harness::copilot).then({"--yolo", "--model=c"}),
         {{"COPILOT_PROVIDER_BASE_URL", kV1},
          {"COPILOT_PROVIDER_API_KEY", ""},
          {"COPILOT_PROVIDER_WIRE_API", "responses"},
          {"COPILOT_MODEL", "c"},
          {"COPILOT_OFFLINE", "true"}}},
        {"copilot model",
         make(Harness::copilot, [](RunRequest& r) { r.model = "gpt-5"; }),
         Line(Harness::copilot).then({"--model", "gpt-5"}),
         {{"COPILOT_MODEL", std::nullopt}}},
        {"cline ollama mcp bypass",
         make(Harness::cline,
              [](RunRequest& r) {
                  r.permission_mode = PermissionMode::bypass_permissions;
                  // The line names only "--yolo"; the provider is set by variable, and the model
                  // name follows in a session step.
                  r.model = "ollama:c";
                  // The endpoint goes into the settings file that CLINE_MCP_SETTINGS_PATH names,
                  // so the token must not be in the environment as well.
                  with_service(r, true);
              }),
         Line(Harness::cline).then({"--yolo"}),
         {{"CLINE_SESSION_BACKEND_MODE", "local"},
          {"CLINE_NO_AUTO_UPDATE", "1"},
          {"CLINE_PROVIDER", "ollama"},
          {"CLINE_API_KEY", kKey},
          {"CLINE_MCP_SETTINGS_PATH", "/tmp/t/cline-mcp.json"},
          {"HALVORNS_TOKEN", std::nullopt}}},
        {"cline other model",
         make(Harness::cline, [](RunRequest& r) { r.model = "sonnet"; }),
         Line(Harness::cline),
         {{"CLINE_PROVIDER", std::nullopt}, {"CLINE_MCP_SETTINGS_PATH", std::nullopt}}},
    };
}

// First compares the plain line of each harness in kAllHarnesses, then each case with its program,
// arguments, variables and folder. Most checks are EXPECT, so a failing case does not hide the
// later ones.
TEST(CommandLine, EachHarnessGetsItsArgumentsVariablesAndFolder) {
    for (Harness h : kAllHarnesses) {
        EXPECT_EQ(build_command(base(h), places(), paths()).arguments, plain(h)) << harness_id(h);
    }
    for (const Case& c : cases()) {
        const platform::SpawnRequest req = build_command(c.request, places(), paths());
        EXPECT_EQ(req.program, c.request.executable) << c.name;
        EXPECT_EQ(req.arguments, c.args) << c.name;
        const auto env = env_map(req);
        for (const auto& [name, value] : c.vars) {
            auto it = env.find(name);
            if (value) {
                // Fatal on purpose of the next line, which reads through the iterator and must not
                // do so at the end of the map.
                ASSERT_NE(it, env.end()) << c.name << ": " << name << " missing";
                EXPECT_EQ(it->second, *value) << c.name << ": " << name;
            } else {
                EXPECT_EQ(it, env.end()) << c.name << ": " << name << " present";
            }
        }
        // Every scrubbed variable is gone unless the harness sets it for this run.
        for (std::string_view name : scrubbed_env(c.request.harness)) {
            auto it = env.find(std::string(name));
            if (it != env.end()) {
                // Asks only that the case lists the variable; its value was compared in the loop
                // above, and an entry with nullopt would have failed there. The check has an
                // effect for names that kInherited holds or the run sets.
                EXPECT_TRUE(c.vars.count(std::string(name))) << c.name << ": " << name;
            }
        }
        // Oh My Pi starts in the temporary folder, not in the run folder.
        const std::string cwd = c.request.harness == Harness::omp ? "/tmp/t" : kFolder;
        EXPECT_EQ(req.working_folder, cwd) << c.name;
    }
}

// Texts the page chose that read as options (a system append, a session id of dashes, which
// the start checks let through, an ollama model whose local name begins with "-") reach every
// harness only as values: joined to their option where its parser would read a separate
// argument beginning with "-" as an option, right after their option where its parser takes the
// next argument whatever it is (Claude Code, Pi, Oh My Pi), or not on the command line at all.
TEST(CommandLine, TextsThatLookLikeOptionsStayValues) {
    // The text is a real option of Qwen Code that would turn approvals off if its parser read it
    // as one.
    const std::string append = "--approval-mode=yolo";
    // As long as a normal session id, 36 characters, but made only of dashes.
    const std::string sid(36, '-');
    // Puts all three texts into one request. The mode stays manual, so a "--yolo" in the results
    // can come only from the model name.
    auto hostile = [&](Harness h) {
        RunRequest r = base(h);
        r.session_id = sid;
        r.system_append = append;
        r.model = "ollama:--yolo";
        return r;
    };
    // Where an expected line equals the plain one, as for Hermes, OpenCode, pool and Cline, none
    // of the texts may appear on it. For Droid the prefix "hv-ollama-" and the name "--yolo" run
    // together into "custom:hv-ollama---yolo", which no longer begins with a dash.
    const std::vector<std::pair<Harness, Args>> expected = {
        {Harness::claude, Line(Harness::claude)
                              .value("--session-id", sid)
                              .value("--append-system-prompt", append)
                              .then({"--model", "--yolo"})},
        {Harness::codex,
         Line(Harness::codex).before("-", {"-c", "model_provider=ollama", "--model=--yolo"})},
        {Harness::grok, Line(Harness::grok)
                            .swap("--session-id=" + kSid, "--session-id=" + sid)
                            .swap("--rules=", "--rules=" + append)},
        {Harness::hermes, Line(Harness::hermes)},
        {Harness::open_code, Line(Harness::open_code)},
        {Harness::qwen, Line(Harness::qwen)
                            .then({"--append-system-prompt=" + append, "--auth-type", "openai",
                                   "--model=--yolo"})},
        {Harness::omp,
         Line(Harness::omp).before("acp", {"--append-system-prompt", "/tmp/t/pi-system.md"})},
        {Harness::pool, Line(Harness::pool)},
        {Harness::dsh, Line(Harness::dsh).then({"--patch", "/tmp/t/dsh-patch.yml"})},
        {Harness::pi, Line(Harness::pi)
                          .value("--session-id", sid)
                          .then({"-e", "/tmp/t/pi-run.ts", "--model", "ollama/--yolo",
                                 "--append-system-prompt", "/tmp/t/pi-system.md"})},
        {Harness::droid,
         Line(Harness::droid)
             .before("-f",
                     {"--settings", "/tmp/t/droid-settings.json", "-m", "custom:hv-ollama---yolo",
                      "--append-system-prompt-file", "/tmp/t/droid-system.md"})},
        {Harness::open_claw, Line(Harness::open_claw)
                                 .before("--message-file", {"--config", "/tmp/t/openclaw.json5",
                                                            "--model", "ollama/--yolo"})},
        {Harness::copilot, Line(Harness::copilot).then({"--model=--yolo"})},
        {Harness::cline, Line(Harness::cline)},
    };
    // A harness added to the program without a line in this table fails here instead of going
    // unchecked.
    ASSERT_EQ(expected.size(), kHarnessCount);
    for (const auto& [h, args] : expected) {
        EXPECT_EQ(build_command(hostile(h), places(), paths()).arguments, args) << harness_id(h);
    }
    // Multi-line texts stay one argument.
    RunRequest qwen = hostile(Harness::qwen);
    // The second line of the text would be an option if the append were split at its line break.
    qwen.system_append = "first\n--yolo";
    const Args args = build_command(qwen, places(), paths()).arguments;
    // Index 5 follows the five plain arguments of Qwen Code. at() throws on a shorter list, which
    // fails the test and does not read past the end.
    EXPECT_EQ(args.at(5), "--append-system-prompt=first\n--yolo");
}

// Pi releases differ in what they take; the help text of 0.73 names neither "--session-id" nor
// "--exclude-tools" but "--tools".
TEST(CommandLine, PiOptionsAreReadFromItsHelp) {
    struct HelpCase {
        std::string help;
        // The last field is what pi_can_run_read_only should answer: true when Pi can either
        // exclude tools or list the allowed ones.
        bool session_id, exclude_tools, tools, read_only;
    };
    // An option counts only under its full name. "--session", "--session-dir" and "--session-ids"
    // are not "--session-id", and "--no-tools" and "--tools-dir" are not "--tools". The name may
    // end at a space or at "=", as the third help text shows, where "--exclude-tools" alone is
    // enough for a read-only run. An empty help text gives no options.
    const HelpCase cases[] = {
        {"  --session <path|id>            Use specific session file or partial UUID\n"
         "  --session-dir <dir>            Directory for session storage\n"
         "  --no-tools, -nt                Disable all tools by default\n"
         "  --tools, -t <tools>            Comma-separated allowlist of tool names\n",
         false, false, true, true},
        {"  --session-id <uuid>\n  --exclude-tools <list>\n  --tools <list>\n", true, true, true,
         true},
        {"--session-id=<id> --exclude-tools=<list>", true, true, false, true},
        {"  --session-ids <x>  --tools-dir <d>  --no-tools  --mode <m>\n", false, false, false,
         false},
        {"", false, false, false, false},
    };
    for (const HelpCase& c : cases) {
        const PiOptions o = pi_options_from_help(c.help);
        EXPECT_EQ(o.session_id, c.session_id) << c.help;
        EXPECT_EQ(o.exclude_tools, c.exclude_tools) << c.help;
        EXPECT_EQ(o.tools, c.tools) << c.help;
        EXPECT_EQ(pi_can_run_read_only(o), c.read_only) << c.help;
    }
}

TEST(CommandLine, ServiceCredentialsNeedAnHttpsOrLoopbackUrl) {
    struct Cred {
        std::optional<std::string> url, token;
        bool valid;
    };
    const Cred creds[] = {
        {"https://api.example.com", "abc", true},
        {"  https://api.example.com\t", "\nabc ", true},
        {"http://localhost:8080/x", "abc", true},
        {"http://127.0.0.1", "abc", true},
        {"http://example.com", "abc", false},
        {"http://localhost.example.com", "abc", false},
        {"http://localhost@example.com", "abc", false},
        {"http://127.0.0.1.example.com", "abc", false},
        {"ftp://api.example.com", "abc", false},
        {"https://api.example.com/a b", "abc", false},
        {"https://api.example.com/\x7f", "abc", false},
        {"https://api.example.com/\xc2\x85x", "abc", false},
        {"https://api.example.com/\xc2\x85", "abc", true},  // trimmed away
        {"https://api.example.com/\xc2\xa0x", "abc", false},
        {"https://" + std::string(504, 'a'), "abc", true},
        {"https://" + std::string(505, 'a'), "abc", false},
        {"https://api.example.com", "a+b", false},
        {"https://api.example.com", "a b", false},
        {"https://api.example.com", "", false},
        {"https://api.example.com", "   ", false},
        {"https://api.example.com", std::string(4096, 'k'), true},
        {"https://api.example.com", std::string(4097, 'k'), false},
        {std::nullopt, "abc", false},
        {"https://api.example.com", std::nullopt, false},
    };
    for (const Cred& c : creds) {
        // The message shows a placeholder for a missing value and at most 20 characters of the
        // token, so the long ones do not flood the output.
        EXPECT_EQ(service_credentials(c.url, c.token).has_value(), c.valid)
            << c.url.value_or("<none>") << " / " << c.token.value_or("<none>").substr(0, 20);
    }
    // The result holds the trimmed texts, not the ones passed in; the slash at the end of the
    // address stays.
    auto trimmed = service_credentials(" https://a.example/ ", " t ");
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->url, "https://a.example/");
    EXPECT_EQ(trimmed->token, "t");
}

// Changes one request step by step, so each check depends on the lines before it.
TEST(CommandLine, McpEndpointNeedsItsFlagAndAQuietUrl) {
    RunRequest r = base(Harness::claude);
    with_service(r, false);
    EXPECT_FALSE(mcp_endpoint(r));
    r.halvorns_mcp = true;
    EXPECT_TRUE(mcp_endpoint(r));
    // A double quote in the address is accepted for the credentials but not for the endpoint,
    // though the flag is on. JSON strings would need an escape for it, as for the backslash tried
    // at the end.
    r.api_url = "https://api.example.com/\"x";
    EXPECT_FALSE(mcp_endpoint(r));
    EXPECT_TRUE(service_credentials(r.api_url, r.api_token));
    // Without the endpoint the credentials stay in the environment.
    const auto env = env_map(build_command(r, places(), paths()));
    EXPECT_EQ(env.at("HALVORNS_API_URL"), "https://api.example.com/\"x");
    r.api_url = "https://api.example.com/\\x";
    EXPECT_FALSE(mcp_endpoint(r));
}

// The system append goes in front of the prompt for the harnesses whose command line has no place
// for it. The others get the prompt alone, because an append in both places would reach the model
// twice.
TEST(CommandLine, PromptText) {
    EXPECT_EQ(prompt_text(Harness::codex, "P", "S"), "S\n\n---\n\nP");
    // A blank append adds no separator either, so the prompt arrives unchanged.
    EXPECT_EQ(prompt_text(Harness::codex, "P", " \n"), "P");
    // White space only decides whether there is an append; one with text in it is not trimmed.
    EXPECT_EQ(prompt_text(Harness::open_claw, "P", " S "), " S \n\n---\n\nP");
    for (Harness h : {Harness::claude, Harness::grok, Harness::qwen, Harness::omp, Harness::pi,
                      Harness::droid}) {
        EXPECT_EQ(prompt_text(h, "P", "S"), "P") << harness_id(h);
    }
    // With Codex and OpenClaw above, these are the harnesses whose expected lines in the option
    // test carry no append.
    for (Harness h : {Harness::hermes, Harness::open_code, Harness::pool, Harness::dsh,
                      Harness::copilot, Harness::cline}) {
        EXPECT_EQ(prompt_text(h, "P", "S"), "S\n\n---\n\nP") << harness_id(h);
    }
}

// Checks what an ACP harness is told after its start, which completes the command lines above: the
// model step and the MCP servers.
TEST(CommandLine, AcpHarnessesGetTheirModelStepsAndServers) {
    auto cline = acp_session_for(make(Harness::cline, [](RunRequest& r) { r.model = "ollama:m"; }));
    ASSERT_TRUE(cline);
    // Fatal, because the next lines read the first step.
    ASSERT_EQ(cline->steps.size(), 1u);
    EXPECT_EQ(cline->steps[0].method, "session/set_model");
    // Cline gets the bare local name "m", since its provider is already set by variable. Another
    // model, such as "sonnet", gives no step.
    EXPECT_EQ(dump_json(cline->steps[0].params), R"({"modelId":"m"})");
    EXPECT_TRUE(acp_session_for(make(Harness::cline, [](RunRequest& r) {
                    r.model = "sonnet";
                }))->steps.empty());
    auto omp = acp_session_for(make(Harness::omp, [](RunRequest& r) {
        r.model = "ollama:n";
        with_service(r, true);
    }));
    ASSERT_EQ(omp->steps.size(), 1u);
    EXPECT_EQ(omp->steps[0].method, "session/set_config_option");
    // Oh My Pi gets the provider with the name, "ollama/n", and unlike Cline it also gets a step
    // for a model that is not local.
    EXPECT_EQ(dump_json(omp->steps[0].params), R"({"configId":"model","value":"ollama/n"})");
    // The server entry carries the trimmed address and the token as a bearer header, so neither
    // has to be on the command line of Oh My Pi.
    EXPECT_EQ(
        dump_json(omp->mcp_servers),
        R"([{"type":"http","name":"halvorns","url":"https://api.example.com/mcp","headers":[{"name":"Authorization","value":"Bearer tok_123.abc-DEF"}]}])");
    auto omp_model = acp_session_for(make(Harness::omp, [](RunRequest& r) { r.model = "gpt"; }));
    EXPECT_EQ(dump_json(omp_model->steps[0].params), R"({"configId":"model","value":"gpt"})");
    EXPECT_EQ(dump_json(omp_model->mcp_servers), "[]");
    // Claude Code and Codex do not run over ACP here, so there is no session to describe and the
    // result is empty.
    EXPECT_FALSE(acp_session_for(base(Harness::claude)));
    EXPECT_FALSE(acp_session_for(base(Harness::codex)));
}

}  // namespace
}  // namespace halvorns
