// Starting a run through the driver: the run description's decoding, every start check in
// order, the confirmations with their grants, runs sent from another device, and what a failed
// start leaves behind (nothing).
#include <gtest/gtest.h>

#include "support/driver_client.h"

namespace halvorns {
namespace {

using testing::DriverClient;
using testing::TempDir;

constexpr const char* kSession = "0f8c2a7e-4b1d-4c3e-9a5f-6d7e8f9a0b1c";

// Each test case starts from this input and spoils one thing. The expected errors come from
// decoding the arguments, so repoPath does not have to name a real folder.
Json base_input() {
    return {{"sessionId", kSession},      {"repoPath", "/nowhere"},
            {"prompt", "Fix the build"},  {"systemAppend", ""},
            {"permissionMode", "manual"}, {"settingsJson", R"({"permissions":{"allow":[]}})"}};
}

// An answer without an error is recorded as a failure with its full text. The check does not end
// the test: the empty string returned then fails the caller's comparison too, and the remaining
// cases still run.
std::string error_of(const Json& answer) {
    EXPECT_TRUE(answer.contains("error")) << dump_json(answer);
    return answer.value("error", "");
}

TEST(RunStartInput, BadInputIsRefusedWithTheDecodersText) {
    TempDir home;
    DriverClient driver{home.path()};
    const Json channel = {{"__channel", 1}};
    const std::string prefix = "invalid args `input` for command `start_claude_run`: ";

    // Works on a fresh copy, so a case carries one wrong member and its message can only come from
    // that one. A member the base lacks, such as harness or effort, is added; one it has, such as
    // permissionMode, is replaced.
    auto with = [](std::string key, Json value) {
        Json input = base_input();
        input[key] = std::move(value);
        return input;
    };
    auto without = [](std::string key) {
        Json input = base_input();
        input.erase(key);
        return input;
    };
    const std::pair<Json, std::string> cases[] = {
        {"x", "invalid type: string \"x\", expected struct StartRunInput"},
        {without("sessionId"), "missing field `sessionId`"},
        {without("systemAppend"), "missing field `systemAppend`"},
        {without("settingsJson"), "missing field `settingsJson`"},
        {with("harness", "Claude"),
         "unknown variant `Claude`, expected one of `claude`, `codex`, `grok`, `hermes`, "
         "`opencode`, `qwen`, `omp`, `pool`, `dsh`, `pi`, `droid`, `openclaw`, `copilot`, "
         "`cline`"},
        {with("harness", 5), "invalid type: integer `5`, expected string or map"},
        {with("permissionMode", "yolo"),
         "unknown variant `yolo`, expected one of `manual`, `acceptEdits`, `auto`, "
         "`bypassPermissions`"},
        {with("permissionMode", nullptr), "invalid type: null, expected string or map"},
        {with("effort", "extreme"),
         "unknown variant `extreme`, expected one of `low`, `medium`, `high`, `xhigh`, `max`"},
        {with("exec", "yes"), "invalid type: string \"yes\", expected a boolean"},
        {with("chrome", nullptr), "invalid type: null, expected a boolean"},
        {with("model", 5), "invalid type: integer `5`, expected a string"},
        {with("prompt", Json::array()), "invalid type: sequence, expected a string"},
        {with("claudeAccount", Json::object()), "invalid type: map, expected a string"},
        // Members are decoded in the order they arrive, before any missing field is named.
        {Json{{"exec", 1}}, "invalid type: integer `1`, expected a boolean"},
    };
    // One driver answers the whole table, so a refused start must leave it able to take the next
    // call. The table holds only the part of the message after the shared prefix.
    for (const auto& [input, message] : cases) {
        EXPECT_EQ(
            error_of(driver.call("start_claude_run", {{"input", input}, {"onEvent", channel}})),
            prefix + message)
            << dump_json(input);
    }
    // A missing top-level key is reported in another form than a bad value, without the prefix
    // used above.
    EXPECT_EQ(error_of(driver.call("start_claude_run", {{"onEvent", channel}})),
              "command start_claude_run missing required key input");
    // The input is complete here, which leaves the absent onEvent as the only thing to complain
    // about.
    EXPECT_EQ(error_of(driver.call("start_claude_run", {{"input", base_input()}})),
              "command start_claude_run missing required key onEvent");
}

}  // namespace
}  // namespace halvorns
