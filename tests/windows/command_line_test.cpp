// The command line and environment block given to CreateProcessW, read back by the system's own
// parser: each hostile argument must come back exactly as it went in.
#include <windows.h>
// (needs windows.h first)
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/windows/command_line.h"
#include "platform/windows/win.h"

namespace halvorns::platform::win {
namespace {

// CommandLineToArgvW returns one allocated block holding both the pointers and the strings, so the
// texts are copied out before the single LocalFree. On failure it returns null, the loop is
// skipped and the result is empty.
std::vector<std::wstring> parse(const std::wstring& line) {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out;
    for (int i = 0; argv && i < count; ++i) out.emplace_back(argv[i]);
    ::LocalFree(argv);
    return out;
}

TEST(WindowsCommandLine, HostileArgumentsComeBackExactlyThroughCommandLineToArgvW) {
    const std::string program = "C:\\Program Files\\Halvorns Test\\harness.exe";
    // Backslashes are special only before a quote, where a run of n becomes 2n + 1, or at the end
    // of an argument that gets quoted, where it becomes 2n. The two that close the "ends with two"
    // entry therefore travel as four.
    const std::vector<std::string> arguments = {
        "plain",
        "",
        "two words",
        "tab\there",
        "line\nbreak",
        "say \"hi\"",
        "\"",
        "\"\"",
        "back\\slash",
        "trailing\\",
        "trailing space and slash \\",
        "\\\\server\\share\\",
        "slashes before quote \\\"",
        "\\\\\"",
        "a\\\\b c",
        "ends with two\\\\",
        "--prompt=\"x y\" && echo pwned",
        "%PATH% ^& | < >",
        "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80",
        " ",
        "-",
    };
    auto line = command_line(program, arguments);
    ASSERT_TRUE(line) << line.error();
    const auto parsed = parse(*line);
    // Must hold before the loop reads parsed[i + 1]. The extra entry is the program at index 0; an
    // argument that split or vanished changes the count.
    ASSERT_EQ(parsed.size(), arguments.size() + 1) << narrow(*line);
    EXPECT_EQ(narrow(parsed[0]), program);
    for (std::size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(narrow(parsed[i + 1]), arguments[i]) << "argument " << i;
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::wstring in, out;
    };
    // A trailing backslash stays single while the argument is bare, but is doubled once a closing
    // quote follows it. In the last case one backslash before a quote becomes three, then the
    // quote.
    const Case cases[] = {
        {L"abc", L"abc"},         {L"a\\b", L"a\\b"},
        {L"", L"\"\""},           {L"a b", L"\"a b\""},
        {L"a\\", L"a\\"},         {L"a b\\", L"\"a b\\\\\""},
        {L"a\"b", L"\"a\\\"b\""}, {L"a\\\"b", L"\"a\\\\\\\"b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_argument(c.in), c.out) << narrow(c.in);
}

TEST(WindowsCommandLine, RefusesTextItCannotPass) {
    EXPECT_FALSE(command_line("C:\\a\"b.exe", {}));
    // The explicit length of 10 keeps the text beyond the NUL; a plain literal would end at "nul".
    EXPECT_FALSE(command_line("C:\\a.exe", {std::string("nul\0inside", 10)}));
    EXPECT_FALSE(command_line("C:\\a.exe", {"\xff\xfe"}));
}

TEST(WindowsEnvironmentBlock, SortedByNameWithoutCaseAndLaterEntriesReplaceEarlier) {
    auto block = environment_block({{"b", "1"},
                                    {"_x", "2"},
                                    {"Path", "C:\\bin"},
                                    {"A", "3"},
                                    {"PATH", "C:\\other"},
                                    {"a", "4"},
                                    {"Z", "caf\xc3\xa9"}});
    ASSERT_TRUE(block) << block.error();
    // Names are ordered by their upper-case form: '_' (0x5F) comes after 'Z' (0x5A) but would come
    // before 'a' (0x61). A replaced entry keeps its first spelling and takes the later value, so
    // Path and PATH give Path=C:\other.
    const std::wstring expected = std::wstring(L"A=4") + L'\0' + L"b=1" + L'\0' +
                                  L"Path=C:\\other" + L'\0' + L"Z=caf\u00e9" + L'\0' + L"_x=2" +
                                  L'\0' + L'\0';
    EXPECT_EQ(*block, expected);
}

TEST(WindowsEnvironmentBlock, EmptyBlockHasTwoNulsAndBadNamesAreRefused) {
    auto empty = environment_block({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, std::wstring(2, L'\0'));
    EXPECT_FALSE(environment_block({{"", "x"}}));
    // The first '=' after the name ends it, so this entry would read back as A with the value
    // "B=x".
    EXPECT_FALSE(environment_block({{"A=B", "x"}}));
    EXPECT_FALSE(environment_block({{"A", std::string("x\0y", 3)}}));
}

}  // namespace
}  // namespace halvorns::platform::win
