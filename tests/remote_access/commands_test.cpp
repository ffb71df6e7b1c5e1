// The remote access commands through the driver: the view, turning on and off with the
// confirmation, the state file across restarts, open at login and the folder picker.
#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/text.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::DriverClient;
using testing::DriverOptions;
using testing::TempDir;

constexpr const char* kTitle = "Let your other devices send work to this computer?";

// Members are built in the order they are declared and destroyed in reverse. The home folder
// therefore exists before the paths and the driver that use it, and the driver is gone before the
// folder object is.
class RemoteAccessCommands : public ::testing::Test {
  protected:
    TempDir home;
    fs::path state_file = home.path() / ".local/share/com.halvorns.desktop/remote-access.json";
    fs::path autostart = home.path() / ".config/autostart/com.halvorns.desktop.desktop";
    // Optional so that a test can stop the driver, change files under its home and start a new one
    // on the same home.
    std::optional<DriverClient> driver{std::in_place, home.path()};

    // Returns the canonical form because the driver reports folders that way, so tests can compare
    // the strings directly. The folder is created first, since the result is dereferenced
    // unchecked.
    fs::path folder(const std::string& relative) {
        fs::create_directories(home.path() / relative);
        return *platform::canonical_path(home.path() / relative);
    }
    void restart() {
        driver.reset();
        driver.emplace(home.path());
    }
    // The reply holds either "ok" with the new view or "error" with a message, and the tests index
    // whichever they expect.
    Json set(Json input) {
        return driver->call("set_remote_access", {{"input", std::move(input)}});
    }
    // Has to be sent before the call that opens the dialog. One queued answer serves one dialog; a
    // dialog that finds none is logged with a null answer and counts as declined.
    void answer_dialog(Json label) { driver->send({{"queue", "dialog"}, {"answer", label}}); }
    // A missing file reads as empty text, so a search in it fails as an ordinary check.
    std::string file() { return platform::read_file(state_file).value_or(""); }
    std::string log() { return testing::shell_log(home.path()); }
    // Dialog lines printed so far.
    std::vector<Json> dialogs() {
        std::vector<Json> out;
        for (const Json& line : driver->all_lines())
            if (line.contains("dialog")) out.push_back(line["dialog"]);
        return out;
    }
    // Works the id out separately from the driver: "f-" and the first 16 hex digits of the path's
    // SHA-256, 18 characters in all. It depends on the path alone, so another spelling of the same
    // folder would give another id.
    static std::string folder_id(const fs::path& p) {
        return "f-" + sha256_hex(p.string()).substr(0, 16);
    }
};

TEST_F(RemoteAccessCommands, AFreshStartShowsRemoteAccessOffAndSavesItsState) {
    Json view = driver->call("remote_access_state")["ok"];
    // Follows the same steps as the expected view: trimmed, cut to 80 characters, and replaced by
    // "My computer" further down if nothing is left.
    std::string name(cut_chars(trim(platform::computer_name()), 80));
    ASSERT_TRUE(view.is_object()) << dump_json(view);
    std::vector<std::string> keys;
    for (const auto& [k, v] : view.items()) keys.push_back(k);
    // The vectors compare in order and this order is not alphabetical, so the view must keep its
    // keys in the order they were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"deviceId", "computerName", "platform", "on",
                                              "keepAwake", "openAtLogin", "folders"}));
    EXPECT_EQ(view["computerName"], name.empty() ? "My computer" : name);
#ifdef _WIN32
    EXPECT_EQ(view["platform"], "windows");
#else
    EXPECT_EQ(view["platform"], "linux");
#endif
    EXPECT_EQ(view["on"], false);
    EXPECT_EQ(view["folders"], Json::array());
    std::string id = view["deviceId"];
    // Saved at once, and kept across a restart.
    EXPECT_NE(file().find("\"deviceId\": \"" + id + "\""), std::string::npos) << file();
    EXPECT_NE(log().find("remote access: off\n"), std::string::npos);
    restart();
    EXPECT_EQ(driver->call("remote_access_state")["ok"]["deviceId"], id);
}

