// What the launcher starts, the same on every system: a program by its absolute path and nothing
// else. A name is found before the launch, by find_program, against the shell's own PATH and
// folder; the launcher never looks one up where the child would (its folder, its PATH).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/utf8_path.h"
#include "platform/process.h"
#include "platform/program_paths.h"
#include "support/driver_client.h"
#include "support/fake_program.h"
#include "support/scoped_env.h"

namespace halvorns::platform {
namespace {

namespace fs = std::filesystem;

// The current folder moved to `folder` for the guard's lifetime.
class InFolder {
  public:
    explicit InFolder(const fs::path& folder) : saved_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(saved_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    fs::path saved_;
};

TEST(SpawnProgram, OnlyAnAbsolutePathStartsANameIsFoundFirst) {
    testing::TempDir dir;
    const fs::path program = testing::install_fake_program(dir.path(), "halvorns-named");
    const std::string file = path_to_utf8(program.filename());
    const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
    // Every way to name the program but its absolute path: each is where the program is, in the
    // PATH and in the current folder, so only the launcher's rule keeps it from starting.
    std::vector<std::string> names = {
        "halvorns-named", "." + separator + file,
        ".." + separator + path_to_utf8(dir.path().filename()) + separator + file};
    if (file != names.front()) names.push_back(file);  // with the system's suffix (".exe")

    testing::ScopedEnv path({{"PATH", path_to_utf8(dir.path())}});
    const InFolder here(dir.path());
    for (Tree tree : {Tree::own_group, Tree::guarded}) {
        SpawnRequest r;
        r.tree = tree;
        for (const std::string& name : names) {
            r.program = name;
            auto child = spawn(r);
            ASSERT_FALSE(child) << name;
            EXPECT_EQ(child.error(), "not an absolute program path: " + name);
        }
        r.program.clear();
        auto refused = spawn(r);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "not an absolute program path: ");
    }
    for (const std::string& name : names) {
        SpawnRequest r;
        auto found = find_program(name);
        ASSERT_TRUE(found) << name;
        EXPECT_TRUE(is_absolute_path(path_from_utf8(*found))) << *found;
        EXPECT_TRUE(fs::equivalent(path_from_utf8(*found), program)) << *found;
        r.program = *found;
        auto started = spawn(r);
        ASSERT_TRUE(started) << name << ": " << started.error();
        started->kill_tree();
        started->wait();
    }
}

}  // namespace
}  // namespace halvorns::platform
