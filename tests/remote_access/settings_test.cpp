// The settings file, the device id rule and path comparison.
#include <gtest/gtest.h>

#include "common/paths.h"
#include "remote_access/settings.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;

// The expected strings are compared whole, so indentation of two spaces, key order and the missing
// newline after the last brace are all part of the format, and a new setting has to be added here
// as well.
TEST(RemoteSettingsFile, IsWrittenInItsExactFormatAndKeyOrder) {
    RemoteSettings s;
    s.device_id = "3f2b8c1e-9a4d-4e6f-8b1a-2c3d4e5f6a7b";
    s.on = true;
    s.keep_awake = true;
    s.folders.push_back({"f-0011223344556677", "/home/u/code", "code"});
    s.used.push_back({"n1", 1700000000000});
    EXPECT_EQ(remote_settings_file_text(s),
              "{\n"
              "  \"deviceId\": \"3f2b8c1e-9a4d-4e6f-8b1a-2c3d4e5f6a7b\",\n"
              "  \"on\": true,\n"
              "  \"keepAwake\": true,\n"
              "  \"openAtLogin\": false,\n"
              "  \"folders\": [\n"
              "    {\n"
              "      \"id\": \"f-0011223344556677\",\n"
              "      \"path\": \"/home/u/code\",\n"
              "      \"label\": \"code\"\n"
              "    }\n"
              "  ],\n"
              "  \"used\": [\n"
              "    [\n"
              "      \"n1\",\n"
              "      1700000000000\n"
              "    ]\n"
              "  ]\n"
              "}");
    // The round trip compares the two texts instead of the structs, so a field that is written but
    // not read back shows as a difference. The assertion comes first because the result is
    // dereferenced on the next line.
    auto back = parse_remote_settings(remote_settings_file_text(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(remote_settings_file_text(*back), remote_settings_file_text(s));
    // Default settings still write every key. Empty lists stay on one line as [], unlike filled
    // ones, which put each element on its own line.
    EXPECT_EQ(remote_settings_file_text(RemoteSettings{}),
              "{\n  \"deviceId\": \"\",\n  \"on\": false,\n  \"keepAwake\": false,\n"
              "  \"openAtLogin\": false,\n  \"folders\": [],\n  \"used\": []\n}");
}

TEST(RemoteSettingsFile, ReadingDefaultsAndRefusals) {
    // A missing key keeps its default, and an unknown key is skipped whatever it holds, here an
    // array with a nested null.
    auto partial = parse_remote_settings(R"({"on": true, "other": [1, {"x": null}]})");
    ASSERT_TRUE(partial);
    EXPECT_TRUE(partial->on);
    EXPECT_EQ(partial->device_id, "");
    EXPECT_FALSE(partial->keep_awake);
    EXPECT_TRUE(partial->folders.empty());

    // One bad value refuses the whole text; a known key of the wrong type does not fall back to
    // its default. The folder entry here lacks its label. A used entry must be exactly a string
    // followed by a non-negative whole number, so one element, three elements, -1, 1.5 and swapped
    // order all fail.
    const char* unreadable[] = {
        "",
        "not json",
        "[]",
        R"({"on": "yes"})",
        R"({"on": null})",
        R"({"deviceId": 5})",
        R"({"folders": {}})",
        R"({"folders": [{"id": "f-1", "path": "/x"}]})",
        R"({"used": [["n"]]})",
        R"({"used": [["n", 1, 2]]})",
        R"({"used": [["n", -1]]})",
        R"({"used": [[1, "n"]]})",
        R"({"used": [["n", 1.5]]})",
    };
    for (const char* text : unreadable) EXPECT_FALSE(parse_remote_settings(text)) << text;
}

TEST(DeviceId, ProperIdsAndFreshOnes) {
    // Upper-case hex is accepted. The refused ids include lengths 35 and 37, a g that is not hex,
    // and one that has the right 36 characters but its first hyphen moved to the end, so counting
    // characters alone would not do.
    const std::pair<const char*, bool> cases[] = {
        {"3f2b8c1e-9a4d-4e6f-8b1a-2c3d4e5f6a7b", true},
        {"3F2B8C1E-9A4D-4E6F-8B1A-2C3D4E5F6A7B", true},
        {"00000000-0000-4000-8000-000000000000", false},
        {"", false},
        {"3f2b8c1e-9a4d-4e6f-8b1a-2c3d4e5f6a7", false},
        {"3f2b8c1e-9a4d-4e6f-8b1a-2c3d4e5f6a7bb", false},
        {"3f2b8c1e9a4d-4e6f-8b1a-2c3d4e5f6a7b-", false},
        {"3f2b8c1e-9a4d-4e6f-8b1a-2c3d4e5f6a7g", false},
    };
    for (const auto& [id, proper] : cases) EXPECT_EQ(is_proper_device_id(id), proper) << id;
    std::string a = new_device_id(), b = new_device_id();
    EXPECT_NE(a, b);
    // Index 14 opens the third group (8 + 1 + 4 + 1 = 14) and holds the UUID version, 4. Index 19
    // opens the fourth group and holds the variant, one of 8, 9, a or b. New ids are lower case
    // although the check also takes upper case.
    for (const auto& id : {a, b}) {
        EXPECT_TRUE(is_proper_device_id(id)) << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        for (char c : id) EXPECT_FALSE(c >= 'A' && c <= 'Z') << id;
    }
}

TEST(PathComparison, SamePathComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Doubled slashes, a trailing slash and "." components make no difference, but letter case
    // does. Comparing whole components keeps code-2 apart from code, and a parent or child folder
    // is not the same path.
    const Case cases[] = {
        {"/home/u/code", "/home/u/code", true},    {"/home/u/code/", "/home/u/code", true},
        {"/home/u//code", "/home/u/code", true},   {"/home/u/./code", "/home/u/code", true},
        {"/home/u/Code", "/home/u/code", false},   {"/home/u/code/app", "/home/u/code", false},
        {"/home/u/code-2", "/home/u/code", false}, {"/home/u", "/home/u/code", false},
        {"home/u/code", "/home/u/code", false},
    };
    // Both argument orders are checked, so the comparison has to be symmetric.
    for (const auto& c : cases) {
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

TEST(PathComparison, FullPathsInEveryFormOfThisSystem) {
    struct Case {
        const char* path;
        bool on_linux;
        bool on_windows;
    };
    const Case cases[] = {
        {"/home/u/code", true, false},
        {"C:\\Users\\u", false, true},
        {"c:/Users/u", false, true},
        {"\\\\?\\C:\\Users\\u\\x.gif", false, true},  // the canonical form there
        {"\\\\?\\C:\\", false, true},
        {"\\\\?\\UNC\\server\\share\\x.gif", false, true},
        {"\\\\?\\unc\\server\\share", false, true},
        {"\\\\server\\share\\x.gif", false, true},
        {"//server/share", true, true},
        {"\\\\?\\C:", false, false},  // a drive, not a folder on it
        {"\\\\?\\UNC\\server", false, false},
        {"\\\\?\\UNC\\server\\", false, false},
        {"\\\\?\\x.gif", false, false},
        {"\\\\server", false, false},
        {"\\\\.\\pipe", false, false},
        {"\\\\?", false, false},
        {"C:x.gif", false, false},  // against the drive's current folder
        {"\\Users\\u", false, false},
        {"x.gif", false, false},
        {"", false, false},
    };
#ifdef _WIN32
    // The table keeps both columns side by side, but a run checks only the column of the system it
    // was built for.
    constexpr bool kWindows = true;
#else
    constexpr bool kWindows = false;
#endif
    for (const auto& c : cases) {
        EXPECT_EQ(is_absolute_path(c.path), kWindows ? c.on_windows : c.on_linux) << c.path;
    }
}

}  // namespace
}  // namespace halvorns
