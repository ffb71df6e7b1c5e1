// The rules behind permission answers: paths inside the run folder, safe patterns, the read-only
// tool list, the filter on permission updates and the decision decoder.
#include <gtest/gtest.h>

#include <fstream>
#ifdef _WIN32
#include <windows.h>
#endif
#include "common/utf8_path.h"
#include "local_agent/run_policy/permissions.h"

#include "platform/files.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct PathRules : ::testing::Test {
    TempDir dir;
    fs::path folder;
    fs::path outside;

    void SetUp() override {
        fs::create_directories(dir.path() / "run" / "src");
        fs::create_directories(dir.path() / "other");
        folder = *platform::canonical_path(dir.path() / "run");
        outside = *platform::canonical_path(dir.path() / "other");
        std::ofstream(folder / "src" / "a.txt") << "a";
        std::ofstream(outside / "secret.txt") << "s";
#ifndef _WIN32  // std::filesystem under mingw makes no symbolic links
        fs::create_symlink(outside / "secret.txt", folder / "link-out.txt");
        fs::create_symlink(outside, folder / "dir-out");
        fs::create_symlink(folder / "src" / "a.txt", folder / "link-in.txt");
        fs::create_symlink(outside / "missing.txt", folder / "dangling.txt");
#endif
    }

    bool inside(const Json& value, bool required = true) {
        Json input = Json::object();
        if (!value.is_discarded()) input["p"] = value;
        return is_path_inside_run_folder(input, "p", required, folder);
    }
    // A path under the run folder in this system's separators.
    std::string in_run(const std::string& relative) const {
        return (folder / fs::path(relative).make_preferred()).string();
    }
};

TEST_F(PathRules, OnlyPathsThatStayInsideTheRunFolderPass) {
    struct Case {
        std::string path;
        bool expected;
    };
    const std::string f = folder.string();
    const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
    std::vector<Case> cases{
        {in_run("src/a.txt"), true},
        {"src/a.txt", true},
        {f, true},
        {".", true},
        {f + sep, true},
        {in_run("src/not-yet/new.txt"), true},  // not existing yet
        {in_run("src/not-yet/"), true},
        {"new-file.md", true},
        {in_run("src/../src/a.txt"), false},  // ".." even when it ends inside
        {"../run/src/a.txt", false},
        {(outside / "secret.txt").string(), false},
        {f + "-sibling" + sep + "x", false},  // a prefix of the text is not a prefix of the path
        {(folder.root_path()).string(), false},
        {"", false},
        {"~/x", false},
        {"~", false},
        {std::string("src/a\0b", 7), false},
    };
#ifdef _WIN32
    // The run folder comes in the "\\?\C:\..." form; an agent names files in the plain form.
    const std::string plain = f.starts_with("\\\\?\\") ? f.substr(4) : f;
    cases.insert(cases.end(), {
                                  {plain + "\\src\\a.txt", true},
                                  {plain + "\\src\\not-yet.txt", true},
                                  {plain + "\\..\\other\\secret.txt", false},
                                  {"\\\\?\\UNC\\server\\share\\a.txt", false},
                                  {"\\\\server\\share\\a.txt", false},
                                  {"//server/share/a.txt", false},
                                  {"\\\\.\\" + plain + "\\src\\a.txt", false},
                                  {"\\\\?\\src\\a.txt", false},
                              });
#else
    cases.insert(cases.end(), {
                                  {in_run("link-in.txt"), true},
                                  {in_run("link-out.txt"), false},  // a link that leads out
                                  {in_run("dir-out/secret.txt"), false},
                                  {in_run("dir-out/not-yet.txt"), false},
                                  {in_run("dangling.txt"), false},
                                  // Backslashes are name characters here, so this is a file
                                  // name inside the run folder.
                                  {"\\\\?\\C:\\x.txt", true},
                              });
#endif
    for (const Case& c : cases) EXPECT_EQ(inside(c.path), c.expected) << c.path;
}

