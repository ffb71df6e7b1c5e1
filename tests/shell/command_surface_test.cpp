// The command surface through the driver: capability, names, argument decoding and the
// platform-limited answers.
#include <gtest/gtest.h>

#include "common/base64.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

using testing::DriverClient;
using testing::TempDir;

// Each test gets a fresh home folder and a driver of its own started on it, so no test sees
// another's state. The members are built in declaration order and destroyed in reverse: the folder
// exists before the driver starts and is removed after the driver is gone.
class CommandSurface : public ::testing::Test {
  protected:
    TempDir home;
    DriverClient driver{home.path()};

    // Sends one call and hands back the text under "error". An answer without that key fails the
    // expectation but doesn't stop the test; the empty string returned then also fails the
    // caller's comparison, which names the row at fault.
    std::string error_of(const std::string& cmd, Json args, Json extra = Json::object()) {
        Json answer = driver.call(cmd, std::move(args), std::move(extra));
        EXPECT_TRUE(answer.contains("error")) << dump_json(answer);
        return answer.value("error", "");
    }
};

TEST_F(CommandSurface, CallsFromElsewhereOrToUnknownCommandsAreRefused) {
    // `extra` holds what goes beside the command and its arguments, in these rows the origin or
    // the window the call claims to come from. An empty one leaves the driver's defaults in place.
    struct Case {
        std::string cmd;
        Json args;
        Json extra;
        std::string message;
    };
    // The rows go from access to name to arguments. Port 8443 on the app's host is another origin,
    // and a data: page has an opaque one. Names are matched by case, so Detect_Claude is "not
    // found" and not "not allowed". A near miss such as session_id doesn't stand in for sessionId.
    // A number keeps its kind in the message: 2.0 is reported as floating point `2.0`, never as an
    // integer.
    const Case cases[] = {
        {"detect_claude",
         Json::object(),
         {{"origin", "https://evil.example/"}},
         "Command detect_claude not allowed by ACL"},
        {"detect_claude",
         Json::object(),
         {{"origin", "https://app.test.example:8443/"}},
         "Command detect_claude not allowed by ACL"},
        {"detect_claude",
         Json::object(),
         {{"origin", "data:text/html,hi"}},
         "Command detect_claude not allowed by ACL"},
        {"detect_claude",
         Json::object(),
         {{"window", "other"}},
         "Command detect_claude not allowed by ACL"},
        {"Detect_Claude", Json::object(), {}, "Command Detect_Claude not found"},
        {"no_such_thing", Json::object(), {}, "Command no_such_thing not found"},
        {"validate_repo",
         {{"expectedRepo", ""}},
         {},
         "command validate_repo missing required key path"},
        {"huddle_audio_mic",
         {{"on", "yes"}},
         {},
         "invalid args `on` for command `huddle_audio_mic`: invalid type: string \"yes\", "
         "expected a boolean"},
        {"huddle_audio_mic",
         Json::object(),
         {},
         "command huddle_audio_mic missing required key on"},
        {"end_claude_input",
         {{"session_id", "x"}},
         {},
         "command end_claude_input missing required key sessionId"},
        {"ui_sound_play",
         {{"id", "a"}, {"gain", "loud"}},
         {},
         "invalid args `gain` for command `ui_sound_play`: invalid type: string \"loud\", "
         "expected f64"},
        {"huddle_audio_mic",
         {{"on", 0.1}},
         {},
         "invalid args `on` for command `huddle_audio_mic`: invalid type: floating point `0.1`, "
         "expected a boolean"},
        {"huddle_audio_mic",
         {{"on", 2.0}},
         {},
         "invalid args `on` for command `huddle_audio_mic`: invalid type: floating point `2.0`, "
         "expected a boolean"},
        {"app_icon_set",
         {{"png", 5}},
         {},
         "invalid args `png` for command `app_icon_set`: invalid type: integer `5`, expected a "
         "string"},
        {"huddle_audio_join",
         {{"args", Json::object()}, {"onEvent", "nope"}},
         {},
         "invalid args `onEvent` for command `huddle_audio_join`: invalid type: string \"nope\", "
         "expected a channel"},
    };
    for (const Case& c : cases) {
        // The message is compared in full, because its exact wording, backquotes and type names
        // included, is what a page gets to see.
        EXPECT_EQ(error_of(c.cmd, c.args, c.extra), c.message) << c.cmd;
    }
}

// An origin is scheme, host and port. The pages below differ in path, query and fragment, which
// don't count, and in forms that mean the same origin: a host in capitals, and port 443 written
// out, which is the default for https.
TEST_F(CommandSurface, PagesOfTheAppOriginMayCallWhateverTheirPathAndFragment) {
    for (const char* page : {"https://app.test.example/", "https://app.test.example/a/b?x=1#/c",
                             "https://APP.test.example:443/#top"}) {
        EXPECT_EQ(driver.call("huddle_audio_leave", Json::object(), {{"origin", page}})["ok"],
                  Json(nullptr))
            << page;
    }
}

