// Ask recording of read-only Claude Code runs, line by line, and the permission answer frame.
#include <gtest/gtest.h>

#include "local_agent/claude_stream.h"

namespace halvorns {
namespace {

// The id and tool name are quoted through Json, so special characters stay valid, while `input` is
// pasted in as raw JSON text. An empty `input` leaves the key out altogether, which is not the
// same as an empty object.
std::string ask_line(const std::string& id, const std::string& tool = "Read",
                     const std::string& input = R"({"file_path":"/x"})") {
    std::string line = R"({"type":"control_request","request_id":)" + Json(id).dump() +
                       R"(,"request":{"subtype":"can_use_tool","tool_name":)" + Json(tool).dump();
    if (!input.empty()) line += R"(,"input":)" + input;
    return line + "}}";
}

std::string cancel_line(const std::string& id) {
    return R"({"type":"control_cancel_request","request_id":)" + Json(id).dump() + "}";
}

TEST(ClaudeAsks, RecordsCanUseToolAsksWithTheirInputUnchanged) {
    ReadOnlyAsks asks;
    record_ask_line(asks, ask_line("r1", "Read", R"({"file_path":"/a","limit":[1,{"b":null}]})"));
    record_ask_line(asks, ask_line("r2", "Glob", ""));
    // Recording alone doesn't consume anything: both asks stay open until take() removes them by
    // id, in whatever order the answers come.
    ASSERT_EQ(asks.open_count(), 2u);
    auto r1 = asks.take("r1");
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->tool_name, "Read");
    EXPECT_EQ(r1->input.dump(), R"({"file_path":"/a","limit":[1,{"b":null}]})");
    auto r2 = asks.take("r2");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->input, Json::object());  // no "input": an empty object
    EXPECT_FALSE(asks.take("r1"));         // taken once only
}

TEST(ClaudeAsks, IgnoresWhatIsNotARecordableAsk) {
    // One byte over the longest id that is accepted, which is 128.
    const std::string long_id(129, 'i');
    const std::vector<std::string> lines = {
        ask_line(long_id),  // id of 129 bytes
        ask_line(""),       // empty id
        R"({"type":"control_request","request_id":7,"request":{"subtype":"can_use_tool","tool_name":"Read"}})",
        R"({"type":"control_request","request_id":"a","request":{"subtype":"interrupt"}})",
        R"({"type":"control_request","request_id":"b","request":{"subtype":"can_use_tool","tool_name":5}})",
        R"({"type":"control_request","request_id":"c","request":"can_use_tool"})",
        R"({"type":"control_response","request_id":"d","request":{"subtype":"can_use_tool","tool_name":"Read"}})",
        R"({"type":"control_request","request_id":"e","request":{"subtype":"can_use_tool","tool_name":"Read"})",  // cut short
        R"(["control_request"])",
        // The same ask without the quick-test text: "control_ never appears in quotes.
        R"({"type":"\u0063ontrol_request","request_id":"f","request":{"subtype":"can_use_tool","tool_name":"Read"}})",
        // Nested deeper than the shell parses.
        R"({"type":"control_request","request_id":"g","request":{"subtype":"can_use_tool","tool_name":"Read","input":)" +
            std::string(600, '[') + std::string(600, ']') + "}}",
    };
    ReadOnlyAsks asks;
    // The lines share one recorder, so a single ask accepted by mistake, or an exception from a
    // malformed line, fails the test.
    for (const std::string& line : lines) record_ask_line(asks, line);
    EXPECT_EQ(asks.open_count(), 0u);

    record_ask_line(asks, ask_line(std::string(128, 'i')));  // 128 bytes is still an id
    EXPECT_EQ(asks.open_count(), 1u);
}

TEST(ClaudeAsks, SixtyFourOpenAsksAtMostAndWithdrawalFreesASlot) {
    ReadOnlyAsks asks;
    for (int i = 0; i < 65; ++i) record_ask_line(asks, ask_line("r" + std::to_string(i)));
    // The asks r0 to r64 are 65 in number. The newest, r64, is dropped when the 64 slots are full;
    // older ones are not pushed out, since their answers are still awaited.
    EXPECT_EQ(asks.open_count(), 64u);
    EXPECT_FALSE(asks.take("r64"));

    record_ask_line(asks, cancel_line("never-asked"));
    // Withdrawing an unknown id must not free a slot or disturb the open asks.
    EXPECT_EQ(asks.open_count(), 64u);
    record_ask_line(asks, cancel_line("r3"));
    EXPECT_EQ(asks.open_count(), 63u);
    EXPECT_FALSE(asks.take("r3"));

    // The slot freed by r3 takes r65, which is taken out at once, leaving 63. Taking r0 leaves 62,
    // and r66 brings the count back to 63.
    record_ask_line(asks, ask_line("r65"));
    EXPECT_TRUE(asks.take("r65"));
    ASSERT_TRUE(asks.take("r0"));  // an answered ask frees its slot too
    record_ask_line(asks, ask_line("r66"));
    EXPECT_EQ(asks.open_count(), 63u);
}

TEST(ClaudeAsks, QuickTestLooksForAQuotedControlPrefix) {
    EXPECT_TRUE(may_be_control_line(R"({"type":"control_request"})"));
    // The text is not even JSON, yet it passes: the quick test may say yes too often, because the
    // parsing after it decides. It must not say no to a line that spells the prefix out.
    EXPECT_TRUE(may_be_control_line(R"(x "control_ y)"));
    // Here "control_" has a space before it, not a quotation mark, so ordinary talk about control
    // requests costs no parsing.
    EXPECT_FALSE(may_be_control_line(R"({"type":"assistant","text":"a control_request"})"));
    EXPECT_FALSE(may_be_control_line("plain text"));
}

TEST(ClaudeStream, APermissionAnswerIsOneControlResponse) {
    // The request id sits inside the outer "response", beside the subtype, and the answer is
    // nested one level further down; comparing the full text pins both the nesting and the order
    // of the keys.
    EXPECT_EQ(
        dump_json(claude_control_response("r-1", Json{{"behavior", "allow"}})),
        R"({"type":"control_response","response":{"subtype":"success","request_id":"r-1","response":{"behavior":"allow"}}})");
}

}  // namespace
}  // namespace halvorns