TEST_F(RemoteAccessCommands, ImproperDeviceIdIsReplacedAtStart) {
    // The driver is stopped first so that the file is replaced while no driver uses it, and the
    // next start reads the new content.
    driver.reset();
    ASSERT_TRUE(platform::write_file_atomic(
        state_file, R"({"deviceId": "00000000-0000-4000-8000-000000000000", "on": false,
                        "used": [["kept", 99]]})"));
    driver.emplace(home.path());
    std::string id = driver->call("remote_access_state")["ok"]["deviceId"];
    EXPECT_NE(id, "00000000-0000-4000-8000-000000000000");
    // 32 hex digits and 4 hyphens, the text form of a UUID.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_NE(file().find(id), std::string::npos);
    // Only the id is replaced; the other saved data in the file has to survive the repair.
    EXPECT_NE(file().find("\"kept\""), std::string::npos);
}

TEST_F(RemoteAccessCommands, RefusalsChangeNothing) {
    fs::path a = folder("projects/a");
    ASSERT_TRUE(platform::write_file_atomic(home.path() / "plain.txt", "x"));
    // Taken after the driver has started and saved its first state, so the comparison at the end
    // is with real content.
    std::string before = file();
    Json many = Json::array();
    // 21 paths are one over the limit of 20. None of them exists, yet the expected message is
    // about the number, so the count is checked before the folders are looked up.
    for (int i = 0; i < 21; ++i) many.push_back("/no/such/" + std::to_string(i));
    std::string missing = (home.path() / "missing").string();
    std::string plain = (home.path() / "plain.txt").string();
#ifdef _WIN32
    const std::string system_folder = "C:\\Windows";
#else
    const std::string system_folder = "/";
#endif
    // Each input is paired with its exact error text. The second lists a good folder before the
    // missing one: a single bad folder refuses the whole request. "on" without "folders" is
    // refused here because no folders have been saved yet.
    const std::pair<Json, std::string> cases[] = {
        {{{"on", true}, {"folders", many}}, "at most 20 folders"},
        {{{"on", true}, {"folders", {a.string(), missing}}}, missing + " does not exist"},
        {{{"on", true}, {"folders", {plain}}}, plain + " is not a folder"},
        {{{"on", true}, {"folders", {system_folder}}},
         platform::canonical_path(system_folder)->string() +
             " is part of the system and cannot be shared"},
        {{{"on", true}, {"folders", Json::array()}}, "pick at least one folder it may work in"},
        {{{"on", true}}, "pick at least one folder it may work in"},
        {{{"on", "yes"}},
         "invalid args `input` for command `set_remote_access`: invalid type: string \"yes\", "
         "expected a boolean"},
        {{{"folders", 5}, {"on", true}},
         "invalid args `input` for command `set_remote_access`: invalid type: integer `5`, "
         "expected a sequence"},
        {{{"folders", Json::array()}},
         "invalid args `input` for command `set_remote_access`: missing field `on`"},
        {{{"on", true}, {"keepAwake", "no"}},
         "invalid args `input` for command `set_remote_access`: invalid type: string \"no\", "
         "expected a boolean"},
    };
    // The default text stands in when a call is accepted by mistake, so the check fails with a
    // readable message and the input that caused it.
    for (const auto& [input, message] : cases)
        EXPECT_EQ(set(input).value("error", "<no error>"), message) << dump_json(input);
    // Refusals come before the confirmation, so the user is never asked about a request that
    // cannot be carried out.
    EXPECT_TRUE(dialogs().empty());
    EXPECT_EQ(file(), before);
}

