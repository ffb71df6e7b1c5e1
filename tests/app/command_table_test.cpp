// The command table the program assembles from the areas' own lists: every command the page may
// call is there once, and each body works on the state of the program that holds the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string_view>

#include "app/app.h"
#include "app/commands.h"
#include "shell/recording_host.h"

namespace halvorns {
namespace {

using testing::RecordingHost;

// The page's command surface.
constexpr std::string_view kPageCommands[] = {
    "start_claude_run",
    "send_user_message",
    "end_claude_input",
    "cancel_claude_run",
    "respond_permission",
    "detect_claude",
    "detect_harnesses",
    "detect_ollama",
    "claude_accounts",
    "claude_account_add",
    "claude_account_add_cancel",
    "claude_account_login_code",
    "claude_account_remove",
    "claude_account_usage",
    "remote_access_state",
    "set_remote_access",
    "pick_remote_folder",
    "pick_repo_dir",
    "validate_repo",
    "prepare_run_branch",
    "remove_worktree",
    "git_run_report",
    "prepare_app_dir",
    "read_app_dir",
    "notify_post",
    "app_icon_set",
    "clear_web_cache",
    "huddle_audio_join",
    "huddle_audio_leave",
    "huddle_audio_mic",
    "huddle_audio_stats",
    "huddle_audio_use",
    "ui_sound_load",
    "ui_sound_play",
};

// Turns the callback style of dispatch into a plain return value: the callback fulfils the
// promise, and this thread blocks on the future until it has. The callback holds `answer` by
// reference, so returning before the answer arrives would leave it dangling. A command that never
// answers hangs the test here instead of failing it.
Result<Json> call(App& app, std::string name) {
    std::promise<Result<Json>> answer;
    Call c;
    c.name = std::move(name);
    // No arguments are passed, so this helper suits only commands that can answer without them.
    c.args = Json::object();
    c.origin = app.app_url.origin + "/";
    dispatch(app, std::move(c), [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
}

// Compares the table with the list in both directions: the first loop finds commands that are
// missing or registered twice, the second finds commands the list does not name.
TEST(CommandTable, HoldsEveryCommandOfThePageOnce) {
    RecordingHost host;
    App app(testing::in_process_settings(), host);
    for (std::string_view name : kPageCommands) {
        const auto count =
            std::count_if(app.commands.begin(), app.commands.end(),
                          [&](const CommandSpec& spec) { return spec.name == name; });
        EXPECT_EQ(count, 1) << name;
        EXPECT_NE(find_command(app.commands, name), nullptr) << name;
    }
    for (const CommandSpec& spec : app.commands) {
        EXPECT_NE(std::find(std::begin(kPageCommands), std::end(kPageCommands), spec.name),
                  std::end(kPageCommands))
            << spec.name << " is not a command of the page";
    }
    // Also fails when kPageCommands itself names a command twice, which both loops would let
    // through.
    EXPECT_EQ(app.commands.size(), std::size(kPageCommands));
}

TEST(CommandTable, BodiesWorkOnTheStateOfTheProgramThatHoldsThem) {
    RecordingHost host;
    App first(testing::in_process_settings(), host);
    App second(testing::in_process_settings(), host);
    // Both ids are set before either call. If the bodies shared one state, both answers would
    // carry the id written last, "second-device".
    first.remote.settings.device_id = "first-device";
    second.remote.settings.device_id = "second-device";

    auto from_first = call(first, "remote_access_state");
    auto from_second = call(second, "remote_access_state");
    ASSERT_TRUE(from_first) << from_first.error();
    ASSERT_TRUE(from_second) << from_second.error();
    // The empty default makes an answer without the key fail the comparison.
    EXPECT_EQ(from_first->value("deviceId", ""), "first-device");
    EXPECT_EQ(from_second->value("deviceId", ""), "second-device");
}

}  // namespace
}  // namespace halvorns
