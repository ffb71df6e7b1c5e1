// Harnesses installed with npm: their NAME.cmd shims are found, probed and run as the node.exe
// and script the shim names, never through cmd.exe, with every argument as it was given; a batch
// file of any other form is not used. The fake program plays node.exe and the harness scripts.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "local_agent/detection_support.h"
#include "platform/bounded_run.h"
#include "platform/npm_shim.h"
#include "platform/program_paths.h"
#include "support/driver_client.h"
#include "support/fake_program.h"
#include "support/scoped_env.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::DriverClient;
using testing::DriverOptions;
using testing::TempDir;

// The shim npm 11 (cmd-shim 8) writes for a package script whose first line is
// "#!/usr/bin/env node", copied from one it made; `script` is the script's path from the shim's
// folder.
std::string npm_shim_text(const std::string& script) {
    return "@ECHO off\r\n"
           "GOTO start\r\n"
           ":find_dp0\r\n"
           "SET dp0=%~dp0\r\n"
           "EXIT /b\r\n"
           ":start\r\n"
           "SETLOCAL\r\n"
           "CALL :find_dp0\r\n"
           "\r\n"
           "IF EXIST \"%dp0%\\node.exe\" (\r\n"
           "  SET \"_prog=%dp0%\\node.exe\"\r\n"
           ") ELSE (\r\n"
           "  SET \"_prog=node\"\r\n"
           "  SET PATHEXT=%PATHEXT:;.JS;=;%\r\n"
           ")\r\n"
           "\r\n"
           "endLocal & goto #_undefined_# 2>NUL || title %COMSPEC% & \"%_prog%\"  \"%dp0%\\" +
           script + "\" %*\r\n";
}

constexpr const char* kCodexScript = "node_modules\\@openai\\codex\\bin\\codex.js";

TEST(NpmShim, OnlyNpmsOwnFormIsRead) {
    const std::string real = npm_shim_text(kCodexScript);
    EXPECT_EQ(platform::npm_shim_script(real), kCodexScript);
    std::string lf = real;
    lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
    EXPECT_EQ(platform::npm_shim_script(lf), kCodexScript);
    EXPECT_EQ(platform::npm_shim_script(npm_shim_text("node_modules\\pkg ü\\cli.js")),
              "node_modules\\pkg ü\\cli.js");

    const auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = real;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string refused[] = {
        "",
        "@echo off\r\nnode \"%~dp0\\cli.js\" %*\r\n",
        // A command before or after npm's lines.
        "del /q C:\\x\r\n" + real,
        real + "calc.exe\r\n",
        replace("%*\r\n", "%* & calc.exe\r\n"),
        // Another program, or options for it.
        replace("SET \"_prog=node\"", "SET \"_prog=powershell\""),
        replace("\"%_prog%\"  ", "\"%_prog%\" --inspect=0.0.0.0:9229 "),
        // A script path cmd.exe would read its own way, or one leaving the shim's folder.
        npm_shim_text("node_modules\\%APPDATA%\\x.js"),
        npm_shim_text("node_modules\\a\" & calc & \"b.js"),
        npm_shim_text("node_modules\\a^&b.js"),
        npm_shim_text("node_modules\\a!b!.js"),
        npm_shim_text("..\\..\\Windows\\evil.js"),
        npm_shim_text("node_modules\\..\\..\\evil.js"),
        npm_shim_text("C:\\evil.js"),
        npm_shim_text("node_modules/pkg/cli.js"),
        npm_shim_text("node_modules\\\\cli.js"),
        npm_shim_text(""),
        // A stray carriage return.
        replace("SETLOCAL\r\n", "SETLOCAL\r\r\n"),
    };
    for (const std::string& text : refused) {
        EXPECT_EQ(platform::npm_shim_script(text), std::nullopt) << text;
    }
}

// npm's global folder under APPDATA, with node.exe beside the shims as npm's own installs of
// Node keep it.
struct NpmFolder {
    TempDir home;
    fs::path folder = home.path() / ".local/share/npm";
    fs::path node = testing::install_fake_program(folder, "node");

    // Installs the package script of `name` at `script` (from the folder) with the shim
    // `shim_text`; the script answers like the detection fixture `answers`.
    fs::path install(const std::string& name, const std::string& script,
                     const std::string& shim_text, const std::string& answers) {
        const fs::path file = folder / fs::path(script);
        fs::create_directories(file.parent_path());
        testing::write_text(file, "#!/usr/bin/env node\n");
        fs::path parts = file;
        parts.replace_extension(".answers");
        fs::copy(testing::fixture("harnesses/detect/" + answers), parts,
                 fs::copy_options::recursive);
        const fs::path shim = folder / (name + ".cmd");
        testing::write_text(shim, shim_text);
        return shim;
    }
};

