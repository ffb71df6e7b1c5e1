// The badge picture: a red disc with a white count, drawn in memory with a 5 x 7 bitmap font.
// The same inputs always give the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorns::badge {

// Side in pixels for a window scale factor: factor x 16 rounded half away from zero, clamped to
// 16 ... 64; 16 when the factor is unknown (or not a finite number).
int side_for_scale(std::optional<double> scale_factor);

// The label for a count of 1 or more: the digit for 1 ... 9, "9+" from 10 on.
std::string label_for_count(std::int64_t count);

// RGBA bytes, row by row, of the badge of side `side` (16 ... 64) showing `label`.
std::vector<std::uint8_t> draw(int side, std::string_view label);

}  // namespace halvorns::badge
