// Paths from the shell's UTF-8 texts and back, with names no single-byte code page holds: the
// same on Linux and under Windows, where a path built from a narrow string would not be.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/utf8_path.h"
#include "local_agent/workspace/registry.h"
#include "shell/downloads.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

const std::string kNames[] = {
    "Jörg",          // Latin-1
    "Ærøskøbing ĳ",  // beyond Latin-1
    "проект",        // Cyrillic
    "项目 文件夹",   // CJK with a space
    "🦀 crab",     // outside the basic plane (a surrogate pair on Windows)
};

TEST(Utf8Path, NonAsciiNamesMakeRealFoldersAndComeBackTheSame) {
    testing::TempDir dir;
    for (const std::string& name : kNames) {
        const std::string text = path_to_utf8(dir.path()) + "/" + name;
        const fs::path folder = path_from_utf8(text);
        ASSERT_TRUE(fs::create_directory(folder)) << name;
        std::ofstream(folder / "inside.txt") << name;
        EXPECT_EQ(path_to_utf8(folder.filename()), name);
        // The page's text finds the folder, and the page gets the name back as it was.
        auto canonical = canonicalize(text);
        ASSERT_TRUE(canonical) << name << ": " << canonical.error();
        EXPECT_TRUE(fs::is_regular_file(*canonical / "inside.txt")) << name;
        EXPECT_EQ(path_text(canonical->filename()), name);
    }
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        listed.push_back(path_to_utf8(entry.path().filename()));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> want(std::begin(kNames), std::end(kNames));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed, want);
}

TEST(Utf8Path, DownloadNamesKeepTheirCharacters) {
    testing::TempDir dir;
    const fs::path first = download_destination(dir.path(), "résumé 项目.pdf");
    EXPECT_EQ(path_to_utf8(first.filename()), "résumé 项目.pdf");
    std::ofstream(first) << "taken";
    EXPECT_EQ(path_to_utf8(download_destination(dir.path(), "résumé 项目.pdf").filename()),
              "résumé 项目 (1).pdf");
    EXPECT_EQ(download_extension("/tmp/données.tär"), "tär");
}

#ifdef _WIN32
TEST(Utf8Path, AnUnpairedSurrogateBecomesAReplacementCharacter) {
    EXPECT_EQ(path_to_utf8(fs::path(std::wstring(L"a") + wchar_t(0xD800) + L"b")),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(path_to_utf8(fs::path(std::wstring(1, wchar_t(0xDC00)) + L"\U0001F980")),
              "\xEF\xBF\xBD\xF0\x9F\xA6\x80");
}
#endif

}  // namespace
}  // namespace halvorns