// The detection entry of `harness` in a detect_harnesses answer.
Json entry_of(const Json& list, const std::string& harness) {
    for (const Json& entry : list) {
        if (entry["harness"] == harness) return entry;
    }
    return Json();
}

TEST(NpmShim, DetectionFindsHarnessesInstalledWithNpm) {
    NpmFolder npm;
    npm.install("codex", kCodexScript, npm_shim_text(kCodexScript), "codex");
    // Hostile or broken shims are passed over: one that runs a second command, one whose script
    // path cmd.exe would expand, one whose script is gone.
    npm.install("qwen", "node_modules\\@qwen-code\\qwen-code\\cli.js",
                npm_shim_text("node_modules\\@qwen-code\\qwen-code\\cli.js") + "calc.exe\r\n",
                "qwen");
    npm.install("cline", "node_modules\\cline\\%USERNAME%.js",
                npm_shim_text("node_modules\\cline\\%USERNAME%.js"), "cline");
    npm.install("copilot", "node_modules\\@github\\copilot\\index.js",
                npm_shim_text("node_modules\\@github\\copilot\\index.js"), "copilot");
    fs::remove(npm.folder / "node_modules\\@github\\copilot\\index.js");

    DriverOptions options;
    options.env["PATH"] = (npm.home.path() / "empty").string();
    options.env["CODEX_HOME"] = std::nullopt;
    DriverClient driver(npm.home.path(), options);
    const Json list = driver.call("detect_harnesses").value("ok", Json());
    ASSERT_EQ(list.size(), 14u) << list.dump();

    const Json found = entry_of(list, "codex");
    EXPECT_EQ(found["found"], true) << found.dump();
    // The shim's path as joined: npm's folder under APPDATA, then the shim's name.
    const std::string appdata = (npm.home.path() / ".local/share").string();
    EXPECT_EQ(found["path"], platform::join_path(platform::join_path(appdata, "npm"), "codex.cmd"));
    EXPECT_EQ(found["version"], "0.46.0") << found.dump();
    EXPECT_EQ(found["usable"], true) << found.dump();
    EXPECT_FALSE(found["models"].empty()) << found.dump();
    for (const char* passed_over : {"qwen", "cline", "copilot"}) {
        EXPECT_EQ(entry_of(list, passed_over)["found"], false) << passed_over;
    }
}

TEST(NpmShim, AShimStartsNodeWithItsScriptAndTheArgumentsAsGiven) {
    NpmFolder npm;
    const std::string script = "node_modules\\pi coding agent\\dist\\cli.js";
    const fs::path shim = npm.install("pi", script, npm_shim_text(script), "pi");
    TempDir record;
    // The fake node.exe plays the script by its path without the extension.
    testing::write_fake_script(npm.folder / fs::path(script).replace_extension(),
                               Json::array({Json{{"record_start", true}}}));

    // Texts cmd.exe would read as its own: none may change or run anything.
    const std::vector<std::string> arguments = {
        "a & echo taken > " + (record.path() / "taken").string(),
        "%USERNAME%",
        "\"quoted\" | more",
        "^caret^ <in >out",
        "!delayed!",
        "trailing\\",
        "",
        "line\nbreak",
    };
    platform::BoundedRequest request;
    request.program = shim.string();
    request.arguments = arguments;
    request.limit_seconds = 20;
    request.environment.set("HV_RECORD_DIR", record.path().string());
    const auto out = platform::run_bounded(request);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->exit_code, 0) << out->err;
    const Json start = Json::parse(testing::read_text(record.path() / "start.json"));
    EXPECT_EQ(start["args"], Json(arguments)) << start.dump();
    EXPECT_FALSE(fs::exists(record.path() / "taken"));
}

TEST(NpmShim, NoOtherBatchFileIsStarted) {
    TempDir home;
    const fs::path mark = home.path() / "ran";
    const fs::path batch = home.path() / "codex.cmd";
    testing::write_text(batch, "@echo off\r\necho ran > \"" + mark.string() + "\"\r\n");
    const fs::path bat = home.path() / "codex.BAT";
    fs::copy_file(batch, bat);
    for (const fs::path& program : {batch, bat}) {
        platform::BoundedRequest request;
        request.program = program.string();
        request.limit_seconds = 20;
        EXPECT_FALSE(platform::run_bounded(request)) << program;
    }
    ::Sleep(200);
    EXPECT_FALSE(fs::exists(mark));

    // A shim in npm's form whose node.exe is nowhere is not taken for the harness.
    const std::string script = "node_modules\\x\\cli.js";
    testing::write_text(home.path() / "node_modules/x/cli.js", "#!/usr/bin/env node\n");
    testing::write_text(home.path() / "x.cmd", npm_shim_text(script));
    testing::ScopedEnv path({{"PATH", (home.path() / "empty").string()}});
    EXPECT_EQ(platform::read_npm_shim((home.path() / "x.cmd").string()), std::nullopt);
}

}  // namespace
}  // namespace halvorns