TEST_F(RemoteAccessCommands, TurningOnAsksFirstAndKeepsChoices) {
    fs::path a = folder("projects/a"), b = folder("projects/b");
    // A second name of the same folder.
#ifdef _WIN32  // std::filesystem under mingw makes no symbolic links: the plain form of the
               // canonical "\\?\C:\..." one
    const fs::path second = a.string().substr(std::string("\\\\?\\").size());
#else
    const fs::path second = home.path() / "link-to-a";
    fs::create_directory_symlink(a, second);
#endif

    // Declined (and closed) confirmations change nothing.
    answer_dialog("Cancel");
    // Names one folder twice, by its canonical path and by its second name, to show that the two
    // are merged.
    Json input = {{"on", true}, {"folders", {a.string(), second.string()}}};
    EXPECT_EQ(set(input)["error"], "remote access was not turned on");
    // The single "Cancel" was used up by the call before, so this dialog gets no answer, as if it
    // had been closed.
    EXPECT_EQ(set(input)["error"], "remote access was not turned on");
    EXPECT_EQ(driver->call("remote_access_state")["ok"]["on"], false);

    answer_dialog("Turn on");
    Json view = set(input)["ok"];
    ASSERT_TRUE(view.is_object());
    EXPECT_EQ(view["on"], true);
    EXPECT_EQ(view["keepAwake"], true);  // first turn-on keeps the computer awake
    EXPECT_EQ(view["openAtLogin"], false);
    // The label is the last part of the path, "a" for projects/a, and the id is computed from the
    // canonical path.
    Json expected_folders =
        Json::array({{{"id", folder_id(a)}, {"path", a.string()}, {"label", "a"}}});
    EXPECT_EQ(view["folders"], expected_folders);  // the link and the folder are one

    auto shown = dialogs();
    // One dialog for each of the three calls: cancelled, unanswered and accepted. The list keeps
    // growing during the test, so later counts and indexes include these.
    ASSERT_EQ(shown.size(), 3u);
    std::string name = driver->call("remote_access_state")["ok"]["computerName"];
    EXPECT_EQ(shown[2]["title"], kTitle);
    EXPECT_EQ(shown[2]["icon"], "info");
    EXPECT_EQ(shown[2]["buttons"], Json::array({"Turn on", "Cancel"}));
    // The body has one bullet although the input had two names, so the folders are merged before
    // the user is asked.
    EXPECT_EQ(shown[2]["body"],
              "With this on, you can send work to " + name +
                  " from your phone or your other computers, and the coding agent installed here "
                  "does it.\n\nIt can work in:\n  \u2022  " +
                  a.string() +
                  "\n\nEvery run shows a notification here, and you can turn this off at any "
                  "time.");
    EXPECT_EQ(shown[0]["answer"], "Cancel");
    EXPECT_EQ(shown[1]["answer"], nullptr);

    // Keep-awake off; the same folders ask nothing.
    view = set({{"on", true}, {"keepAwake", false}})["ok"];
    // Neither "folders" nor a queued answer was given: the saved list stays, and the unchanged
    // dialog count shows that nothing was asked.
    EXPECT_EQ(view["keepAwake"], false);
    EXPECT_EQ(dialogs().size(), 3u);
    // A new folder asks again; keepAwake stays as chosen.
    answer_dialog("Turn on");
    view = set({{"on", true}, {"folders", {a.string(), b.string()}}})["ok"];
    EXPECT_EQ(view["folders"].size(), 2u);
    EXPECT_EQ(view["keepAwake"], false);
    ASSERT_EQ(dialogs().size(), 4u);
    // The dialog lists the whole set that would be shared, not just the folder that was added.
    EXPECT_NE(dialogs()[3]["body"].get<std::string>().find("  \u2022  " + a.string() +
                                                           "\n  \u2022  " + b.string() + "\n\n"),
              std::string::npos);
    // A subset asks nothing.
    view = set({{"on", true}, {"folders", {b.string()}}})["ok"];
    // The given list replaces the saved one, so a is no longer shared.
    EXPECT_EQ(view["folders"][0]["path"], b.string());
    EXPECT_EQ(dialogs().size(), 4u);

    // Saved and restored.
    restart();
    view = driver->call("remote_access_state")["ok"];
    EXPECT_EQ(view["on"], true);
    EXPECT_EQ(view["folders"][0]["label"], "b");
    // The log outlives the restart: "turned on" was written by the first driver when the setting
    // changed, "on" by the second one when it started with the saved state.
    EXPECT_NE(log().find("remote access: turned on\n"), std::string::npos);
    EXPECT_NE(log().find("remote access: on\n"), std::string::npos);
}

TEST_F(RemoteAccessCommands, TurningOffKeepsOnlyTheNamedFolders) {
    fs::path a = folder("a"), b = folder("b");
    // One answer for two attempts to turn on. The first uses it; the later one finds none and is
    // refused, which proves that turning off also ends the earlier consent.
    answer_dialog("Turn on");
    ASSERT_TRUE(set({{"on", true}, {"folders", {a.string(), b.string()}}}).contains("ok"));
    // a is left out and dropped. b is given twice, once with a trailing slash, and both spellings
    // become one entry.
    Json view = set({{"on", false}, {"folders", {b.string(), b.string() + "/"}}})["ok"];
    EXPECT_EQ(view["on"], false);
    ASSERT_EQ(view["folders"].size(), 1u);
    EXPECT_EQ(view["folders"][0]["path"], b.string());
    EXPECT_NE(log().find("remote access: turned off\n"), std::string::npos);
    // Turning on again asks again, even for the same folder.
    EXPECT_EQ(set({{"on", true}})["error"], "remote access was not turned on");
    // Off without folders keeps them.
    EXPECT_EQ(set({{"on", false}})["ok"]["folders"].size(), 1u);
}

