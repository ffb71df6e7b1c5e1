// The read-only rules and the rule for runs sent from another device.
#include <gtest/gtest.h>

#include <fstream>

#include "local_agent/run_policy/run_rules.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

using testing::TempDir;

// Checks three separate gates for a run: which permission modes a read-only run may use, which
// folder it may start in, and what a run sent from another device may do. Each gate returns a
// Status, and the tests compare both the verdict and the exact refusal text.
TEST(RunPolicyRules, EachRunKindTakesOnlyItsReadOnlyModes) {
    using M = PermissionMode;
    // The two kinds differ in auto_mode alone: refused for Claude, accepted for the others.
    // bypass_permissions is refused for both.
    const std::tuple<bool, M, bool> cases[] = {
        {true, M::manual, true},     {true, M::accept_edits, true},
        {true, M::auto_mode, false}, {true, M::bypass_permissions, false},
        {false, M::manual, true},    {false, M::accept_edits, true},
        {false, M::auto_mode, true}, {false, M::bypass_permissions, false},
    };
    for (const auto& [claude, mode, ok] : cases) {
        Status s = check_read_only_mode(claude, mode);
        EXPECT_EQ(s.ok(), ok) << claude << " " << permission_mode_name(mode);
        // The text is compared only when a refusal was both expected and given; a wrong verdict is
        // already reported above.
        if (!ok && !s.ok()) {
            EXPECT_EQ(s.error(),
                      "a read-only run must ask before it does anything (permission mode manual)");
        }
    }
}

TEST(RunPolicyRules, AReadOnlyRunStartsOnlyInAPreparedCleanFolder) {
    TempDir dir;
    const auto& folder = dir.path();
    // The folder is still empty here, so the refusal comes from the false flag and not from its
    // contents.
    EXPECT_EQ(check_read_only_folder(folder, false).error(),
              "a read-only run starts only in a folder this app prepared for it");
    std::ofstream(folder / "README.md") << "hi";
    std::filesystem::create_directory(folder / "src");
    // A plain "git" without the dot is an ordinary name and must not be refused.
    std::filesystem::create_directory(folder / "git");
    EXPECT_TRUE(check_read_only_folder(folder, true).ok());

    const std::string refused =
        "this folder holds an agent's configuration - prepare it again before a read-only run";
    // A folder, a file with a trailing dot and different case, and a dangling link all count.
    for (std::string name : {".git", ".MCP.json.", ".Claude"}) {
        TempDir d;
        if (name == ".git") {
            std::filesystem::create_directory(d.path() / name);
        } else if (name == ".Claude") {
            // The target does not exist, so a check that followed the link would miss it; the
            // entry's own name has to count.
            std::filesystem::create_symlink(d.path() / "nowhere", d.path() / name);
        } else {
            std::ofstream(d.path() / name) << "{}";
        }
        EXPECT_EQ(check_read_only_folder(d.path(), true).error(), refused) << name;
    }
    // A folder that cannot be listed is not taken to be clean.
    EXPECT_EQ(check_read_only_folder(folder / "missing", true).error(), refused);
}

TEST(RunPolicyRules, RunsFromAnotherDeviceNeverRunWithFullAccess) {
    using M = PermissionMode;
    EXPECT_TRUE(check_remote_run_kind(true, M::manual).ok());
    EXPECT_TRUE(check_remote_run_kind(true, M::auto_mode).ok());
    // A run that is not exec is refused even in manual mode, with the same text as a bypass.
    for (auto [exec, mode] : {std::pair{true, M::bypass_permissions}, std::pair{false, M::manual},
                              std::pair{false, M::bypass_permissions}}) {
        EXPECT_EQ(check_remote_run_kind(exec, mode).error(),
                  "a run sent from another device cannot run with full access");
    }
}

}  // namespace
}  // namespace halvorns
