#include "platform/npm_shim.h"

#include <algorithm>
#include <cctype>

#include "common/paths.h"
#include "common/text.h"
#include "common/utf8_path.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/program_paths.h"

namespace halvorns::platform {
namespace {

// npm's cmd-shim (npm 7.x and later) writes this around the script's path for a script run by
// "node": node.exe beside the shim when there is one, else "node" from PATH.
constexpr std::string_view kShimHead =
    "@ECHO off\n"
    "GOTO start\n"
    ":find_dp0\n"
    "SET dp0=%~dp0\n"
    "EXIT /b\n"
    ":start\n"
    "SETLOCAL\n"
    "CALL :find_dp0\n"
    "\n"
    "IF EXIST \"%dp0%\\node.exe\" (\n"
    "  SET \"_prog=%dp0%\\node.exe\"\n"
    ") ELSE (\n"
    "  SET \"_prog=node\"\n"
    "  SET PATHEXT=%PATHEXT:;.JS;=;%\n"
    ")\n"
    "\n"
    "endLocal & goto #_undefined_# 2>NUL || title %COMSPEC% & \"%_prog%\"  \"%dp0%\\";
constexpr std::string_view kShimTail = "\" %*\n";

// A file a shim may name: relative, one or more names separated by backslashes, none of them
// empty, "." or "..", and no character cmd.exe or the file system would read as its own.
bool is_plain_relative_path(std::string_view path) {
    if (path.empty()) return false;
    for (std::string_view part : split(path, '\\')) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    return std::none_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f ||
               std::string_view("%\"^&|<>!:/*?").find(c) != std::string_view::npos;
    });
}

}  // namespace

std::optional<std::string> npm_shim_script(std::string_view text) {
    // Line ends as npm writes them (CR LF) or as an editor may leave them (LF); no other CR.
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += text[i];
    }
    std::string_view rest = lines;
    if (!rest.starts_with(kShimHead) || !rest.ends_with(kShimTail)) return std::nullopt;
    rest.remove_prefix(kShimHead.size());
    if (rest.size() < kShimTail.size()) return std::nullopt;
    rest.remove_suffix(kShimTail.size());
    if (!is_plain_relative_path(rest)) return std::nullopt;
    return std::string(rest);
}

bool is_batch_file(std::string_view path) {
    if (path.size() < 4) return false;
    std::string extension(path.substr(path.size() - 4));
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".cmd" || extension == ".bat";
}

std::optional<NpmShim> read_npm_shim(const std::string& path) {
    const auto shim = path_from_utf8(path);
    if (shim.empty() || !is_absolute_path(shim) || !is_regular_file_or_link_to_one(shim))
        return std::nullopt;
    const auto text = read_file(shim);
    if (!text) return std::nullopt;
    const auto relative = npm_shim_script(*text);
    if (!relative) return std::nullopt;
    const std::string folder = path_to_utf8(shim.parent_path());
    NpmShim out;
    out.script = join_path(folder, *relative);
    if (!is_regular_file_or_link_to_one(path_from_utf8(out.script))) return std::nullopt;
    const std::string beside = join_path(folder, executable_file_name("node"));
    if (is_regular_file_or_link_to_one(path_from_utf8(beside))) {
        out.node = beside;
    } else if (auto found = find_program("node")) {
        out.node = *found;
    } else {
        return std::nullopt;
    }
    return out;
}

Result<Launch> launch_without_cmd(const std::string& program,
                                  const std::vector<std::string>& arguments) {
    if (!is_batch_file(program)) return Launch{program, arguments};
    auto shim = read_npm_shim(program);
    if (!shim) {
        return error(
            "a batch file other than npm's own shim is not started (cmd.exe would read its "
            "arguments again)");
    }
    Launch launch{std::move(shim->node), {std::move(shim->script)}};
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    return launch;
}

}  // namespace halvorns::platform
