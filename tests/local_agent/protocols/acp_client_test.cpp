// The ACP client of the output reader, fed line by line, with the agent's input recorded: the
// handshake and its ids, configuration steps, refusals, errors and the session/new without id.
#include <gtest/gtest.h>

#include "local_agent/acp.h"

namespace halvorns {
namespace {

// Joins a client to an input that records instead of writing to a process. The callbacks capture
// `this`, so a harness has to stay where it was built. Request 1 is never checked here: the tests
// begin with the agent's answer to it.
struct AcpHarness {
    std::shared_ptr<AcpSession> session = std::make_shared<AcpSession>();
    std::vector<std::string> written;
    bool closed = false;
    bool fail_writes = false;
    std::unique_ptr<AcpClient> client;

    explicit AcpHarness(std::vector<AcpStep> steps = {}) {
        session->steps = std::move(steps);
        client = std::make_unique<AcpClient>(session, "do the thing", "/work/folder",
                                             AcpInput{[this](const Json& v) -> Status {
                                                          // A refused message is not recorded, so `written`
                                                          // holds just what an agent would have received.
                                                          if (fail_writes || closed)
                                                              return error("stdin already closed");
                                                          written.push_back(dump_json(v));
                                                          return ok_status();
                                                      },
                                                      [this] { closed = true; }});
    }
    void line(const std::string& text) { client->on_line(text); }
    // Empties the record as it returns it, so each check sees only what was sent since the last
    // take.
    std::vector<std::string> take() { return std::exchange(written, {}); }
};

// Each answer releases the next request: the answer to id 1 sends session/new as id 2, and the
// answer to id 2 stores the session id and sends the prompt as id 3.
TEST(AcpClient, HandshakeWithoutStepsSendsSessionNewThenThePrompt) {
    AcpHarness h;
    // Set after the client was built and still present in session/new, so the client must read the
    // servers from the shared session when it composes the request.
    h.session->mcp_servers = Json::parse(
        R"([{"type":"http","name":"halvorns","url":"https://m","headers":[{"name":"Authorization","value":"Bearer t"}]}])");
    h.line(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":1}})");
    EXPECT_EQ(
        h.take(),
        std::vector<std::string>{
            R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":"/work/folder","mcpServers":[{"type":"http","name":"halvorns","url":"https://m","headers":[{"name":"Authorization","value":"Bearer t"}]}]}})"});
    EXPECT_FALSE(h.session->agent_session_id());

    h.line(R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"S-9"}})");
    EXPECT_EQ(h.session->agent_session_id(), "S-9");
    EXPECT_EQ(
        h.take(),
        std::vector<std::string>{
            R"({"jsonrpc":"2.0","id":3,"method":"session/prompt","params":{"sessionId":"S-9","prompt":[{"type":"text","text":"do the thing"}]}})"});

    // Answers that no longer move anything: repeats, the prompt's own answer, notifications.
    h.line(R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"S-10"}})");
    h.line(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    h.line(R"({"jsonrpc":"2.0","id":3,"result":{"stopReason":"end_turn"}})");
    h.line(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"S-9"}})");
    EXPECT_TRUE(h.take().empty());
    EXPECT_EQ(h.session->agent_session_id(), "S-9");
}

// Steps are numbered from 1000000 in list order, apart from the fixed ids 1 to 3. With two steps
// the ids sent are 2, 1000000, 1000001 and then 3 for the prompt, each waiting for the answer to
// the one before.
TEST(AcpClient, StepsGoOutOneAtATimeWithTheSessionIdLast) {
    AcpHarness h(
        {{"session/set_config_option", Json{{"configId", "model"}, {"value", "ollama/qwen3"}}},
         {"session/set_model", Json{{"modelId", "m2"}}}});
    h.line(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    h.take();
    h.line(R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"abc"}})");
    EXPECT_EQ(
        h.take(),
        std::vector<std::string>{
            R"({"jsonrpc":"2.0","id":1000000,"method":"session/set_config_option","params":{"configId":"model","value":"ollama/qwen3","sessionId":"abc"}})"});
    // This id belongs to the second step, which has not been sent yet. An early answer must
    // neither skip the first step nor be saved up for later.
    h.line(R"({"jsonrpc":"2.0","id":1000001,"result":{}})");  // not the step in flight
    EXPECT_TRUE(h.take().empty());
    // A null result still counts as success: the member has to be present, but its value is not
    // looked at for a step.
    h.line(R"({"jsonrpc":"2.0","id":1000000,"result":null})");
    EXPECT_EQ(
        h.take(),
        std::vector<std::string>{
            R"({"jsonrpc":"2.0","id":1000001,"method":"session/set_model","params":{"modelId":"m2","sessionId":"abc"}})"});
    h.line(R"({"jsonrpc":"2.0","id":1000002,"result":{}})");  // beyond the steps
    EXPECT_TRUE(h.take().empty());
    h.line(R"({"jsonrpc":"2.0","id":1000001,"result":{}})");
    auto sent = h.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("id":3,"method":"session/prompt")"), std::string::npos);
}

