// One folder under every name the system has for it, from outside through the driver: the shell
// answers each folder in its canonical form, and takes that answer and every other name of the
// folder back in validation, app folders, run start's folder check and orders from another
// device. On Windows the other names are the plain drive form beside the extended-length one
// the shell answers, other letter case and a trailing separator; on Linux a link, a trailing
// separator and a way through "..".
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/base64.h"
#include "common/digest.h"
#include "local_agent/detection_support.h"
#include "platform/files.h"
#include "support/driver_client.h"
#include "support/fake_program.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::DriverClient;
using testing::DriverOptions;
using testing::TempDir;

#ifdef _WIN32
std::string ascii_case(std::string text, bool upper) {
    for (char& c : text) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}
#endif

// The canonical path the shell answers for `folder`, and every other name of it: `folder` was
// made below `parent`, a plain folder that may hold a link of the test's own.
std::vector<std::string> names_of(const std::string& canonical, const fs::path& parent) {
    std::vector<std::string> names = {canonical};
#ifdef _WIN32
    (void)parent;  // Windows has no links of the test's own
    EXPECT_EQ(canonical.rfind("\\\\?\\", 0), 0u) << canonical;
    const std::string plain = canonical.substr(4);
    names.insert(names.end(), {plain, ascii_case(plain, true), ascii_case(canonical, false),
                               plain + "\\", plain + "/"});
#else
    const fs::path name = fs::path(canonical).filename();
    const fs::path link = parent / ("link-to-" + name.string());
    if (!fs::exists(fs::symlink_status(link))) fs::create_directory_symlink(canonical, link);
    names.insert(names.end(), {canonical + "/", (parent / name / ".." / name).string(),
                               link.string(), link.string() + "/"});
#endif
    return names;
}

// Run start's first check alone: a session id no run can have fails the step right after it.
std::string folder_check(DriverClient& driver, const std::string& folder) {
    const Json input = {{"sessionId", "not-a-session"},
                        {"repoPath", folder},
                        {"prompt", "p"},
                        {"systemAppend", ""},
                        {"permissionMode", "manual"},
                        {"settingsJson", R"({"permissions":{"allow":[]}})"}};
    Json answer =
        driver.call("start_claude_run", {{"input", input}, {"onEvent", {{"__channel", 1}}}});
    return answer.value("error", "<started>");
}

constexpr const char* kFolderPasses = "session id must be a uuid";
constexpr const char* kNotValidated = "directory has not been validated as this workspace's repo";

TEST(FolderForms, AnswersAreCanonicalAndEveryNameOfTheFolderIsTakenBack) {
    TempDir home;
    DriverClient driver{home.path()};
    const fs::path work = home.path() / "work";
    fs::create_directories(work / "Repo");
    fs::create_directories(work / "other");

    Json validated = driver.pick_and_validate(work / "Repo")["ok"];
    ASSERT_EQ(validated["ok"], true) << dump_json(validated);
    const std::string root = validated["root"];
    EXPECT_EQ(root, platform::canonical_path(work / "Repo")->string());
    for (const std::string& name : names_of(root, work)) {
        Json again = driver.call("validate_repo", {{"path", name}, {"expectedRepo", ""}})["ok"];
        EXPECT_EQ(again["ok"], true) << name << ": " << dump_json(again);
        EXPECT_EQ(again["root"], root) << name;
        EXPECT_EQ(folder_check(driver, name), kFolderPasses) << name;
    }
    EXPECT_EQ(folder_check(driver, (work / "other").string()), kNotValidated);

    Json prepared = driver.call(
        "prepare_app_dir",
        {{"label", "my-app"}, {"files", {{{"path", "index.html"}, {"content", "<p>hi</p>"}}}}});
    ASSERT_TRUE(prepared.contains("ok")) << dump_json(prepared);
    const std::string app = prepared["ok"];
    const fs::path apps = home.path() / ".local/share/com.halvorns.desktop/local-apps";
    EXPECT_EQ(app, platform::canonical_path(apps / "my-app")->string());
    for (const std::string& name : names_of(app, apps)) {
        Json tree = driver.call("read_app_dir", {{"path", name}});
        ASSERT_TRUE(tree.contains("ok")) << name << ": " << dump_json(tree);
        EXPECT_EQ(tree["ok"]["files"].size(), 1u) << name;
        EXPECT_EQ(folder_check(driver, name), kFolderPasses) << name;
    }
}

