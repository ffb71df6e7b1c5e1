// JSON values that keep their members in insertion order.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace halvorns {

using Json = nlohmann::ordered_json;

// Parses text; nullopt when it is not one JSON value. Never throws.
std::optional<Json> parse_json(std::string_view text);

// Compact text of a value with invalid UTF-8 replaced, never throws.
std::string dump_json(const Json& value);

// Pretty text with two-space indentation, as the shell's own files are written.
std::string dump_json_pretty(const Json& value);

}  // namespace halvorns
