// The one launcher with real children: whichever owner a child's tree has (a process group of
// its own, or the run guard), it starts, inherits and ends the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/process.h"
#include "support/driver_client.h"
#include "support/scoped_env.h"

namespace halvorns::platform {
namespace {

using namespace std::chrono_literals;

// Each test loops over both owners with the same script and tags its checks with name_of, so a
// failure shows which owner behaves differently.
const Tree kTrees[] = {Tree::own_group, Tree::guarded};

const char* name_of(Tree tree) {
    return tree == Tree::guarded ? "guarded" : "own group";
}

// The script travels as the single argument after -c, so the shell parses it and no quoting is
// added on the way. Callers adjust the returned request (input pipe, environment, folder) before
// they spawn it.
SpawnRequest sh(Tree tree, const std::string& script) {
    SpawnRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", script};
    r.tree = tree;
    return r;
}

// ASSERT_ macros return void and cannot be used in a function that returns a value, hence EXPECT_
// and the early return. A failed spawn gives an empty result, so the caller's own comparison fails
// too instead of reading a child that is not there.
Child::Collected run(const SpawnRequest& request) {
    auto child = spawn(request);
    EXPECT_TRUE(child) << child.error();
    if (!child) return {};
    return child->collect(std::chrono::steady_clock::now() + 60s);
}

TEST(Launcher, ExitCodesReadTheSameForEveryTreeOwner) {
    struct Case {
        std::string script;
        int code;
    };
    // $$ is the shell's own process id, so the last two scripts end by a signal. They must read as
    // 128 plus its number: 143 for TERM (15) and 137 for KILL (9).
    const Case cases[] = {
        {"exit 0", 0}, {"exit 42", 42}, {"kill -TERM $$", 128 + 15}, {"kill -KILL $$", 128 + 9}};
    for (Tree tree : kTrees) {
        for (const Case& c : cases) {
            auto child = spawn(sh(tree, c.script));
            ASSERT_TRUE(child) << child.error();
            EXPECT_EQ(child->wait(), c.code) << name_of(tree) << ": " << c.script;
            // Once reaped, every later look answers the same.
            EXPECT_TRUE(child->finished());
            EXPECT_EQ(child->try_exit(), c.code) << name_of(tree);
            EXPECT_EQ(child->wait(), c.code) << name_of(tree);
        }
    }
}

TEST(Launcher, TheChildInheritsItsThreeStreamsAndNothingElse) {
    // A descriptor of the shell's that lacks close-on-exec (a library's, say) stays behind.
    Fd leaky(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaky.valid());
    for (Tree tree : kTrees) {
        // The shell expands $$ before ls runs, so the listing is of the spawned shell's
        // descriptors. An inherited leaky would add a line to it.
        EXPECT_EQ(run(sh(tree, "ls /proc/$$/fd")).out, "0\n1\n2\n") << name_of(tree);
        // Standard input is the null device unless piped: a reader ends at once.
        EXPECT_EQ(run(sh(tree, "cat; echo end")).out, "end\n") << name_of(tree);
    }
}

TEST(Launcher, TheChildReadsItsInputPipeAndWritesItsErrorStream) {
    for (Tree tree : kTrees) {
        auto request = sh(tree, "read -r line; echo \"got $line\"; echo oops >&2; exit 3");
        request.pipe_stdin = true;
        auto child = spawn(request);
        ASSERT_TRUE(child) << child.error();
        // The newline completes the line that read -r waits for. Closing the pipe before collect
        // leaves no writer on this side, so a child that reads on meets the end of its input.
        ASSERT_TRUE(child->stdin_pipe().write_all("hello\n"));
        child->stdin_pipe().close();
        auto got = child->collect(std::chrono::steady_clock::now() + 60s);
        EXPECT_EQ(got.out, "got hello\n") << name_of(tree);
        EXPECT_EQ(got.err, "oops\n") << name_of(tree);
        EXPECT_EQ(got.exit_code, 3) << name_of(tree);
    }
}

TEST(Launcher, EnvironmentChangesAndFolderApplyToEveryTreeOwner) {
    testing::TempDir dir;
    ::setenv("HALVORNS_LAUNCH_KEPT", "kept", 1);
    ::setenv("HALVORNS_LAUNCH_GONE", "gone", 1);
    ::setenv("HALVORNS_LAUNCH_PREFIX_A", "gone", 1);
    for (Tree tree : kTrees) {
        // ${NAME-unset} prints "unset" only for a variable that does not exist. One that was
        // merely emptied would print nothing, so the test tells removal from blanking.
        auto request = sh(tree,
                          "echo \"$HALVORNS_LAUNCH_KEPT|${HALVORNS_LAUNCH_GONE-unset}|"
                          "${HALVORNS_LAUNCH_PREFIX_A-unset}|$HALVORNS_LAUNCH_SET|$(pwd)\"");
        request.environment.set("HALVORNS_LAUNCH_SET", "set")
            .remove("HALVORNS_LAUNCH_GONE")
            .remove_prefix("HALVORNS_LAUNCH_PREFIX_");
        request.working_folder = dir.path().string();
        EXPECT_EQ(run(request).out, "kept|unset|unset|set|" + dir.path().string() + "\n")
            << name_of(tree);

        SpawnRequest env;
        env.program = "/usr/bin/env";
        env.tree = tree;
        env.environment.clear().set("ONLY", "this");
        EXPECT_EQ(run(env).out, "ONLY=this\n") << name_of(tree);
    }
    // The checks above are all EXPECT_, which carry on after a failure, so this cleanup still runs
    // and later tests in the process do not inherit the variables.
    for (const char* name :
         {"HALVORNS_LAUNCH_KEPT", "HALVORNS_LAUNCH_GONE", "HALVORNS_LAUNCH_PREFIX_A"})
        ::unsetenv(name);
}

TEST(Launcher, AChildsPathHoldsOnlyFullEntries) {
    struct Case {
        std::string path;
        std::optional<std::string> child;  // nullopt: no PATH at all
    };
    // Entries that are empty or do not start at the root go, and the rest keep their order and
    // spelling: ".:/usr/bin::bin:/bin/:" loses ".", two empty entries and "bin", while "/bin/"
    // keeps its slash. When nothing is left, PATH is dropped rather than set empty.
    const Case cases[] = {
        {"/usr/bin:/bin", "/usr/bin:/bin"},
        {".:/usr/bin::bin:/bin/:", "/usr/bin:/bin/"},
        {"/usr/bin:./tools:../x:/bin", "/usr/bin:/bin"},
        {"", std::nullopt},
        {".::tools", std::nullopt},
    };
    for (const Case& c : cases) {
        const Variables base = {{"HOME", "/home/me"}, {"PATH", c.path}, {"LANG", "C"}};
        Variables expected = {{"HOME", "/home/me"}, {"LANG", "C"}};
        // The comparison depends on order, so PATH goes back to index 1, between HOME and LANG,
        // where base has it.
        if (c.child) expected.insert(expected.begin() + 1, {"PATH", *c.child});
        EXPECT_EQ(child_environment(base, {}), expected) << c.path;
    }
    // The changes come first: a PATH they set is cut down as well, and other names stay as they
    // are.
    EXPECT_EQ(child_environment({{"PATH", "/bin"}, {"MYPATH", ".:x"}},
                                EnvChanges().set("PATH", ".:/opt/bin")),
              (Variables{{"MYPATH", ".:x"}, {"PATH", "/opt/bin"}}));

    // The launcher applies it to every child, whether or not its request changes anything.
    testing::ScopedEnv path({{"PATH", std::string(".:/usr/bin::bin:/bin")}});
    for (Tree tree : kTrees) {
        auto inherits = sh(tree, "echo \"$PATH\"");
        EXPECT_EQ(run(inherits).out, "/usr/bin:/bin\n") << name_of(tree);
        auto changes = sh(tree, "echo \"$PATH|$X\"");
        changes.environment.set("X", "y");
        EXPECT_EQ(run(changes).out, "/usr/bin:/bin|y\n") << name_of(tree);
    }
}

TEST(Launcher, AProgramThatCannotBeExecutedIsAnErrorNotAChild) {
    testing::TempDir dir;
    // A stream creates a file without execute permission, so this one exists but cannot be run.
    // The other program does not exist at all.
    const std::string not_executable = (dir.path() / "plain.txt").string();
    { std::ofstream(not_executable) << "echo hi\n"; }
    for (Tree tree : kTrees) {
        for (const std::string& program : {not_executable, dir.path().string() + "/missing"}) {
            SpawnRequest r;
            r.program = program;
            r.tree = tree;
            auto child = spawn(r);
            // The failure has to come out of spawn itself. A shell would report the same two cases
            // as exit codes 126 and 127 of a child that did start.
            EXPECT_FALSE(child) << name_of(tree) << ": " << program;
        }
        // A folder the child cannot enter fails the launch too.
        auto in_missing = sh(tree, "exit 0");
        in_missing.working_folder = dir.path().string() + "/no-such-folder";
        EXPECT_FALSE(spawn(in_missing)) << name_of(tree);
    }
}

}  // namespace
}  // namespace halvorns::platform