#ifdef _WIN32
// Makes `path` through the extended-length form, the only one that keeps a trailing dot or space.
void make_extended(const std::wstring& path, bool folder, const std::string& bytes = "x") {
    const std::wstring full = L"\\\\?\\" + path;
    if (folder) {
        ASSERT_TRUE(::CreateDirectoryW(full.c_str(), nullptr)) << ::GetLastError();
        return;
    }
    HANDLE file = ::CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}
#endif

TEST(FolderForms, PreparingAnAppFolderAgainLeavesNoOldEntryUnderAnyName) {
    TempDir home;
    DriverClient driver{home.path()};
    auto prepare = [&](const std::string& file) {
        return driver.call("prepare_app_dir", {{"label", "my-app"},
                                               {"files", {{{"path", file}, {"content", "new"}}}}});
    };
    ASSERT_TRUE(prepare("index.html").contains("ok"));
    const fs::path folder = home.path() / ".local/share/com.halvorns.desktop/local-apps/my-app";
    // What a run may leave there: agent configuration whose name ends in a dot, a file whose name
    // ends in a dot or a space, a device name, and a read-only file in a folder (as git makes
    // its objects).
#ifdef _WIN32
    const std::wstring base = platform::canonical_path(folder)->native().substr(4);
    make_extended(base + L"\\.Claude.", true);
    make_extended(base + L"\\.Claude.\\n.md", false);
    make_extended(base + L"\\notes.", false);
    make_extended(base + L"\\draft ", false);
    make_extended(base + L"\\con", false);
#else
    fs::create_directories(folder / ".Claude.");
    std::ofstream(folder / ".Claude./n.md") << "x";
    std::ofstream(folder / "notes.") << "x";
    std::ofstream(folder / "draft ") << "x";
#endif
    fs::create_directories(folder / "objects" / "ab");
    std::ofstream(folder / "objects" / "ab" / "cdef") << "x";
    fs::permissions(folder / "objects" / "ab" / "cdef", fs::perms::owner_write,
                    fs::perm_options::remove);

    Json again = prepare("main.ts");
    ASSERT_TRUE(again.contains("ok")) << dump_json(again);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(fs::path(again["ok"].get<std::string>())))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"main.ts"});
}

// Orders from another device: remote access shares a folder named in its plain form; the shell
// shows it in its canonical form, and a run ordered there starts under every name of it, also
// once the page has validated the folder itself.
struct RemoteWorld {
    RemoteWorld() {
        if (sodium_init() < 0) ADD_FAILURE() << "libsodium";
        crypto_sign_keypair(public_key, secret_key);
        fs::create_directories(shared_made);
        fs::create_directories(record);
        testing::FakeBin programs{home.path() / ".local/bin"};
        const fs::path codex = programs.install("codex", "codex");
        testing::write_fake_script(codex, Json::array({{{"record_start", true}}}));
        DriverOptions options;
        options.arguments = {"--order-key",
                             base64url_encode(std::string_view(
                                 reinterpret_cast<const char*>(public_key), sizeof public_key))};
        options.env["HV_RECORD_DIR"] = record.string();
        options.env["PATH"] = (home.path() / "bin").string();  // no codex but the fake one
        driver.emplace(home.path(), options);
    }

    TempDir home;
    fs::path shared_made = home.path() / "work" / "Shared";
    fs::path record = home.path() / "record";
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    std::optional<DriverClient> driver;
    int sessions = 0;

