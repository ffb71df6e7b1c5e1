// Which program runs: names are found against the shell's own folder and PATH, never against the
// folder a child changes into, and the spawn layer starts nothing but absolute paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "local_agent/detection.h"
#include "platform/bounded_run.h"
#include "platform/process.h"
#include "platform/program_paths.h"
#include "support/driver_client.h"
#include "support/scoped_env.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::ScopedEnv;

// Works in `folder` for the life of the object.
class ScopedFolder {
  public:
    explicit ScopedFolder(const fs::path& folder) : old_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~ScopedFolder() { fs::current_path(old_); }

  private:
    fs::path old_;
};

// A program at `path` that prints `who`.
void program(const fs::path& path, const std::string& who) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\necho " << who << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

std::string read_all(platform::Fd& fd) {
    std::string text;
    char buf[256];
    for (long n; (n = fd.read(buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    return text;
}

TEST(ProgramLookup, RelativePathEntriesMeanTheShellsFolderNotTheChilds) {
    TempDir dir;
    const fs::path shell = dir.path() / "shell";
    const fs::path run = dir.path() / "run";
    const std::string tool = "halvorns-lookup-probe";
    // The same names in the shell's folder and in the folder each child works in.
    for (const auto& [folder, who] : {std::pair{shell, "shell"}, std::pair{run, "run"}}) {
        for (const char* sub : {"", "bin"}) {
            program(folder / sub / tool, who);
            program(folder / sub / "codex", who);
        }
    }
    ScopedEnv home({{"HOME", dir.path().string()}});  // no program folder of the user's own
    ScopedFolder here(shell);

    struct Case {
        std::string path_var;
        std::string found_in;  // under the shell's folder
    };
    const Case cases[] = {
        {".", ""},      {"", ""},  // the empty entry is the current folder
        {"bin", "bin"}, {"./bin", "bin"}, {"/nonexistent-halvorns:.", ""},
    };
    for (const Case& c : cases) {
        ScopedEnv path({{"PATH", c.path_var}});
        const std::string expected = (shell / c.found_in / "codex").lexically_normal().string();

        auto codex = find_harness_executable(Harness::codex);
        ASSERT_TRUE(codex) << c.path_var;
        EXPECT_EQ(fs::path(*codex).lexically_normal().string(), expected) << c.path_var;

        // A run started in its own folder runs the program the shell found.
        platform::SpawnRequest request;
        request.program = *codex;
        request.working_folder = run.string();
        request.tree = platform::Tree::guarded;
        auto started = platform::spawn(request);
        ASSERT_TRUE(started) << started.error();
        started->stdin_pipe().close();
        EXPECT_EQ(read_all(started->stdout_pipe()), "shell\n") << c.path_var;
        started->wait();

        // So does a bounded run given a bare name.
        platform::BoundedRequest bounded;
        bounded.program = tool;
        bounded.working_folder = run.string();
        auto out = platform::run_bounded(bounded);
        ASSERT_TRUE(out) << c.path_var;
        EXPECT_EQ(out->out, "shell\n") << c.path_var;
    }

    // A relative path is taken against the shell's folder too.
    ScopedEnv path({{"PATH", std::string("/nonexistent-halvorns")}});
    platform::BoundedRequest bounded;
    bounded.program = "bin/" + tool;
    bounded.working_folder = run.string();
    auto out = platform::run_bounded(bounded);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, "shell\n");
    EXPECT_EQ(platform::find_program(tool), std::nullopt);
}

TEST(ProgramLookup, SpawnLayerStartsOnlyAbsolutePaths) {
    for (const std::string name : {"sh", "bin/sh", "./sh", ""}) {
        platform::SpawnRequest request;
        request.program = name;
        const std::string refusal = "not an absolute program path: " + name;
        auto child = platform::spawn(request);
        ASSERT_FALSE(child) << name;
        EXPECT_EQ(child.error(), refusal);
        request.tree = platform::Tree::guarded;
        auto run = platform::spawn(request);
        ASSERT_FALSE(run) << name;
        EXPECT_EQ(run.error(), refusal);
    }
}

}  // namespace
}  // namespace halvorns
