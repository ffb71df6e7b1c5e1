// The page API script both web-view hosts inject, run for real in Node with a window of its own
// and a transport made for the test: what a call sends, how answers settle it, when a call is
// refused, and the order in which a channel's messages reach the page.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/bounded_run.h"
#include "shell/page_api.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

// Runs `program` in Node after the page API script, with `window` an EventTarget that is its
// own top; `sent` collects the calls' JSON texts and `log(...)` what the page observed.
// Returns the log once every pending job has run; nothing when Node is missing.
std::optional<Json> run_page(const PageTransport& transport, const std::string& program) {
    testing::TempDir dir;
    const auto file = dir.path() / "page.js";
    std::ofstream(file) << "const window = new EventTarget();\nwindow.top = window;\n"
                           "const sent = [];\nconst observed = [];\n"
                           "const log = (...items) => observed.push(items);\n"
                           "let reachable = true;\nlet claimed = true;\n"
                           "const load = () => {\n"
                        << page_api_script(transport) << "\n};\nload();\n"
                        << program
                        << "\nsetTimeout(() => process.stdout.write(JSON.stringify({ sent, "
                           "observed })), 50);\n";
    platform::BoundedRequest request;
    request.program = "node";
    request.arguments = {file.string()};
    request.limit_seconds = 60;
    request.patient_while_busy = true;
    const std::optional<platform::BoundedOutput> out = platform::run_bounded(request);
    if (!out) return std::nullopt;
    EXPECT_EQ(out->exit_code, 0) << out->err;
    std::optional<Json> result = parse_json(out->out);
    EXPECT_TRUE(result) << out->out << out->err;
    return result;
}

PageTransport test_transport() {
    PageTransport t;
    t.setup = "window.shell = { settle, receive };";
    t.reachable = "reachable";
    t.call_fields = "doc: 'D', ";
    t.post = "(sent.push(text), claimed)";
    return t;
}

#define REQUIRE_NODE(result) \
    if (!(result)) GTEST_SKIP() << "node is not installed"

TEST(PageApi, CallsCarryTheirFieldsAndSettleFromTheirAnswerOnly) {
    const std::optional<Json> r = run_page(test_transport(), R"JS(
const { invoke, Channel } = window.__HALVORNS_IPC__;
const note = (name, p) => p.then((v) => log(name, 'ok', v), (e) => log(name, 'error', e));
const ch = new Channel();
note('first', invoke('do_it', { path: 'x', ch }));
note('second', invoke('fail_it'));
note('third', invoke(42, null));
window.shell.settle({ id: 9, ok: 'nobody asked' });
window.shell.settle({ id: 2, error: 'no such thing' });
window.shell.settle({ id: 1, ok: { done: true } });
window.shell.settle({ id: 1, ok: 'twice' });
window.shell.settle({ id: 3, ok: null });
)JS");
    REQUIRE_NODE(r);
    EXPECT_EQ((*r)["sent"],
              Json::array({
                  R"({"doc":"D","id":1,"cmd":"do_it","args":{"path":"x","ch":{"__channel":1}}})",
                  R"({"doc":"D","id":2,"cmd":"fail_it","args":{}})",
                  R"({"doc":"D","id":3,"cmd":"42","args":null})",
              }));
    EXPECT_EQ((*r)["observed"], Json::array({
                                    Json::array({"second", "error", "no such thing"}),
                                    Json::array({"first", "ok", Json{{"done", true}}}),
                                    Json::array({"third", "ok", nullptr}),
                                }));
}

TEST(PageApi, CallsNobodyCanTakeAreRefusedWithTheAccessText) {
    const std::optional<Json> r = run_page(test_transport(), R"JS(
const { invoke } = window.__HALVORNS_IPC__;
const note = (name, p) => p.then((v) => log(name, 'ok', v), (e) => log(name, 'error', e));
claimed = false;
note('unclaimed', invoke('probe'));
claimed = true;
reachable = false;
note('unreachable', invoke('probe', { big: 1n }));
reachable = true;
note('unserializable', invoke('probe', { big: 1n }));
// A refused call leaves nothing pending: its id's answer settles nothing.
window.shell.settle({ id: 1, ok: 'late' });
)JS");
    REQUIRE_NODE(r);
    // Only the unclaimed call was offered; an unreachable document sends nothing at all.
    EXPECT_EQ((*r)["sent"], Json::array({R"({"doc":"D","id":1,"cmd":"probe","args":{}})"}));
    const Json& seen = (*r)["observed"];
    ASSERT_EQ(seen.size(), 3u) << seen;
    EXPECT_EQ(seen[0], Json::array({"unclaimed", "error", "Command probe not allowed by ACL"}));
    EXPECT_EQ(seen[1], Json::array({"unreachable", "error", "Command probe not allowed by ACL"}));
    EXPECT_EQ(seen[2][0], "unserializable");
    EXPECT_EQ(seen[2][1], "error");
    EXPECT_NE(seen[2][2].get<std::string>().find("BigInt"), std::string::npos) << seen[2];
}

TEST(PageApi, AChannelTakesItsMessagesInSequenceOrderEachOnce) {
    const std::optional<Json> r = run_page(test_transport(), R"JS(
const { Channel } = window.__HALVORNS_IPC__;
const a = new Channel();
const b = new Channel();
a.onmessage = (m) => { log('a', m); if (m === 'boom') throw new Error('page fault'); };
b.onmessage = function (m) { log('b', m, this === b); };
process.on('uncaughtException', (e) => log('thrown', e.message));
window.shell.receive([[1, 1, 'second'], [2, 0, 'b0'], [1, 0, 'first'], [1, 0, 'again']]);
window.shell.receive([[1, 3, 'fourth'], [7, 0, 'no such channel'], [1, 2, 'boom']]);
window.shell.receive([[1, 2, 'old'], [1, 4, { n: 5 }]]);
)JS");
    REQUIRE_NODE(r);
    // A handler that throws does not stop the messages after it; its error is thrown later,
    // outside the delivery.
    EXPECT_EQ((*r)["observed"], Json::array({
                                    Json::array({"b", "b0", true}),
                                    Json::array({"a", "first"}),
                                    Json::array({"a", "second"}),
                                    Json::array({"a", "boom"}),
                                    Json::array({"a", "fourth"}),
                                    Json::array({"a", Json{{"n", 5}}}),
                                    Json::array({"thrown", "page fault"}),
                                }));
}

TEST(PageApi, TheApiIsMadeOnceAndCannotBeReplaced) {
    const std::optional<Json> r = run_page(test_transport(), R"JS(
const first = window.__HALVORNS_IPC__;
load();
log(window.__HALVORNS_IPC__ === first);
window.__HALVORNS_IPC__ = {};
log(window.__HALVORNS_IPC__ === first, Object.isFrozen(first), Object.keys(window).includes('__HALVORNS_IPC__'));
)JS");
    REQUIRE_NODE(r);
    EXPECT_EQ((*r)["observed"],
              Json::array({Json::array({true}), Json::array({true, true, false})}));
}

}  // namespace
}  // namespace halvorns
