// Codex: what its model listing and its settings file say.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_agent/models.h"

namespace halvorns {

// The models of "codex debug models": entries listed for the picker, by priority, at most 24.
std::vector<ModelChoice> read_codex_catalog(std::string_view output);

// The top-level "model" key of a Codex "config.toml", when it is a usable model id.
std::optional<std::string> read_codex_default_model(std::string_view config_toml);

// The file Codex keeps its settings in: "config.toml" in $CODEX_HOME, else in ".codex" under the
// home folder; nullopt with neither.
std::optional<std::string> codex_config_path();

}  // namespace halvorns
