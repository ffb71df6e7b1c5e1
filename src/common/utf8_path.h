// Paths from and to UTF-8 text. The shell's texts (the page's requests, settings files, variables
// as the platform layer reads them) are UTF-8; a path built from a narrow string converts it by
// the C library's locale instead, which on Windows turns every non-ASCII character into
// something else. These two go through the UTF-8 forms of std::filesystem on every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace halvorns {

// The path the UTF-8 text names; empty when the text is not valid UTF-8 where the system needs
// it to be (Windows).
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text (on Linux its bytes as they are, valid UTF-8 or not); an unpaired
// surrogate of a Windows name becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace halvorns
