// Oh My Pi: Pi underneath, driven as an ACP agent ("omp acp"); the model is an ACP option.
#include "common/model_id.h"
#include "common/text.h"
#include "local_agent/harnesses/harness.h"
#include "local_agent/harnesses/pi.h"

namespace halvorns {
namespace {

constexpr std::string_view kListingArguments[] = {"models", "--json"};

// {"models": [{"selector", "name", "provider"}, ...]}; its own local models are left to the
// Ollama listing.
DiscoveredModels read_listing(std::string_view output) {
    const Json doc = parse_json(output).value_or(Json());
    if (!doc.is_object()) return {};
    auto models = doc.find("models");
    if (models == doc.end() || !models->is_array()) return {};
    ModelList list;
    for (const Json& m : *models) {
        if (list.full()) break;
        if (!m.is_object()) continue;
        auto provider = m.find("provider");
        if (provider != m.end() && provider->is_string() && *provider == "ollama") continue;
        auto selector = m.find("selector");
        if (selector == m.end() || !selector->is_string()) continue;
        const std::string& id = selector->get_ref<const std::string&>();
        if (!is_usable_model_id(id)) continue;
        auto name = m.find("name");
        list.add(id, name != m.end() && name->is_string() ? name->get<std::string>() : id);
    }
    return {list.take(), std::nullopt};
}

void command(const RunTerms& t, const RunFilePaths& files, platform::SpawnRequest& process) {
    auto& a = process.arguments;
    // It learns the run folder from "session/new"; it works from the temporary folder.
    process.working_folder = t.places.temp.string();
    if (t.bypass) add(a, {"--yolo"});
    if (t.append) add(a, {"--append-system-prompt", files.pi_system.string()});
    add(a, {"acp"});
}

void acp_steps(const RunTerms& t, AcpSession& session) {
    if (!t.request.model) return;
    Json params = Json::object();
    params["configId"] = "model";
    params["value"] = t.ollama ? "ollama/" + t.local_name : *t.request.model;
    session.steps.push_back({"session/set_config_option", std::move(params)});
}

}  // namespace

extern constinit const HarnessSpec omp_harness = {
    .id = "omp",
    .display_name = "Oh My Pi",
    .protocol = RunProtocol::acp,
    .scrubbed_env = kPiScrubbedEnv,
    .usable = UsableProbe{{}, "acp"},
    .listing_arguments = kListingArguments,
    .read_listing = read_listing,
    .append_option = true,
    .stage_files = stage_pi_system_append,
    .command = command,
    .acp_steps = acp_steps,
};

}  // namespace halvorns
