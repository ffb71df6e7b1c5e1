// Opening a C stream (FILE*) by a path of any characters: the C library's fopen takes narrow
// text, which on Windows is not UTF-8, so the system's own form of the path is used.
#pragma once

#include <cstdio>
#include <filesystem>

namespace halvorns::platform {

// fopen of `path` with `mode` ("wb", "ab", ...); nullptr with errno set on failure. No child
// process inherits the stream's descriptor.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

}  // namespace halvorns::platform
