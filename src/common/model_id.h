#pragma once

#include <string_view>

namespace halvorns {

// 1 to 64 bytes, a lower-case ASCII letter first, then ASCII letters, digits and "-./:_".
bool is_usable_model_id(std::string_view id);

}  // namespace halvorns