    Json run_input(const std::string& folder) {
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++sessions);
        return {{"sessionId", id},
                {"harness", "codex"},
                {"repoPath", folder},
                {"prompt", "Fix the build"},
                {"systemAppend", ""},
                {"permissionMode", "manual"},
                {"settingsJson", R"({"permissions":{"allow":[]}})"}};
    }

    // A signed "chat" run order for `input` in the shared folder `folder_id`.
    std::string order_for(const Json& input, const std::string& device,
                          const std::string& folder_id) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        const Json payload = {{"v", 1},
                              {"k", "run"},
                              {"sid", input["sessionId"]},
                              {"dev", device},
                              {"kind", "chat"},
                              {"fid", folder_id},
                              {"h", "codex"},
                              {"ps", sha256_hex(input["prompt"].get<std::string>())},
                              {"ss", sha256_hex(input["systemAppend"].get<std::string>())},
                              {"iat", now},
                              {"exp", now + 300000},
                              {"n", input["sessionId"]}};
        const std::string body = base64url_encode(dump_json(payload));
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()),
                             body.size(), secret_key);
        return body + "." +
               base64url_encode(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
    }
};

TEST(FolderForms, RemoteRunsStartInASharedFolderUnderEveryName) {
    RemoteWorld r;
    DriverClient& driver = *r.driver;
#ifdef _WIN32
    const std::string given = ascii_case(r.shared_made.string(), true);
#else
    const std::string given = r.shared_made.string() + "/";
#endif
    driver.send({{"queue", "dialog"}, {"answer", "Turn on"}});
    Json view = driver.call("set_remote_access", {{"input", {{"on", true}, {"folders", {given}}}}});
    ASSERT_TRUE(view.contains("ok")) << dump_json(view);
    const Json folder = view["ok"]["folders"][0];
    const std::string shared = folder["path"];
    EXPECT_EQ(shared, platform::canonical_path(r.shared_made)->string());
    EXPECT_EQ(folder["label"], "Shared");
    const std::string device = view["ok"]["deviceId"];

    auto start = [&](const std::string& name) {
        Json in = r.run_input(name);
        in["remoteOrder"] = r.order_for(in, device, folder["id"]);
        return driver.call("start_claude_run",
                           {{"input", in}, {"onEvent", {{"__channel", r.sessions}}}});
    };
    auto started = [&](const Json& answer, const std::string& name) {
        EXPECT_TRUE(answer.contains("ok")) << name << ": " << dump_json(answer);
        // The run ends by itself once its prompt is read.
        EXPECT_TRUE(driver.wait_for([&](const Json& line) {
            return line.value("channel", -1) == r.sessions &&
                   line["message"].value("kind", "") == "exit";
        }));
    };
    for (const std::string& name : names_of(shared, r.shared_made.parent_path()))
        started(start(name), name);
    // The run works in the shared folder, whatever name the order came with.
    auto record = platform::read_file(r.record / "start.json");
    ASSERT_TRUE(record);
    auto recorded = parse_json(*record);
    ASSERT_TRUE(recorded);
    const std::string cwd = recorded->value("cwd", "");
    EXPECT_TRUE(platform::same_canonical_path(cwd, shared)) << cwd;
#ifdef _WIN32
    // Handed to the child in the plain drive form, which every program can work in.
    EXPECT_EQ(cwd.rfind("\\\\?\\", 0), std::string::npos) << cwd;
#endif

    // Once the page has validated the folder too, the registry's answer is the same folder.
    driver.send({{"queue", "picker"}, {"answer", shared}});
    Json validated = driver.call("pick_repo_dir");
    Json v = driver.call("validate_repo", {{"path", shared}, {"expectedRepo", ""}})["ok"];
    ASSERT_EQ(v["ok"], true) << dump_json(v);
    EXPECT_EQ(v["root"], shared);
    for (const std::string& name : names_of(shared, r.shared_made.parent_path()))
        started(start(name), name);

    // A folder inside the shared one is not it.
    fs::create_directories(r.shared_made / "inner");
    EXPECT_EQ(start((r.shared_made / "inner").string()).value("error", ""), kNotValidated);
}

}  // namespace
}  // namespace halvorns
