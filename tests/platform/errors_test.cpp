// The cause of a failure travels in the error value: the errno behind the text reaches the caller
// that prints it, through every layer that passes the error on.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "common/result.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folder_handle.h"
#include "support/driver_client.h"

namespace halvorns::platform {
namespace {

namespace fs = std::filesystem;

Result<std::size_t> count_entries(const fs::path& folder) {
    auto handle = HV_TRY(FolderHandle::open(folder));
    auto entries = HV_TRY(handle.entries());
    return entries.size();
}

TEST(Errors, TheErrnoTravelsWithTheTextToTheCaller) {
    testing::TempDir dir;
    const fs::path missing = dir.path() / "missing";
    const Error expected = errno_error(ENOENT);
    EXPECT_EQ(expected.code, std::errc::no_such_file_or_directory);

    // Passed on unchanged through an early return.
    auto counted = count_entries(missing);
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error_code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(counted.error(), expected.text);

    auto written = write_file_atomic(missing / "state.json", "bytes");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error_code(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(missing));

    // A name that is no single component is refused with EINVAL, not a made-up text.
    auto handle = FolderHandle::open(dir.path());
    ASSERT_TRUE(handle) << handle.error();
    auto sub = handle->folder("a/b");
    ASSERT_FALSE(sub);
    EXPECT_EQ(sub.error_code(), std::errc::invalid_argument);
}

TEST(Errors, OurOwnRefusalsCarryNoSystemCode) {
    const Error ours = error("refused address");
    EXPECT_FALSE(ours.code);
    const Status status = Error{"no"};
    EXPECT_FALSE(status.error_code());
    EXPECT_EQ(status.error(), "no");
}

}  // namespace
}  // namespace halvorns::platform
