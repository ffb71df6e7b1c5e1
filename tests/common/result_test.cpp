// The one error idiom: the try as an expression, an error passing whole from one result type into
// another, context that keeps the cause, and a system failure that names its call.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/folder_handle.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

// A cause as a system call answers it: text, code and call.
Error refused_open() {
    return Error{"Permission denied", std::make_error_code(std::errc::permission_denied), "open"};
}

Result<int> digit(char c, int& asked) {
    ++asked;
    if (c < '0' || c > '9') return error(std::string("not a digit: ") + c);
    return c - '0';
}

Status below_limit(int value) {
    if (value > 500) return error("too large: " + std::to_string(value));
    return ok_status();
}

// The try inside a larger expression, the Status form and a result of another type, in a chain.
Result<std::string> number_text(std::string_view text, int& asked) {
    int total = 0;
    for (char c : text) total = total * 10 + HV_TRY(digit(c, asked));
    HV_TRY(below_limit(total));
    return "n=" + std::to_string(total);
}

TEST(Try, IsAnExpressionThatStopsTheChainAtTheFirstFailure) {
    struct Case {
        std::string_view text;
        bool ok;
        std::string answer;  // the value, or the error's text
        int asked;           // digits decoded before the chain stopped
    };
    for (const Case& c :
         {Case{"123", true, "n=123", 3}, Case{"", true, "n=0", 0},
          Case{"1x3", false, "not a digit: x", 2}, Case{"x", false, "not a digit: x", 1},
          Case{"501", false, "too large: 501", 3}}) {
        int asked = 0;
        auto r = number_text(c.text, asked);
        ASSERT_EQ(r.ok(), c.ok) << c.text;
        EXPECT_EQ(c.ok ? *r : r.error(), c.answer) << c.text;
        EXPECT_EQ(asked, c.asked) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(r.error_code()) << c.text;
        }
    }
}

Result<std::unique_ptr<int>> boxed(bool ok) {
    if (!ok) return refused_open();
    return std::make_unique<int>(7);
}

Result<std::vector<int>> listed(bool ok) {
    std::unique_ptr<int> box = HV_TRY(boxed(ok));  // a value that can only be moved
    return std::vector<int>{*box};
}

Status checked(bool ok) {
    HV_TRY(listed(ok));
    return ok_status();
}

TEST(Try, PassesTheWholeErrorIntoAResultOfAnotherType) {
    EXPECT_EQ(*listed(true), std::vector<int>{7});
    EXPECT_TRUE(checked(true));

    const Error cause = refused_open();
    const Status passed = checked(false);
    ASSERT_FALSE(passed);
    EXPECT_EQ(passed.error(), cause.text);
    EXPECT_EQ(passed.error_code(), cause.code);
    EXPECT_EQ(passed.error_call(), "open");

    // Without the try: a failed result of one type answers for a function of another.
    auto relay = [](const Result<std::unique_ptr<int>>& failed) -> Result<std::string> {
        return failed.error_value();
    };
    const auto relayed = relay(boxed(false));
    ASSERT_FALSE(relayed);
    EXPECT_EQ(relayed.error_value().text, cause.text);
    EXPECT_EQ(relayed.error_value().code, cause.code);
    EXPECT_EQ(relayed.error_value().call, cause.call);
}

Result<int> read_count(bool ok, int& contexts_built) {
    auto context = [&] {
        ++contexts_built;
        return std::string("reading the order store");
    };
    const auto box = HV_TRY_CONTEXT(context(), boxed(ok));
    return *box;
}

TEST(Context, PrefixesTheTextAndKeepsTheCodeAndTheCall) {
    const Error inner = with_context("saving the settings", refused_open());
    const Error outer = with_context("remote access", inner);
    EXPECT_EQ(inner.text, "saving the settings: Permission denied");
    EXPECT_EQ(outer.text, "remote access: saving the settings: Permission denied");
    for (const Error& e : {inner, outer}) {
        EXPECT_EQ(e.code, std::errc::permission_denied) << e.text;
        EXPECT_EQ(e.call, "open") << e.text;
    }
    // The same text a rebuild from the cause's text gives, so what the page reads is unchanged.
    const Error ours = error("bad app label");
    EXPECT_EQ(with_context("unsafe path: a", ours).text, "unsafe path: a: " + ours.text);
    EXPECT_FALSE(with_context("x", ours).code);
    EXPECT_TRUE(with_context("x", ours).call.empty());

    // The try with context adds the words on failure only, and builds them only then.
    int built = 0;
    EXPECT_EQ(*read_count(true, built), 7);
    EXPECT_EQ(built, 0);
    const auto failed = read_count(false, built);
    ASSERT_FALSE(failed);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(failed.error(), "reading the order store: Permission denied");
    EXPECT_EQ(failed.error_code(), std::errc::permission_denied);
    EXPECT_EQ(failed.error_call(), "open");
}

TEST(SystemFailure, CarriesTheCallsNameBesideTheCodeAndKeepsTheSystemsText) {
    testing::TempDir dir;
    const fs::path missing = dir.path() / "missing";

    errno = 0;
    std::FILE* file = std::fopen((missing / "f").string().c_str(), "rb");
    ASSERT_EQ(file, nullptr);
    const Error e = platform::last_error("fopen");
    EXPECT_EQ(e.call, "fopen");
    EXPECT_EQ(e.code, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(e.text.empty());
    EXPECT_EQ(e.text.find("fopen"), std::string::npos) << e.text;

    const Error saved = platform::errno_error(ENOENT, "realpath");
    EXPECT_EQ(saved.call, "realpath");
    EXPECT_EQ(saved.code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(saved.text, platform::errno_error(ENOENT).text);
    EXPECT_TRUE(platform::errno_error(ENOENT).call.empty());

#ifndef _WIN32
    // The POSIX layer names the call that failed; the text stays the system's alone.
    const std::string no_such = platform::errno_error(ENOENT).text;
    auto opened = platform::FolderHandle::open(missing);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error_call(), "open");
    EXPECT_EQ(opened.error(), no_such);

    auto written = platform::write_file_atomic(missing / "state.json", "bytes");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error_call(), "open");
    EXPECT_EQ(written.error_code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(written.error(), no_such);

    auto canonical = platform::canonical_path(missing);
    ASSERT_FALSE(canonical);
    EXPECT_EQ(canonical.error_call(), "realpath");
#endif
}

}  // namespace
}  // namespace halvorns
