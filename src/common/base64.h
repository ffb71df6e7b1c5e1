// Base64 in the standard alphabet with canonical padding, and the URL-safe alphabet unpadded.
// Decoding is strict: any stray byte, wrong padding or non-zero trailing bits is an error.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace halvorns {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);  // unpadded

// Errors read like "Invalid symbol 61, offset 3.", "Invalid padding", "Invalid input length: 5"
// or "Invalid last symbol 66, offset 5.".
Result<std::string> base64_decode(std::string_view text);
Result<std::string> base64url_decode(std::string_view text);  // no padding allowed

}  // namespace halvorns
