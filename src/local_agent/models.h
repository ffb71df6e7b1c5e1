// Model discovery: which models an installed harness offers and which one the user made its
// default, read from the harness's own listing command or configuration file.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "local_agent/catalog.h"

namespace halvorns {

// One model the page may offer. `id` is always a usable model id; `label` equals it unless the
// harness supplied a display name.
struct ModelChoice {
    std::string id;
    std::string label;

    bool operator==(const ModelChoice&) const = default;
};

Json to_json(const ModelChoice& choice);
Json to_json(const std::vector<ModelChoice>& choices);

// At most this many entries come from any one source.
inline constexpr std::size_t kModelListCap = 24;

struct DiscoveredModels {
    std::vector<ModelChoice> models;
    std::optional<std::string> default_model;
};

// Collects the models of one source: de-duplicated on id, the first winning, at most the cap.
class ModelList {
  public:
    bool full() const { return models_.size() >= kModelListCap; }
    void add(std::string id, std::string label);
    std::vector<ModelChoice> take() { return std::move(models_); }

  private:
    std::vector<ModelChoice> models_;
    std::set<std::string> seen_;
};

// The models of an installed harness (codex, grok, opencode, omp; Codex's list also carries the
// local Ollama models) and its default model where one can be read. Every other harness gives an
// empty list and no default. Never fails: anything unexpected yields an empty list.
DiscoveredModels discover_models(Harness harness, const std::string& executable);

// The two halves of discover_models. The arguments of the harness's own model listing (nullopt
// for a harness without one) and what its decoded output names: these depend only on the
// harness's program. The rest comes from outside that program (Codex: the local Ollama models
// and the default model in its settings file) and is read afresh every time. Each harness's
// listing and its reader are in its file under local_agent/harnesses.
std::optional<std::vector<std::string>> model_listing_arguments(Harness harness);
DiscoveredModels read_model_listing(Harness harness, std::string_view output);
void add_models_from_outside(Harness harness, DiscoveredModels& found);

}  // namespace halvorns