// Arguments are decoded before the platform reason is given, so the calls below have to be well
// formed to get that far. With a string for `on`, for instance, the answer would be the type error
// of the first test.
TEST_F(CommandSurface, CommandsOfOtherPlatformsAnswerWithTheirReason) {
    EXPECT_EQ(driver.call("huddle_audio_leave")["ok"], Json(nullptr));
    EXPECT_EQ(error_of("huddle_audio_stats", Json::object()), "native huddle audio is macOS-only");
    EXPECT_EQ(error_of("huddle_audio_mic", {{"on", true}}), "native huddle audio is macOS-only");
    EXPECT_EQ(error_of("huddle_audio_use", Json::object()), "native huddle audio is macOS-only");
    // A channel is passed as an object with a `__channel` number; a plain string in its place is
    // turned down while decoding.
    EXPECT_EQ(
        error_of("huddle_audio_join", {{"args", {{"url", "u"}}}, {"onEvent", {{"__channel", 1}}}}),
        "native huddle audio is macOS-only");
    // `png` may be left out: the call gets as far as the platform reason. If it is given it must
    // be a string, as the row with 5 in the first test shows.
    EXPECT_EQ(error_of("app_icon_set", Json::object()), "app icon is macOS only");
    EXPECT_EQ(error_of("clear_web_cache", Json::object()),
              "the web cache is cleared by the shell on macOS only");
    EXPECT_EQ(error_of("notify_post", {{"title", "t"}}), "banner pictures are macOS only");
    // The id is judged before the platform, so an empty one gets its own message and "x" on the
    // next call gets the macOS one. The whole number 1 is accepted for `gain`, although the type
    // is f64.
    EXPECT_EQ(error_of("ui_sound_play", {{"id", ""}, {"gain", 1}}), "bad ui sound id");
    EXPECT_EQ(error_of("ui_sound_play", {{"id", "x"}, {"gain", 1}}),
              "native ui sound is macOS-only");
}

TEST_F(CommandSurface, UiSoundLoadChecksInOrder) {
    // Eight zero bytes are one stereo frame of silence: two channels of four bytes each.
    const std::string frame(8, '\0');
    // Two frames whose third sample is 0x7f800000 in little-endian order, which is positive
    // infinity. The length 4 is passed explicitly because the literal starts with zero bytes and
    // would otherwise end at once.
    std::string inf_third =
        std::string(8, '\0') + std::string("\x00\x00\x80\x7f", 4) + std::string(4, '\0');
    struct Case {
        std::string id;
        std::string pcm;
        std::string message;
    };
    // The first row is wrong in both id and sound, and the id wins. Ids may have 64 characters,
    // not 65. Twelve bytes are one and a half frames. 4194304, 4194305 and 4194306 bytes all
    // encode to 5592408 characters, so only the decoded size can tell them apart, and it is
    // checked before the frame rule. 4194312 bytes encode to 5592416 characters, which is refused
    // by the length of the text, before decoding.
    const Case cases[] = {
        {"", "!!!", "bad ui sound id"},
        {std::string(65, 'x'), base64_encode(frame), "bad ui sound id"},
        {"s", "AAAAAAAAAA=", "ui sound is not base64 (Invalid padding)"},
        {"s", "", "ui sound of 0 bytes refused"},
        {"s", base64_encode(std::string(12, '\0')), "ui sound is not whole stereo f32 frames"},
        {"s", base64_encode(inf_third), "ui sound holds a non-finite sample"},
        {std::string(64, 'x'), base64_encode(frame), "native ui sound is macOS-only"},
        {"s", base64_encode(std::string(4'194'304, '\0')), "native ui sound is macOS-only"},
        {"s", base64_encode(std::string(4'194'305, '\0')), "ui sound of 4194305 bytes refused"},
        {"s", base64_encode(std::string(4'194'306, '\0')), "ui sound of 4194306 bytes refused"},
        {"s", base64_encode(std::string(4'194'312, '\0')),
         "ui sound of 5592416 base64 bytes refused"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of("ui_sound_load", {{"id", c.id}, {"pcm", c.pcm}}), c.message)
            << c.message;
    }
}

TEST_F(CommandSurface, BadLinesAreReportedAndNothingElseHappens) {
    // In turn: no JSON, JSON that isn't an object, a command without an id, a command name that
    // isn't a string, brackets nested 100000 deep, which could exhaust the stack of a parser that
    // recurses per level, bytes that aren't UTF-8, an answer for an unknown queue, and a
    // navigation without its address.
    const std::string lines[] = {
        "not json",
        "[1,2]",
        "{\"cmd\":\"detect_claude\"}",
        "{\"id\":1,\"cmd\":5}",
        std::string(100000, '[') + std::string(100000, ']'),
        "{\"id\":1,\"cmd\":\"x\",\"args\":\"\xff\xfe\"}",
        "{\"queue\":\"elsewhere\",\"answer\":null}",
        "{\"id\":2,\"host\":\"navigate\"}",
    };
    for (const std::string& line : lines) {
        driver.send_raw(line);
        // The reply is read before the next line is sent, so each reply belongs to the line just
        // written. The assertion stops the test when none comes, since the reply is dereferenced
        // next.
        auto reply = driver.next();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->contains("bad")) << dump_json(*reply);
    }
    // The driver still answers afterwards.
    EXPECT_EQ(driver.call("huddle_audio_leave")["ok"], Json(nullptr));
}

}  // namespace
}  // namespace halvorns