// Each line in the loop resembles an answer to id 1 but must leave the client waiting. The number
// 18446744073709551617 is 2^64 + 1, which would turn into 1 if it wrapped round in 64 bits. The
// array shows that a batch is not unpacked.
TEST(AcpClient, OnlyPlainNonNegativeIntegerIdsCount) {
    AcpHarness h({{"session/set_model", Json{{"modelId", "m"}}}});
    for (const char* line : {
             R"({"jsonrpc":"2.0","id":"1","result":{}})",
             R"({"jsonrpc":"2.0","id":1.0,"result":{}})",
             R"({"jsonrpc":"2.0","id":-1,"result":{}})",
             R"({"jsonrpc":"2.0","id":18446744073709551617,"result":{}})",
             R"({"jsonrpc":"2.0","id":1})",  // neither result nor error
             R"([{"jsonrpc":"2.0","id":1,"result":{}}])",
             R"({"jsonrpc":"2.0","id":1,"result":{})",
             "id 1 result",
         }) {
        h.line(line);
    }
    EXPECT_TRUE(h.take().empty());
    // An escaped key still counts: the quick test lets \u escapes through to the parser.
    h.line(R"({"jsonrpc":"2.0","\u0069d":1,"result":{}})");
    // One message out proves two things: the escaped key was read as "id", and none of the lines
    // before it had used up the wait for answer 1.
    EXPECT_EQ(h.take().size(), 1u);
}

// After an error to session/new, a later good answer with the same id is ignored too, so no
// session id is stored and no prompt goes out. The input stays open, unlike after a result that
// lacks a usable session id.
TEST(AcpClient, AnErrorStopsTheHandshakeWhereItIs) {
    AcpHarness h;
    h.line(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    h.take();
    h.line(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"no"}})");
    h.line(R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"late"}})");
    EXPECT_TRUE(h.take().empty());
    EXPECT_FALSE(h.session->agent_session_id());
    EXPECT_FALSE(h.closed);
}

// No prompt can be addressed without a session id, so the client closes the agent's input. The
// results cover a missing member, a member that is not a string, and two results that are not
// objects.
TEST(AcpClient, SessionNewWithoutASessionIdEndsTheInput) {
    for (const char* result : {R"({})", R"({"sessionId":7})", R"("S")", "null"}) {
        AcpHarness h;
        h.line(R"({"jsonrpc":"2.0","id":1,"result":{}})");
        h.take();
        h.line(std::string(R"({"jsonrpc":"2.0","id":2,"result":)") + result + "}");
        EXPECT_TRUE(h.closed) << result;
        EXPECT_TRUE(h.take().empty());
        EXPECT_FALSE(h.session->agent_session_id());
    }
}

// The first answer is used up even though session/new could not be written. Once writes work
// again, repeating answer 1 must not send it a second time, and answer 2 finds nothing waiting for
// it.
TEST(AcpClient, AFailedWriteStopsTheHandshake) {
    AcpHarness h;
    h.fail_writes = true;
    h.line(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    h.fail_writes = false;
    h.line(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    h.line(R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"s"}})");
    EXPECT_TRUE(h.take().empty());
}

// The id is sent back exactly as it came, whether number, string, null or object, so the agent can
// match the refusal to its request. A null id still makes a request; only a line with no id member
// is a notification. Code -32601 is JSON-RPC's "method not found".
TEST(AcpClient, RefusesAgentRequestsItDoesNotServeWithTheirOwnId) {
    AcpHarness h;
    h.line(
        R"({"jsonrpc":"2.0","id":7,"method":"fs/read_text_file","params":{"path":"/etc/passwd"}})");
    h.line(R"({"jsonrpc":"2.0","id":"req-x","method":"terminal/create","params":{}})");
    h.line(R"({"jsonrpc":"2.0","id":null,"method":"x/y"})");
    h.line(R"({"jsonrpc":"2.0","id":{"a":[1]},"method":"x/z"})");
    // Not refused: permission requests (the page answers them) and notifications.
    h.line(R"({"jsonrpc":"2.0","id":5,"method":"session/request_permission","params":{}})");
    h.line(R"({"jsonrpc":"2.0","method":"session/update","params":{}})");
    // A request is never taken for a handshake answer, even with id 1.
    h.line(R"({"jsonrpc":"2.0","id":1,"method":"ping","result":{}})");
    // Compared as one list, so the order of the refusals counts as well, and a reply to the
    // permission request or the notification would show up as an extra entry.
    EXPECT_EQ(
        h.take(),
        (std::vector<std::string>{
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"fs/read_text_file is not supported by this client"}})",
            R"({"jsonrpc":"2.0","id":"req-x","error":{"code":-32601,"message":"terminal/create is not supported by this client"}})",
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"x/y is not supported by this client"}})",
            R"({"jsonrpc":"2.0","id":{"a":[1]},"error":{"code":-32601,"message":"x/z is not supported by this client"}})",
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"ping is not supported by this client"}})",
        }));
}

// Text that reads as an unsigned 64-bit number becomes a number, with a leading plus or zeros
// dropped; all other text stays a string. The border is 18446744073709551615, the largest such
// value: one more and the digits are kept as text instead of overflowing.
TEST(AcpMessages, RequestIdsFromThePage) {
    struct Case {
        const char* text;
        Json expected;
    };
    for (const Case& c : std::vector<Case>{
             {"17", 17u},
             {"+17", 17u},
             {"0042", 42u},
             {"18446744073709551615", 18446744073709551615u},
             {"18446744073709551616", "18446744073709551616"},
             {"-1", "-1"},
             {"+", "+"},
             {"1a", "1a"},
             {"1.5", "1.5"},
             {" 1", " 1"},
         }) {
        // Compared as written JSON, where quotes tell the string "17" from the number 17.
        EXPECT_EQ(dump_json(acp_request_id_value(c.text)), dump_json(c.expected)) << c.text;
    }
    // The response builder applies the same conversion: the text "9" goes out as the number 9,
    // matching an agent that used a numeric id.
    EXPECT_EQ(dump_json(acp_result_response("9", Json{{"outcome", {{"outcome", "cancelled"}}}})),
              R"({"jsonrpc":"2.0","id":9,"result":{"outcome":{"outcome":"cancelled"}}})");
}

}  // namespace
}  // namespace halvorns
