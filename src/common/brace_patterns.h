// Brace groups in glob patterns ("{a,b}", "{1..9}"), read every way a glob engine may read them,
// so a check of a pattern can look at each text the pattern may stand for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorns {

// Every text a glob engine may read `pattern` as once it has expanded the brace groups. Engines
// differ: all read a group with commas as a list of alternatives (nested groups included), some
// read "{1..9}" and "{a..z}" as ranges, and a group without a comma is kept as written by some
// and read as its one alternative by others; every reading is kept. nullopt when there are too
// many readings to check.
std::optional<std::vector<std::string>> brace_readings(std::string_view pattern);

}  // namespace halvorns