#ifndef _WIN32
// Open at login is an autostart file here; on Windows it is a value under the user's Run key,
// tested in tests/windows/platform_windows_test.cpp.
TEST_F(RemoteAccessCommands, OpenAtLoginWritesAndRemovesTheAutostartEntry) {
    fs::path a = folder("a");
    answer_dialog("Turn on");
    ASSERT_TRUE(
        set({{"on", true}, {"folders", {a.string()}}, {"openAtLogin", true}}).contains("ok"));
    std::string entry = platform::read_file(autostart).value_or("");
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << entry;
    std::string driver_path = platform::canonical_path(HALVORNS_DRIVER_PATH)->string();
    // The newlines on both sides make this match a whole line, so extra arguments or a different
    // path would fail it.
    EXPECT_NE(entry.find("\nExec=\"" + driver_path + "\"\n"), std::string::npos) << entry;
    // Turning off leaves it; turning on again without openAtLogin keeps it.
    set({{"on", false}});
    EXPECT_TRUE(fs::exists(autostart));
    answer_dialog("Turn on");
    // Remote access was off, so this needs the answer queued above. The next call finds it on with
    // the same folders and asks nothing.
    EXPECT_EQ(set({{"on", true}})["ok"]["openAtLogin"], true);
    EXPECT_TRUE(fs::exists(autostart));
    EXPECT_EQ(set({{"on", true}, {"openAtLogin", false}})["ok"]["openAtLogin"], false);
    EXPECT_FALSE(fs::exists(autostart));
}

// Starts its own driver instead of using the fixture, because the program has to run from a copy
// that can be replaced.
TEST(OpenAtLogin, EntryNamesTheProgramFileAfterAnUpdateReplacedIt) {
    TempDir home;
    const fs::path program = home.path() / "bin/halvorns";
    fs::create_directories(program.parent_path());
    fs::copy_file(HALVORNS_DRIVER_PATH, program);
    DriverOptions options;
    options.program = program.string();
    DriverClient driver(home.path(), options);
    // An update swaps a new file in under the running program's name.
    fs::copy_file(HALVORNS_DRIVER_PATH, program.string() + ".new");
    // The rename gives the name to a new file while the running process keeps the old one. Linux
    // then shows the process's /proc/self/exe with " (deleted)" at the end, so an entry made from
    // that text as it stands would name no file.
    fs::rename(program.string() + ".new", program);

    fs::create_directories(home.path() / "shared");
    driver.send({{"queue", "dialog"}, {"answer", "Turn on"}});
    Json view =
        driver.call("set_remote_access", {{"input",
                                           {{"on", true},
                                            {"folders", {(home.path() / "shared").string()}},
                                            {"openAtLogin", true}}}});
    ASSERT_TRUE(view.contains("ok")) << dump_json(view);
    const std::string entry =
        platform::read_file(home.path() / ".config/autostart/com.halvorns.desktop.desktop")
            .value_or("");
    // Resolved after the swap, so this is the path at which the new file is found.
    const std::string exec = "\nExec=\"" + fs::canonical(program).string() + "\"\n";
    EXPECT_NE(entry.find(exec), std::string::npos) << entry;
}

#endif

// With nothing queued the picker counts as closed and gives null. The queued path is never created
// by the test, yet comes back unchanged: picking only reports the choice, and set_remote_access
// does the checking.
TEST_F(RemoteAccessCommands, PickingAFolderAnswersThePickOrNull) {
    EXPECT_EQ(driver->call("pick_remote_folder")["ok"], nullptr);
    driver->send({{"queue", "picker"}, {"answer", "/home/someone/code"}});
    EXPECT_EQ(driver->call("pick_remote_folder")["ok"], "/home/someone/code");
}

}  // namespace
}  // namespace halvorns
