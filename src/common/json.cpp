/*
 * Parses and writes JSON so that malformed text gives nullopt and invalid UTF-8 is replaced,
 * instead of either throwing.
 */
#include "common/json.h"

namespace halvorns {

std::optional<Json> parse_json(std::string_view text) {
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    // A parsed `null` is not discarded; it comes back as a value.
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace halvorns
