/*
 * Turns the model listings that harness programs print into id and label pairs, and finds a
 * default model where one is named. discover_models() takes the arguments for a harness, runs its
 * program through a Prober, and passes the output as valid UTF-8 to read_model_listing(), which
 * picks the reader for that format. For Codex, add_models_from_outside() then appends the Ollama
 * models and reads the default from the config file. Output that cannot be read gives an empty
 * list rather than an error.
 */
#include "local_agent/models.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "common/model_id.h"
#include "common/text.h"
#include "local_agent/detection.h"
#include "local_agent/output_text.h"
#include "platform/bounded_run.h"
#include "platform/dirs.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/program_paths.h"

namespace halvorns {
namespace {

// Collects models of one source: de-duplicated on id, the first winning, at most the cap.
class ModelList {
  public:
    bool full() const { return models_.size() >= kModelListCap; }
    void add(std::string id, std::string label) {
        // The cap is tested before the insert, so an id turned away by it is not noted as seen.
        // insert() copies the id, which leaves it whole for the move below.
        if (full() || !seen_.insert(id).second) return;
        models_.push_back({std::move(id), std::move(label)});
    }
    std::vector<ModelChoice> take() { return std::move(models_); }

  private:
    std::vector<ModelChoice> models_;
    std::set<std::string> seen_;
};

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

// One malformed entry rejects the whole catalog with nullopt, whereas an empty "models" array is a
// valid catalog without entries. Text that is no JSON becomes a null value and fails the object
// test.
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
            // Has to come before the integer test, which is true for unsigned numbers as well.
            // Values above INT64_MAX are refused because the conversion to a signed number would
            // not keep them; negative ones take the next branch.
            if (priority->is_number_unsigned()) {
                const auto value = priority->get<std::uint64_t>();
                if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
                m.priority = static_cast<std::int64_t>(value);
            } else if (priority->is_number_integer()) {
                m.priority = priority->get<std::int64_t>();
            } else {
                // A fraction such as 1.5 or a string ends here.
                return std::nullopt;
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

// Strips every quote of either kind from both ends, without asking that they pair up.
std::string_view trim_quotes(std::string_view text) {
    while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
    return text;
}

// A variable that is set but empty counts as unset, so callers move on to their next choice.
std::optional<std::string> nonempty_env(const char* name) {
    auto value = platform::env_get(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace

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

std::vector<ModelChoice> read_codex_catalog(std::string_view output) {
    auto catalog = parse_catalog(output);
    if (!catalog) return {};
    std::vector<CatalogModel> kept;
    for (CatalogModel& m : *catalog) {
        // An absent visibility is an empty optional, which differs from "list", so such a model is
        // dropped too.
        if (m.visibility != "list" || !m.slug || !is_usable_model_id(*m.slug)) continue;
        kept.push_back(std::move(m));
    }
    // Lower priority numbers come first and models without one go last; equal ones keep catalog
    // order because the sort is stable. Priorities 5, none, 1 end up as 1, 5, none.
    std::stable_sort(kept.begin(), kept.end(), [](const CatalogModel& a, const CatalogModel& b) {
        if (!a.priority || !b.priority) return a.priority.has_value() && !b.priority;
        return *a.priority < *b.priority;
    });
    std::vector<ModelChoice> models;
    for (const CatalogModel& m : kept) {
        // Applied after the sort, so the cap cuts off the models that rank last.
        if (models.size() >= kModelListCap) break;
        // A display name that is missing or only white space gives way to the slug.
        const bool named = m.display_name && !trim_unicode(*m.display_name).empty();
        models.push_back({*m.slug, named ? *m.display_name : *m.slug});
    }
    return models;
}

// Scans line by line instead of parsing TOML. The first "model" assignment decides: if its value
// is not a usable id, the answer is nullopt and no later line is tried.
std::optional<std::string> read_codex_default_model(std::string_view config_toml) {
    const std::string text = utf8_lossy(config_toml);
    for (std::string_view raw : split_lines(text)) {
        const std::string_view line = trim_unicode(raw);
        if (line.empty()) continue;
        // A table header ends the top level; a "model" key below it would belong to that table.
        if (line.front() == '[') break;
        if (!starts_with(line, "model")) continue;
        const std::string_view rest = trim_unicode(line.substr(5));
        // Passes over longer keys: "model_x = 1" leaves "_x = 1", which does not start with "=".
        if (!starts_with(rest, "=")) continue;
        const std::string_view value = trim_quotes(trim_unicode(rest.substr(1)));
        if (!is_usable_model_id(value)) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

DiscoveredModels read_grok_models(std::string_view output) {
    DiscoveredModels found;
    ModelList list;
    constexpr std::string_view kDefault = "Default model:";
    for (std::string_view raw : split_lines(output)) {
        if (list.full()) break;
        const std::string_view line = trim_unicode(raw);
        if (starts_with(line, kDefault)) {
            const std::string_view rest = trim_unicode(line.substr(kDefault.size()));
            if (is_usable_model_id(rest)) found.default_model = std::string(rest);
            continue;
        }
        if (starts_with(line, "* ") || starts_with(line, "- ")) {
            // Only the first word after the bullet is the id, so "* abc (note)" adds "abc".
            const auto words = split_words(line.substr(2));
            if (!words.empty() && is_usable_model_id(words.front())) {
                list.add(std::string(words.front()), std::string(words.front()));
            }
        }
    }
    found.models = list.take();
    return found;
}

std::vector<ModelChoice> read_opencode_models(std::string_view output) {
    ModelList list;
    for (std::string_view raw : split_lines(output)) {
        if (list.full()) break;
        const std::string_view line = trim_unicode(raw);
        // The whole line serves as the id, so lines without a slash are skipped as no model.
        if (line.find('/') == std::string_view::npos || starts_with(line, "ollama/")) continue;
        if (is_usable_model_id(line)) list.add(std::string(line), std::string(line));
    }
    return list.take();
}

std::vector<ModelChoice> read_omp_models(std::string_view output) {
    const Json doc = parse_json(output).value_or(Json());
    if (!doc.is_object()) return {};
    auto models = doc.find("models");
    if (models == doc.end() || !models->is_array()) return {};
    ModelList list;
    for (const Json& m : *models) {
        if (list.full()) break;
        // Unlike in the Codex catalog, an entry of the wrong shape is skipped by itself and the
        // rest still count.
        if (!m.is_object()) continue;
        auto provider = m.find("provider");
        if (provider != m.end() && provider->is_string() && *provider == "ollama") continue;
        auto selector = m.find("selector");
        if (selector == m.end() || !selector->is_string()) continue;
        // Refers into doc, which lives until the return; add() takes its own copy.
        const std::string& id = selector->get_ref<const std::string&>();
        if (!is_usable_model_id(id)) continue;
        auto name = m.find("name");
        list.add(id, name != m.end() && name->is_string() ? name->get<std::string>() : id);
    }
    return list.take();
}

// CODEX_HOME wins over the .codex folder under HOME. The path is only built, so the file may not
// exist.
std::optional<std::string> codex_config_path() {
    if (auto codex_home = nonempty_env("CODEX_HOME")) {
        return platform::join_path(*codex_home, "config.toml");
    }
    if (auto home = nonempty_env("HOME")) {
        return platform::join_path(platform::join_path(*home, ".codex"), "config.toml");
    }
    return std::nullopt;
}

// nullopt means that no listing is run for the harness. Keep the cases in step with
// read_model_listing(): a harness that has arguments here but no reader there would always list
// nothing.
std::optional<std::vector<std::string>> model_listing_arguments(Harness harness) {
    switch (harness) {
        case Harness::Codex:
            return std::vector<std::string>{"debug", "models"};
        case Harness::Grok:
        case Harness::OpenCode:
            return std::vector<std::string>{"models"};
        case Harness::Omp:
            return std::vector<std::string>{"models", "--json"};
        default:
            return std::nullopt;
    }
}

DiscoveredModels read_model_listing(Harness harness, std::string_view output) {
    DiscoveredModels found;
    switch (harness) {
        case Harness::Codex:
            found.models = read_codex_catalog(output);
            break;
        case Harness::Grok:
            found = read_grok_models(output);
            break;
        case Harness::OpenCode:
            found.models = read_opencode_models(output);
            break;
        case Harness::Omp:
            found.models = read_omp_models(output);
            break;
        default:
            break;
    }
    return found;
}

void add_models_from_outside(Harness harness, DiscoveredModels& found) {
    if (harness != Harness::Codex) return;
    // These go after the catalog's models, with neither kModelListCap nor a duplicate check
    // applied to the joined list.
    for (ModelChoice& m : detect_ollama().models) found.models.push_back(std::move(m));
    if (auto path = codex_config_path()) {
        if (auto text = platform::read_file(*path)) {
            // Overwrites the default even with nullopt; nothing is lost, since the Codex listing
            // sets none.
            found.default_model = read_codex_default_model(*text);
        }
    }
}

DiscoveredModels discover_models(Harness harness, const std::string& executable) {
    DiscoveredModels found;
    if (auto arguments = model_listing_arguments(harness)) {
        Prober prober;
        if (auto out = prober.run(executable, std::move(*arguments), kModelListingSeconds)) {
            found = read_model_listing(harness, utf8_lossy(out->out));
        }
    }
    // Runs even when the listing failed or there is none, so Codex can still offer Ollama models
    // and its configured default.
    add_models_from_outside(harness, found);
    return found;
}

}  // namespace halvorns
