// Parsing of the lines a harness prints, for the little the shell reads itself. Agents are
// outside input: a line may be anything, including JSON nested so deeply that copying or writing
// parts of it would exhaust the stack. Such lines are treated like lines that do not parse; they
// are still forwarded to the page whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/json.h"

namespace halvorns {

// The deepest nesting of arrays and objects the shell parses in an agent's line.
inline constexpr std::size_t kMaxAgentLineDepth = 512;

// The line as a JSON object; nullopt when it does not parse, is not an object, or nests deeper
// than kMaxAgentLineDepth.
std::optional<Json> parse_agent_object(std::string_view line);

// True when `text` contains `needle` (a plain byte search, no parsing).
bool contains_text(std::string_view text, std::string_view needle);

}  // namespace halvorns