#ifdef _WIN32
// A named pipe stands for every path that answers as soon as it is opened (a share's server, a
// device): refusing it after a look would already have connected.
TEST_F(PathRules, ANetworkOrDevicePathIsRefusedBeforeAnythingOpensIt) {
    const std::wstring name =
        L"\\\\.\\pipe\\halvorns-check-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE pipe = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    HANDLE connected = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED wait{};
    wait.hEvent = connected;
    const bool at_once = ::ConnectNamedPipe(pipe, &wait) != 0;
    ASSERT_TRUE(at_once || ::GetLastError() == ERROR_IO_PENDING);
    for (std::wstring form :
         {name, L"//./pipe/halvorns-check-" + std::to_wstring(::GetCurrentProcessId())}) {
        EXPECT_FALSE(inside(path_to_utf8(form)));
    }
    EXPECT_EQ(::WaitForSingleObject(connected, 500), WAIT_TIMEOUT) << "the check opened the pipe";
    ::CancelIoEx(pipe, &wait);
    ::CloseHandle(connected);
    ::CloseHandle(pipe);
}
#endif

TEST_F(PathRules, AMissingPathPassesOnlyWhenNotRequiredAndANonTextOneNever) {
    EXPECT_FALSE(inside(Json(Json::value_t::discarded), true));
    EXPECT_TRUE(inside(Json(Json::value_t::discarded), false));
    for (const Json& odd : {Json(nullptr), Json(5), Json::array({"src"}), Json::object()}) {
        EXPECT_FALSE(inside(odd, false)) << odd.dump();
    }
    EXPECT_FALSE(is_path_inside_run_folder(Json("src/a.txt"), "p", true, folder));
}

TEST(PermissionRules, OnlyRelativePatternsThatStayInsideAreSafe) {
    struct Case {
        const char* pattern;
        bool expected;
    };
    for (const Case& c : std::vector<Case>{
             {"**/*.ts", true},
             {"src/*.{js,ts}", true},
             {"a..b/*", true},
             {"...", true},
             {"é:x", false},  // the second character, after a whole first one
             {"", false},
             {"/etc/*", false},
             {"\\server\\x", false},
             {"~/x", false},
             {"C:/x", false},
             {"c:", false},
             {"..", false},
             {"../x", false},
             {"a/../b", false},
             {"a\\..\\b", false},
             {"a/..", false},
             // Brace groups as the engines expand them, and backslash escapes undone.
             {"{src,lib}/**/*.{ts,tsx}", true},
             {"{1..3}/*", true},
             {"{a,{b,c}}/x", true},
             {"x{/y", true},
             {"{..,x}/*", false},
             {"{.,x}./*", false},
             {"a/{x,{y,..}}/b", false},
             {"{..}/*", false},
             {"{/etc,x}/*", false},
             {"{~,x}/*", false},
             {"{C,x}:/x", false},
             {"{x,/../}", false},
             {".{Z..a}./*", false},
             {".\\./*", false},
             {"{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}", false},
         }) {
        EXPECT_EQ(is_safe_relative_pattern(c.pattern), c.expected) << c.pattern;
    }
}

TEST_F(PathRules, ReadOnlyToolsPassOnlyWithTheirPathsInsideTheRunFolder) {
    const std::string f = folder.string();
    const std::string out = outside.string();
    struct Case {
        std::string tool;
        Json input;
        bool expected;
    };
    for (const Case& c : std::vector<Case>{
             {"Read", {{"file_path", f + "/src/a.txt"}}, true},
             {"Read", {{"file_path", out + "/secret.txt"}}, false},
             {"Read", Json::object(), false},
             {"Read", {{"path", f}}, false},
             {"LS", {{"path", f}}, true},
             {"LS", Json::object(), false},
             {"NotebookRead", {{"notebook_path", "nb.ipynb"}}, true},
             {"NotebookRead", {{"notebook_path", out}}, false},
             {"Glob", {{"pattern", "**/*.md"}}, true},
             {"Glob", {{"pattern", "*.md"}, {"path", "src"}}, true},
             {"Glob", {{"pattern", "/etc/*"}}, false},
             {"Glob", {{"pattern", "C:*"}}, false},
             {"Glob", {{"path", f}}, false},  // a pattern is required
             {"Glob", {{"pattern", "*"}, {"path", out}}, false},
             {"Grep", {{"pattern", "x"}}, true},
             {"Grep", {{"pattern", "x"}, {"glob", "*.ts"}, {"path", "src"}}, true},
             {"Grep", {{"pattern", "x"}, {"glob", "../*"}}, false},
             {"Grep", {{"pattern", "x"}, {"glob", 5}}, false},
             {"Grep", {{"pattern", "x"}, {"path", "/"}}, false},
             {"TodoWrite", {{"anything", out}}, true},
             {"WebSearch", "not even an object", true},
             {"mcp__halvorns__tasks", Json::object(), true},
             {"mcp__halvorns__", Json::object(), false},
             {"mcp__other__x", Json::object(), false},
             {"Bash", {{"command", "ls"}}, false},
             {"Write", {{"file_path", f + "/x"}}, false},
             {"read", {{"file_path", f + "/src/a.txt"}}, false},
         }) {
        EXPECT_EQ(read_only_allows(c.tool, c.input, folder), c.expected)
            << c.tool << " " << c.input.dump();
    }
}

