// npm's command shims. On Windows npm installs each program of a global package as NAME.cmd in
// its global folder (%APPDATA%\npm unless configured otherwise): a batch file of a fixed form
// that starts node.exe with the package's script. A batch file runs through cmd.exe, which reads
// the arguments again (a prompt could become a command), so a shim is never run. Its text is
// read instead, and node.exe is started with the script directly, with the arguments quoted as
// for every other child. Only npm's own form is recognised; any other batch file is not used.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace halvorns::platform {

// What an npm shim starts.
struct NpmShim {
    std::string node;    // node.exe beside the shim, else the first one in PATH
    std::string script;  // the package's script, inside the shim's folder
};

// The script's path relative to the shim's folder (backslashes, as written) when `text` is
// npm's shim for a Node program: the form npm's cmd-shim writes for a script whose first line
// is "#!/usr/bin/env node", with CR LF or LF line ends. The path must stay inside the shim's
// folder and hold nothing cmd.exe would read as its own (%, quotes, ^, &, |, <, >, !). nullopt
// for any other text.
std::optional<std::string> npm_shim_script(std::string_view text);

// True for a program path that names a batch file (".cmd" or ".bat", in any letter case).
bool is_batch_file(std::string_view path);

// What the shim at `path` (UTF-8, absolute) starts: nullopt when its text is not npm's form,
// its script is not a regular file, or no node.exe is found.
std::optional<NpmShim> read_npm_shim(const std::string& path);

// What starts `program` (an absolute path) with `arguments` without cmd.exe: for an npm shim its
// node.exe with the script before the arguments; a program as given. Any other batch file is
// refused.
struct Launch {
    std::string program;
    std::vector<std::string> arguments;
};
Result<Launch> launch_without_cmd(const std::string& program,
                                  const std::vector<std::string>& arguments);

// The npm shim of the program `stem` ("codex" finds "codex.cmd"): on Windows the first one
// read_npm_shim recognises in the absolute PATH entries, in order, then in npm's default global
// folder (%APPDATA%\npm); its path as joined. Elsewhere npm links its programs themselves, and
// this answers nullopt.
std::optional<std::string> find_npm_shim(const std::string& stem);

}  // namespace halvorns::platform
