// Model discovery: which models an installed harness offers and which one the user made its
// default, read from the harness's own listing command or configuration file.
#pragma once

#include <optional>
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

// The models of an installed harness (codex, grok, opencode, omp; Codex's list also carries the
// local Ollama models) and its default model where one can be read. Every other harness gives an
// empty list and no default. Never fails: anything unexpected yields an empty list.
DiscoveredModels discover_models(Harness harness, const std::string& executable);

// The two halves of discover_models. The arguments of the harness's own model listing (nullopt
// for a harness without one) and what its decoded output names: these depend only on the
// harness's program. The rest comes from outside that program (Codex: the local Ollama models
// and the default model in its settings file) and is read afresh every time.
std::optional<std::vector<std::string>> model_listing_arguments(Harness harness);
DiscoveredModels read_model_listing(Harness harness, std::string_view output);
void add_models_from_outside(Harness harness, DiscoveredModels& found);

// The readers behind discover_models, one per listing format. Each takes the listing's standard
// output (already decoded) and applies the caps, filters and de-duplication.
std::vector<ModelChoice> read_codex_catalog(std::string_view output);
std::optional<std::string> read_codex_default_model(std::string_view config_toml);
DiscoveredModels read_grok_models(std::string_view output);
std::vector<ModelChoice> read_opencode_models(std::string_view output);
std::vector<ModelChoice> read_omp_models(std::string_view output);

// The file Codex keeps its settings in: "config.toml" in $CODEX_HOME, else in ".codex" under the
// home folder; nullopt with neither.
std::optional<std::string> codex_config_path();

}  // namespace halvorns