TEST(PermissionRules, PermissionUpdatesKeepOnlySessionAndLocalSettings) {
    struct Case {
        const char* answer;
        const char* expected;
    };
    for (
        const Case& c : std::vector<Case>{
            {R"({"behavior":"allow","updatedPermissions":[{"type":"addRules","destination":"localSettings"},{"type":"addRules","destination":"userSettings"},{"type":"setMode","mode":"acceptEdits","destination":"session"}]})",
             R"({"behavior":"allow","updatedPermissions":[{"type":"addRules","destination":"localSettings"},{"type":"setMode","mode":"acceptEdits","destination":"session"}]})"},
            {R"({"behavior":"allow","updatedPermissions":[{"type":"setMode","mode":"bypassPermissions","destination":"session"}],"updatedInput":{}})",
             R"({"behavior":"allow","updatedInput":{}})"},
            {R"({"behavior":"allow","updatedPermissions":[{"destination":"projectSettings"},"session",{"destination":["session"]}]})",
             R"({"behavior":"allow"})"},
            {R"({"behavior":"allow","updatedPermissions":{"destination":"session"}})",
             R"({"behavior":"allow"})"},
            {R"({"behavior":"allow","updatedPermissions":null})", R"({"behavior":"allow"})"},
            {R"({"behavior":"deny","message":"no"})", R"({"behavior":"deny","message":"no"})"},
            {R"([1,2])", R"([1,2])"},
        }) {
        Json answer = Json::parse(c.answer);
        filter_permission_updates(answer);
        EXPECT_EQ(answer.dump(), c.expected) << c.answer;
    }
}

TEST(PermissionRules, DecisionsDecodeFromAnObjectOrAPairOrSayWhy) {
    struct Case {
        const char* value;
        const char* expected;  // request id and response, or the error
    };
    for (const Case& c : std::vector<Case>{
             {R"({"requestId":"r1","response":{"behavior":"allow"},"extra":1})",
              R"(r1 {"behavior":"allow"})"},
             {R"({"response":null,"requestId":"r2"})", "r2 null"},
             {R"(["r3",{"x":1}])", R"(r3 {"x":1})"},
             {R"({"requestId":"r"})", "missing field `response`"},
             {R"({"response":1})", "missing field `requestId`"},
             {R"({"requestId":5,"response":1})", "invalid type: integer `5`, expected a string"},
             {R"([])", "invalid length 0, expected struct PermissionDecision with 2 elements"},
             {R"(["r"])", "invalid length 1, expected struct PermissionDecision with 2 elements"},
             {R"([1])", "invalid type: integer `1`, expected a string"},
             {R"(["r",1,2])", "invalid length 3, expected fewer elements in array"},
             {R"("r")", "invalid type: string \"r\", expected struct PermissionDecision"},
             {R"(null)", "invalid type: null, expected struct PermissionDecision"},
         }) {
        auto decoded = decode_permission_decision(Json::parse(c.value));
        const std::string got =
            decoded ? decoded->request_id + " " + decoded->response.dump() : decoded.error();
        EXPECT_EQ(got, c.expected) << c.value;
    }
}

}  // namespace
}  // namespace halvorns
