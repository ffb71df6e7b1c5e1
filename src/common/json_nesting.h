// How deeply a JSON text nests, checked before it is parsed: a line from outside may nest so
// deeply that parsing, copying or printing it would exhaust the stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace halvorns {

// True when the arrays and objects of `text`, counted outside strings, never nest deeper than
// `limit`. Text that is not JSON may pass; the parser refuses it afterwards.
bool nests_within(std::string_view text, std::size_t limit);

}  // namespace halvorns
