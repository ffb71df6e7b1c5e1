// Grok: the prompt in a file, streaming JSON messages out.
#include "common/model_id.h"
#include "common/text.h"
#include "local_agent/harnesses/harness.h"

namespace halvorns {
namespace {

constexpr std::string_view kScrubbedEnv[] = {"XAI_API_KEY", "GROK_API_KEY", "XAI_BASE_URL"};
constexpr std::string_view kListingArguments[] = {"models"};

// "Default model: NAME" sets the default (the last one counts); "* NAME" and "- NAME" list one.
DiscoveredModels read_listing(std::string_view output) {
    DiscoveredModels found;
    ModelList list;
    constexpr std::string_view kDefault = "Default model:";
    for (std::string_view raw : split_lines(output)) {
        if (list.full()) break;
        const std::string_view line = trim_unicode(raw);
        if (starts_with(line, kDefault)) {
            // A name that is not a usable id leaves an earlier default in place. This line sets
            // the default only: the model joins the list when a marked line of its own names it.
            const std::string_view rest = trim_unicode(line.substr(kDefault.size()));
            if (is_usable_model_id(rest)) found.default_model = std::string(rest);
            continue;
        }
        if (starts_with(line, "* ") || starts_with(line, "- ")) {
            // Both markers are two characters long, and only the first word after them is kept: "*
            // abc (default)" lists "abc", as id and as display name alike.
            const auto words = split_words(line.substr(2));
            if (!words.empty() && is_usable_model_id(words.front())) {
                list.add(std::string(words.front()), std::string(words.front()));
            }
        }
    }
    found.models = list.take();
    return found;
}

void command(const RunTerms& t, const RunFilePaths& files, platform::SpawnRequest& process) {
    const RunRequest& r = t.request;
    auto& a = process.arguments;
    // The rules are free text that may begin with "-", so they are joined to their option. The
    // append goes in here as it stands, which is why the spec sets append_option and t.append is
    // not tested.
    add(a, {"--output-format", "streaming-messages-json", "--always-approve",
            joined("--session-id", r.session_id), joined("--rules", r.system_append)});
    if (t.other_model) add(a, {"--model", *r.model});
    // Tests the request's optional, since t.effort is just an empty string when no effort was
    // chosen.
    if (r.effort) add(a, {"--reasoning-effort", t.effort});
    add(a, {"--prompt-file", files.prompt_file.string()});
}

}  // namespace

// The probe looks for the same output format that command asks for, so an install whose help does
// not name it is not counted as usable. There is no stage_files: the one file passed on the
// command line is the shared prompt file.
extern constinit const HarnessSpec grok_harness = {
    .id = "grok",
    .display_name = "Grok",
    .protocol = RunProtocol::prompt_file,
    .scrubbed_env = kScrubbedEnv,
    .usable = UsableProbe{{}, "streaming-messages-json"},
    .listing_arguments = kListingArguments,
    .read_listing = read_listing,
    .append_option = true,
    // Grok reads the service's address and token from its environment, MCP endpoint or not.
    .keeps_service_vars = true,
    .command = command,
};

}  // namespace halvorns
