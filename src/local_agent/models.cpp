/*
 * Finds the models a harness offers by running its listing command and handing the decoded output
 * to that harness's reader, then adding what comes from outside the program. The per-harness parts
 * are looked up in its HarnessSpec, where an absent one simply contributes nothing.
 */
#include "local_agent/models.h"

#include "common/text.h"
#include "local_agent/detection.h"
#include "local_agent/harnesses/harness.h"

namespace halvorns {

void ModelList::add(std::string id, std::string label) {
    // The cap is tested before the insert, so a full list records no further ids. The insert
    // copies id, which leaves it intact for the move below.
    if (full() || !seen_.insert(id).second) return;
    models_.push_back({std::move(id), std::move(label)});
}

Json to_json(const ModelChoice& choice) {
    Json j = Json::object();
    j["id"] = choice.id;
    j["label"] = choice.label;
    return j;
}

Json to_json(const std::vector<ModelChoice>& choices) {
    Json j = Json::array();
    for (const ModelChoice& c : choices) j.push_back(to_json(c));
    return j;
}

std::optional<std::vector<std::string>> model_listing_arguments(Harness harness) {
    const auto arguments = harness_spec(harness).listing_arguments;
    if (arguments.empty()) return std::nullopt;
    return std::vector<std::string>(arguments.begin(), arguments.end());
}

DiscoveredModels read_model_listing(Harness harness, std::string_view output) {
    const auto read = harness_spec(harness).read_listing;
    return read ? read(output) : DiscoveredModels{};
}

void add_models_from_outside(Harness harness, DiscoveredModels& found) {
    if (const auto outside = harness_spec(harness).add_outside_models) outside(found);
}

DiscoveredModels discover_models(Harness harness, const std::string& executable) {
    DiscoveredModels found;
    if (auto arguments = model_listing_arguments(harness)) {
        Prober prober;
        // A listing that fails to run leaves the result empty, without an error.
        if (auto out = prober.run(executable, std::move(*arguments), kModelListingSeconds)) {
            found = read_model_listing(harness, utf8_lossy(out->out));
        }
    }
    // Must come after the listing, whose assignment to found would overwrite anything added
    // earlier.
    add_models_from_outside(harness, found);
    return found;
}

}  // namespace halvorns
