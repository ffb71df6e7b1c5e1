// Signed orders: opening, every refusal in the order the checks meet them, the boundaries, the
// used-order store and concurrent checks of one order.
#include <sodium.h>

#include <gtest/gtest.h>
#include <atomic>
#include <cctype>
#include <latch>
#include <thread>

#include "common/base64.h"
#include "common/digest.h"
#include "common/text.h"
#include "platform/files.h"
#include "remote_access/order_text.h"
#include "remote_access/orders.h"
#include "remote_access/settings.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The fixed clock of the tests, in milliseconds. Checks get their time as an argument, so limits
// can be tested to the millisecond without the real clock.
constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr const char* kDevice = "3f2b8c1e-9a4d-4e6f-8b1a-2c3d4e5f6a7b";

// A fresh random signing key for each object, so a second KeyPair stands for a signer this
// computer does not know. sodium_init must come before any other libsodium call. It returns a
// negative value only on failure, so building several pairs in one process is fine.
struct KeyPair {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    KeyPair() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk, sk);
    }
    std::string public_text() const {
        return base64url_encode(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk));
    }
    // Returns the raw detached signature (64 bytes), signing exactly the bytes it is given.
    // Callers choose the text, which lets tests sign payloads that are themselves broken.
    std::string sign(std::string_view text) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                             text.size(), sk);
        return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
    }
    // "payload.signature" for a payload text.
    std::string order(std::string_view payload_json) const {
        // The signature covers the base64url text, not the JSON inside it. Changing one encoded
        // character therefore breaks the signature, whatever the payload would decode to.
        std::string payload = base64url_encode(payload_json);
        return payload + "." + base64url_encode(sign(payload));
    }
    // The explicit string_view selects the text overload. The dumped string is a temporary that
    // lives until the whole expression ends, which is long enough because order() returns a string
    // of its own.
    std::string order(const Json& payload) const { return order(std::string_view(payload.dump())); }
};

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 can have.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The common ground of the order tests: settings, payload and run facts that agree with each
// other, so an unchanged order is accepted and a test breaks just the part it is about. GoogleTest
// builds a new object for each test, so keys, folders and used nonces do not carry over. No state
// file is set here; tests about saving set one themselves.
class Orders : public ::testing::Test {
  protected:
    KeyPair key;
    // Must stay above the folder members: members are initialised in declaration order, and
    // make_folder reads tmp.
    TempDir tmp;
    fs::path shared = make_folder("shared");
    fs::path repo = make_folder("shared/group/repo");
    fs::path other = make_folder("other");
    RemoteAccessState state;
    std::string prompt = "fix the tests";
    std::string system_append = "";

    Orders() {
        state.settings.device_id = kDevice;
        state.settings.on = true;
        state.settings.folders.push_back({"f-0123456789abcdef", shared.string(), "shared"});
    }

    // Creates the folder before asking for its canonical path, and the result is dereferenced
    // unchecked, so the folder has to exist by then. The payload and the settings both depend on
    // these paths being in one consistent form.
    fs::path make_folder(const std::string& relative) {
        fs::create_directories(tmp.path() / relative);
        return *platform::canonical_path(tmp.path() / relative);
    }

    // The payload that matches facts() and the fixture's settings in every checked field. It was
    // issued one second before kNow with a window of 300,000 ms, so it ends at kNow + 299,000. An
    // accepted nonce cannot pass again, so a test that needs several acceptances must give each
    // payload its own.
    Json run_payload(std::string nonce = "n-1") const {
        return Json{{"v", 1},
                    {"k", "run"},
                    {"sid", "s-1"},
                    {"dev", kDevice},
                    {"kind", "chat"},
                    {"fid", "f-0123456789abcdef"},
                    {"h", "claude"},
                    {"ps", sha256_hex(prompt)},
                    {"ss", sha256_hex(system_append)},
                    {"from", "Phone"},
                    {"t", "Fix the tests"},
                    {"br", false},
                    {"iat", kNow - 1000},
                    {"exp", kNow - 1000 + 300'000},
                    {"n", std::move(nonce)}};
    }

    // Describes the run that is about to start, as the counterpart of run_payload(). The result
    // refers to the caller's order text, so that string must outlive every use of the facts.
    RunOrderFacts facts(const std::string& order) const {
        RunOrderFacts f;
        f.order = order;
        f.session_id = "s-1";
        f.harness = "claude";
        f.prompt = prompt;
        f.system_append = system_append;
        f.run_folder = shared;
        return f;
    }

    Result<OrderSender> run(const std::string& order, std::uint64_t at = kNow) {
        return check_run_order_at(state, key.public_text(), facts(order), at);
    }
    Result<OrderSender> run(const RunOrderFacts& f, std::uint64_t at = kNow) {
        return check_run_order_at(state, key.public_text(), f, at);
    }
    // Turns both outcomes into text, so one EXPECT_EQ covers acceptance and refusal and a failure
    // prints the actual reason.
    std::string refusal(const Result<OrderSender>& r) { return r ? "accepted" : r.error(); }

    std::size_t used_count() { return remote_settings(state).used.size(); }
};

// The expected texts also fix the order of the steps: size first, then the split and the
// signature's encoding, then the signature itself, and only then the payload's encoding. That is
// why "=" after the signature is malformed while "=" after the payload is reported as not signed.
TEST_F(Orders, OpeningRefusesMalformedTooLargeAndUnsigned) {
    auto k = decode_order_key(key.public_text());
    std::string good = key.order(run_payload());
    std::string payload = good.substr(0, good.find('.'));
    std::string signature = good.substr(good.find('.') + 1);
    KeyPair stranger;
    std::string changed = payload;
    // Swaps in a letter that is certain to differ from the one there, and that keeps the text
    // valid base64url, so only the signature check can object.
    changed[5] = changed[5] == 'A' ? 'B' : 'A';
    // 63 of the 64 signature bytes. It encodes and decodes cleanly, so the refusal comes from its
    // length and is reported as unsigned, not as malformed.
    std::string short_sig = base64url_encode(key.sign(payload).substr(0, 63));

    const std::pair<std::string, std::string> cases[] = {
        {std::string(4097, 'a'), "the order is too large"},
        {std::string(4096, 'a'), "the order is malformed"},  // examined: no "."
        {payload + signature, "the order is malformed"},
        {payload + "." + signature + ".", "the order is malformed"},
        {payload + "." + signature + "=", "the order is malformed"},
        {payload + "=." + signature, "the order is not signed by Halvorns"},
        {stranger.order(run_payload()), "the order is not signed by Halvorns"},
        {changed + "." + signature, "the order is not signed by Halvorns"},
        {payload + "." + short_sig, "the order is not signed by Halvorns"},
        {"." + signature, "the order is not signed by Halvorns"},
        {".", "the order is not signed by Halvorns"},
    };
    for (const auto& [text, expected] : cases) {
        auto opened = open_order(text, k);
        EXPECT_EQ(opened ? "opened" : opened.error(), expected) << text.substr(0, 100);
    }
    // A signed payload that is not proper base64url is still malformed.
    std::string padded = payload + "==";
    // Signing the padded text itself gets it past the signature check, so this refusal comes from
    // decoding the payload.
    EXPECT_EQ(open_order(padded + "." + base64url_encode(key.sign(padded)), k).error(),
              "the order is malformed");
    ASSERT_TRUE(open_order(good, k));
    // Without a key even a properly signed order is refused; a missing key must not mean that the
    // check is skipped.
    EXPECT_FALSE(open_order(good, std::nullopt));
}

// Every text here is correctly signed, so each refusal comes from reading the payload. The keys v,
// k, sid, dev, kind, ps, iat, exp and n are required; fid, h, ss, from, t and br may be left out.
TEST_F(Orders, APayloadIsOneObjectWithEachKeyOnceAndOfItsType) {
    auto k = decode_order_key(key.public_text());
    Json base = run_payload();
    auto with = [&](const char* name, Json value) {
        Json p = base;
        p[name] = std::move(value);
        return p.dump();
    };
    auto without = [&](const char* name) {
        Json p = base;
        p.erase(name);
        return p.dump();
    };
    std::string dump = base.dump();
    // Some values sit where a loose reader would slip. 4294967297 is 2^32 + 1 and would become a
    // valid 1 if cut to 32 bits; 18446744073709551616 is 2^64, one more than 64 bits hold. The
    // repeated "n" is spliced into the text because a Json object cannot hold a key twice. Repeats
    // inside the unknown "extra" key are let through, as is the key itself.
    const std::pair<std::string, bool> cases[] = {
        {dump, true},
        {"  \n" + dump + "\t ", true},
        {dump + "x", false},
        {dump + "{}", false},
        {"[" + dump + "]", false},
        {"\"text\"", false},
        {"", false},
        {dump.substr(0, dump.size() - 1) + ",\"n\":\"again\"}", false},  // a key given twice
        {dump.substr(0, dump.size() - 1) + ",\"extra\":{\"a\":1,\"a\":[2]}}", true},
        {with("v", 1.0), false},
        {with("v", "1"), false},
        {with("v", 4294967297LL), false},
        {with("iat", -1), false},
        {with("exp", 1.5e12), false},
        {with("iat", Json::parse("18446744073709551616")), false},
        {with("br", 0), false},
        {with("fid", nullptr), true},
        {with("fid", 7), false},
        {with("h", nullptr), false},
        {with("from", Json::array()), false},
        {with("sid", Json::object()), false},
        {without("v"), false},
        {without("k"), false},
        {without("sid"), false},
        {without("dev"), false},
        {without("kind"), false},
        {without("ps"), false},
        {without("iat"), false},
        {without("exp"), false},
        {without("n"), false},
        {without("fid"), true},
        {without("h"), true},
        {without("ss"), true},
        {without("from"), true},
        {without("t"), true},
        {without("br"), true},
    };
    for (const auto& [json, opens] : cases) {
        // The string_view overload signs the text as it stands, so broken JSON reaches the parser
        // unchanged instead of being wrapped as a JSON string.
        auto opened = open_order(key.order(std::string_view(json)), k);
        EXPECT_EQ(opened.ok(), opens) << json;
        if (!opens) {
            EXPECT_EQ(opened.error(), "the order is malformed") << json;
        }
    }
    // A missing "h" opens as an empty harness instead of failing here. The refusal comes later,
    // when it is compared with the run's harness, as the "harness default" case below shows.
    auto defaults = parse_order_payload(without("h"));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->harness, "");
    // 2^64 - 1, the largest value that fits, must come through exactly; a detour through a double
    // would round it.
    EXPECT_EQ(parse_order_payload(with("iat", Json::parse("18446744073709551615")))->issued_ms,
              18446744073709551615ULL);
}

// Each case changes the payload, the facts or the settings and names the refusal it must get. Many
// cases also plant a second fault that a later check would catch, so the expected text proves
// which check runs first. Moving a check in the implementation can therefore fail a case whose own
// rule still holds.
TEST_F(Orders, RefusalsInTheOrderTheChecksMeetThem) {
    struct Case {
        const char* name;
        std::function<void(Json&, RunOrderFacts&, RemoteSettings&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"off",
         [](Json& p, RunOrderFacts&, RemoteSettings& s) {
             // Both faults are present: remote access is off and the version is wrong. Getting the
             // "off" text shows that the switch is looked at before the order's contents.
             s.on = false;
             p["v"] = 2;
         },
         "remote access is off on this computer"},
        {"version",
         [](Json& p, RunOrderFacts&, RemoteSettings&) {
             p["v"] = 2;
             p["sid"] = "x";
         },
         "the order is for something else"},
        {"action", [](Json& p, RunOrderFacts&, RemoteSettings&) { p["k"] = "say"; },
         "the order is for something else"},
        {"session",
         [](Json& p, RunOrderFacts&, RemoteSettings&) {
             p["sid"] = "s-2";
             p["dev"] = "x";
         },
         "the order is for another run"},
        {"computer",
         [](Json& p, RunOrderFacts&, RemoteSettings&) {
             // An expiry of 0 would also fail the window check, so this shows that the computer is
             // compared before any times are.
             p["dev"] = "x";
             p["exp"] = 0;
         },
         "the order is for another computer"},
        {"window too long",
         [](Json& p, RunOrderFacts&, RemoteSettings&) { p["exp"] = kNow - 1000 + 600'001; },
         "the order's window is not one Halvorns gives"},
        {"window backwards",
         [](Json& p, RunOrderFacts&, RemoteSettings&) { p["exp"] = kNow - 1001; },
         "the order's window is not one Halvorns gives"},
        {"future",
         [](Json& p, RunOrderFacts&, RemoteSettings&) {
             // One millisecond past the allowed 120,000 ahead. The expiry moves along with it,
             // leaving a valid window of 79,999 ms, so the window check does not answer first.
             p["iat"] = kNow + 120'001;
             p["exp"] = kNow + 200'000;
         },
         "the order is from the future - check this computer's clock"},
        {"expired",
         [](Json& p, RunOrderFacts&, RemoteSettings&) {
             // The window is 179,999 ms and valid, but it ended 120,001 ms ago, one more than the
             // 120,000 of tolerance. The empty nonce shows that expiry is decided before the nonce
             // is examined.
             p["iat"] = kNow - 300'000;
             p["exp"] = kNow - 120'001;
             p["n"] = "";
         },
         "the order has expired"},
        {"empty nonce",
         [](Json& p, RunOrderFacts&, RemoteSettings&) {
             // A nonce that cannot be stored properly gets the same answer as a used one. The next
             // case does the same with 65 characters.
             p["n"] = "";
             p["h"] = "x";
         },
         "the order has already been used"},
        {"long nonce",
         [](Json& p, RunOrderFacts&, RemoteSettings&) { p["n"] = std::string(65, 'n'); },
         "the order has already been used"},
        {"used nonce",
         [](Json& p, RunOrderFacts&, RemoteSettings& s) {
             s.used.push_back({"n-1", 1});  // expired entries count too
             p["h"] = "codex";
         },
         "the order has already been used"},
        {"harness",
         [](Json& p, RunOrderFacts&, RemoteSettings&) {
             p["h"] = "codex";
             p["ps"] = "x";
         },
         "the order is for another coding agent"},
        {"harness default", [](Json& p, RunOrderFacts&, RemoteSettings&) { p.erase("h"); },
         "the order is for another coding agent"},
        {"prompt",
         [](Json& p, RunOrderFacts&, RemoteSettings&) {
             p["ps"] = sha256_hex("other");
             p["ss"] = "";
         },
         "the prompt is not the one that was sent"},
        {"uppercase digest",
         [this](Json& p, RunOrderFacts&, RemoteSettings&) { p["ps"] = upper(sha256_hex(prompt)); },
         "the prompt is not the one that was sent"},
        {"no ss",
         [](Json& p, RunOrderFacts&, RemoteSettings&) {
             // A payload without "ss" still opens, but the missing digest counts as a mismatch and
             // not as nothing to compare.
             p.erase("ss");
             p["br"] = true;
         },
         "the instructions are not the ones that were sent"},
        {"browser not allowed",
         [](Json&, RunOrderFacts& f, RemoteSettings&) {
             // The run wants the browser while the order says "br" is false. The wrong run folder
             // shows that the browser rule comes before the folder rules.
             f.chrome = true;
             f.run_folder = "/";
         },
         "the order does not let this run use the browser"},
        {"browser required", [](Json& p, RunOrderFacts&, RemoteSettings&) { p["br"] = true; },
         "the order is for a run that uses the browser"},
        {"folder not shared", [](Json&, RunOrderFacts&, RemoteSettings& s) { s.folders.clear(); },
         "the order names a folder this computer does not share"},
        {"no fid", [](Json& p, RunOrderFacts&, RemoteSettings&) { p["fid"] = nullptr; },
         "the order names a folder this computer does not share"},
        {"subfolder", [this](Json&, RunOrderFacts& f, RemoteSettings&) { f.run_folder = repo; },
         "the run is not in the folder the order names"},
        {"task without worktree",
         [](Json& p, RunOrderFacts&, RemoteSettings&) { p["kind"] = "task"; },
         "a task run sent to this computer must work in a worktree"},
        {"task outside",
         [this](Json& p, RunOrderFacts& f, RemoteSettings&) {
             p["kind"] = "task";
             f.repo_folder = other;
         },
         "that repository is not in a folder this computer shares"},
        {"task beside",
         [this](Json& p, RunOrderFacts& f, RemoteSettings&) {
             p["kind"] = "task";
             // The sibling path begins with the shared folder's full text but is not below it, so
             // a plain prefix comparison would wrongly accept it.
             f.repo_folder = fs::path(shared.string() + "-x");
         },
         "that repository is not in a folder this computer shares"},
        {"unknown kind", [](Json& p, RunOrderFacts&, RemoteSettings&) { p["kind"] = "Chat"; },
         "the order is for something else"},
    };
    // Every case starts from this copy, so a change such as cleared folders or an added nonce does
    // not leak into the next one.
    const RemoteSettings original = state.settings;
    for (const auto& c : cases) {
        Json payload = run_payload();
        RunOrderFacts f = facts("");
        RemoteSettings s = original;
        c.change(payload, f, s);
        state.settings = s;
        std::string order = key.order(payload);
        // The order can be signed only after the case has changed the payload, so the facts start
        // with an empty text that is replaced here, before the check reads it.
        f.order = order;
        auto result = run(f);
        EXPECT_EQ(refusal(result), c.expected) << c.name;
        // A refusal changes nothing.
        EXPECT_EQ(remote_settings(state).used.size(), s.used.size()) << c.name;
        EXPECT_FALSE(is_remote_run(state, "s-1")) << c.name;
        // A refused check must also give back the nonce it may have reserved, or the same order
        // could not pass later with the right facts.
        EXPECT_TRUE(state.nonces_in_flight.empty()) << c.name;
    }
}

// The accepting side of the limits in the refusal table: a window of 600,000 ms passes where
// 600,001 fails, and 120,000 ms of clock difference passes where 120,001 fails, in both
// directions.
TEST_F(Orders, BoundariesPass) {
    struct Case {
        const char* name;
        std::uint64_t iat, exp, at;
    };
    const Case cases[] = {
        {"window of exactly ten minutes", kNow - 1000, kNow - 1000 + 600'000, kNow},
        {"issued exactly two minutes ahead", kNow + 120'000, kNow + 180'000, kNow},
        {"exactly two minutes past expiry", kNow - 300'000, kNow - 120'000, kNow},
        {"empty window", kNow, kNow, kNow},
    };
    int i = 0;
    for (const auto& c : cases) {
        // The state is shared by all rounds and each one is accepted, so each needs a nonce of its
        // own.
        Json p = run_payload("b-" + std::to_string(i++));
        p["iat"] = c.iat;
        p["exp"] = c.exp;
        EXPECT_EQ(refusal(run(key.order(p), c.at)), "accepted") << c.name;
    }
    // Clock three minutes behind the service: from the future; two minutes behind: fine.
    Json p = run_payload("clock");
    // At kNow the order lies 180,000 ms ahead, over the 120,000 allowed. Checked 60,000 ms later
    // it is exactly 120,000 ahead and passes, which also shows that the first refusal did not use
    // it up.
    p["iat"] = kNow + 180'000;
    p["exp"] = kNow + 480'000;
    EXPECT_EQ(refusal(run(key.order(p), kNow)),
              "the order is from the future - check this computer's clock");
    EXPECT_EQ(refusal(run(key.order(p), kNow + 60'000)), "accepted");
}

TEST_F(Orders, AcceptedOnceAlsoAfterARestart) {
    state.state_file = tmp.path() / "remote-access.json";
    std::string order = key.order(run_payload());
    auto first = run(order);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->device, "Phone");
    EXPECT_EQ(first->text, "Fix the tests");
    EXPECT_TRUE(is_remote_run(state, "s-1"));
    EXPECT_FALSE(is_remote_run(state, "s-2"));
    EXPECT_EQ(refusal(run(order)), "the order has already been used");

    // The store is on disk: a fresh process state read from the file refuses it as well.
    RemoteAccessState restarted;
    auto text = platform::read_file(tmp.path() / "remote-access.json");
    ASSERT_TRUE(text);
    auto saved = parse_remote_settings(*text);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->used.size(), 1u);
    EXPECT_EQ(saved->used[0].nonce, "n-1");
    // Only the parsed settings are carried over, as after a new start. The refusal below can
    // therefore come only from the nonce read from the file.
    restarted.settings = *saved;
    EXPECT_EQ(check_run_order_at(restarted, key.public_text(), facts(order), kNow + 1).error(),
              "the order has already been used");
    EXPECT_FALSE(is_remote_run(restarted, "s-1"));  // the remote-run set is not saved
}

TEST_F(Orders, AnOrderWhoseUseCannotBeSavedIsRefused) {
    // A folder in the state file's place: the store cannot reach the disk.
    state.state_file = tmp.path() / "remote-access.json";
    fs::create_directories(*state.state_file);
    // Fills the store to its limit of 200, so recording one more would push out "u0". A failed
    // save then has to bring that entry back as well as drop the new one. Expiring at kNow keeps
    // these entries inside the tolerance, so they are not pruned for age.
    for (int i = 0; i < 200; ++i) state.settings.used.push_back({"u" + std::to_string(i), kNow});
    const auto before = remote_settings(state).used;
    const std::string not_recorded = "the order could not be recorded as used on this computer";

    std::string order = key.order(run_payload());
    EXPECT_EQ(refusal(run(order)), not_recorded);
    EXPECT_FALSE(is_remote_run(state, "s-1"));
    Json say = run_payload("m-1");
    say["k"] = "say";
    // In a message order "ps" is the digest of the message text, not of the run's prompt.
    say["ps"] = sha256_hex("continue");
    auto said =
        check_message_order_at(state, key.public_text(), "s-1", "continue", key.order(say), kNow);
    EXPECT_EQ(said ? "accepted" : said.error(), not_recorded);
    // Nothing changed: the store holds what it held, the oldest entry included.
    auto after = remote_settings(state).used;
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].nonce, before[i].nonce);

    // Once the store can be saved, the same order passes, and is on disk.
    fs::remove(*state.state_file);
    // The failed attempt must have released its nonce both from the store and from the ones in
    // flight, or this would answer "already been used".
    EXPECT_EQ(refusal(run(order)), "accepted");
    auto saved = parse_remote_settings(platform::read_file(*state.state_file).value_or(""));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->used.back().nonce, "n-1");
}

TEST_F(Orders, ARefusedOrderPassesOnceTheMismatchIsGone) {
    std::string order = key.order(run_payload());
    RunOrderFacts wrong = facts(order);
    wrong.prompt = "something else";
    EXPECT_EQ(refusal(run(wrong)), "the prompt is not the one that was sent");
    EXPECT_EQ(used_count(), 0u);
    EXPECT_EQ(refusal(run(order)), "accepted");
}

// A task order needs no "fid": it is enough that the repository lies below some shared folder,
// here two levels down.
TEST_F(Orders, TaskRunInARepositoryBelowASharedFolder) {
    Json p = run_payload();
    p["kind"] = "task";
    p.erase("fid");
    std::string order = key.order(p);
    RunOrderFacts f = facts(order);
    f.run_folder = other;  // the worktree lives elsewhere; its repository counts
    // The trailing slash checks that the comparison does not depend on how the path is spelled.
    f.repo_folder = fs::path(repo.string() + "/");
    EXPECT_EQ(refusal(run(f)), "accepted");
}

#ifdef _WIN32
// Names that differ only in letter case are one folder here, and the plain drive form is the
// extended-length one: a shared folder stored so (renamed since, or saved by an older version)
// still holds its runs.
TEST_F(Orders, PlacesCompareAsTheSystemNamesFolders) {
    // Dropping the first four characters removes the extended-length prefix and leaves the plain
    // drive form, here in upper case as well.
    state.settings.folders[0].path = upper(shared.string()).substr(4);
    EXPECT_EQ(refusal(run(key.order(run_payload("n-1")))), "accepted");
    Json p = run_payload("n-2");
    p["kind"] = "task";
    // The facts view the order's text: it lives as long as they are used.
    const std::string task = key.order(p);
    RunOrderFacts f = facts(task);
    f.run_folder = other;
    f.repo_folder = fs::path(upper(repo.string()));
    EXPECT_EQ(refusal(run(f)), "accepted");
    const std::string chat = key.order(run_payload("n-3"));
    f.order = chat;
    // The counterpart: ignoring letter case must not make two different folders equal.
    f.run_folder = fs::path(upper(other.string()));
    EXPECT_EQ(refusal(run(f)), "the run is not in the folder the order names");
}
#endif

// The limits are 60 characters for the device and 120 for the text, counted in characters and not
// bytes. The device name shrinks from 70 characters (105 bytes) to 60 (90 bytes), so a cut at 60
// bytes would be noticed.
TEST_F(Orders, SenderTextsAreCutByCharacters) {
    std::string from;
    for (int i = 0; i < 35; ++i) from += "a\u00e9";  // 70 characters, half of them two bytes
    std::string t;
    for (int i = 0; i < 130; ++i) t += "\u2713";
    Json p = run_payload();
    p["from"] = from;
    p["t"] = t;
    auto r = run(key.order(p));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->device, std::string(cut_chars(from, 60)));
    EXPECT_EQ(char_count(r->device), 60u);
    EXPECT_EQ(char_count(r->text), 120u);
}

TEST_F(Orders, StoreKeepsTheNewest200AndDropsExpiredEntries) {
    state.settings.used.push_back({"old", kNow - 120'001});     // could no longer pass: pruned
    state.settings.used.push_back({"recent", kNow - 120'000});  // still could: kept
    // 201 accepted orders, n0 to n200, are one more than the store keeps, so n0 is pushed out and
    // n1 becomes the oldest. None of them expires on the way, since the clock moves only 200 ms.
    // "recent" passes its limit from the second round on.
    for (int i = 0; i < 201; ++i) {
        Json p = run_payload("n" + std::to_string(i));
        ASSERT_TRUE(run(key.order(p), kNow + i)) << i;
    }
    auto used = remote_settings(state).used;
    ASSERT_EQ(used.size(), 200u);
    EXPECT_EQ(used.front().nonce, "n1");
    EXPECT_EQ(used.back().nonce, "n200");
}

TEST_F(Orders, MessageOrdersAcceptOnlyTheirOwnMessage) {
    // Signs a copy of the payload as an order for the message "continue" and sends either that or
    // the given text. A different text makes the message and the signed digest disagree.
    auto say = [&](Json p, std::optional<std::string> text = std::nullopt) {
        p["k"] = "say";
        p["ps"] = sha256_hex("continue");
        std::string order = key.order(p);
        auto r = check_message_order_at(state, key.public_text(), "s-1", text.value_or("continue"),
                                        order, kNow);
        return r ? std::string("accepted") : r.error();
    };
    EXPECT_EQ(
        check_message_order_at(state, key.public_text(), "s-1", "hi", std::nullopt, kNow).error(),
        "a message into a run sent from another device needs its order");
    // A single trailing space is enough for a mismatch. The refusal leaves "m1" unused, so the
    // next order can still be accepted with it.
    EXPECT_EQ(say(run_payload("m1"), "continue "), "the message is not the one that was sent");
    // The run-only keys are not checked for messages.
    Json loose = run_payload("m1");
    loose["kind"] = "anything";
    loose["h"] = "codex";
    loose.erase("ss");
    EXPECT_EQ(say(loose), "accepted");
    EXPECT_EQ(say(loose), "the order has already been used");
    // A run order used for a message.
    std::string run_order = key.order(run_payload("m2"));
    EXPECT_EQ(check_message_order_at(state, key.public_text(), "s-1", "continue", run_order, kNow)
                  .error(),
              "the order is for something else");
    state.settings.on = false;
    EXPECT_EQ(say(run_payload("m3")), "remote access is off on this computer");
}

// Looking up a nonce and claiming it must be one step, or two threads could both find it free. Of
// eight threads one wins, and the other seven must be told that the order is used, even if they
// arrive while the winner is still recording it.
TEST_F(Orders, ConcurrentChecksOfOneOrderAcceptItOnce) {
    constexpr int kRounds = 30;
    constexpr int kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        std::string order = key.order(run_payload("c" + std::to_string(round)));
        std::atomic<int> accepted{0}, used{0};
        std::latch start(kThreads);
        std::vector<std::thread> pool;
        for (int t = 0; t < kThreads; ++t) {
            pool.emplace_back([&] {
                // Holds every thread until all eight are running, so the checks really overlap
                // instead of following the order of thread creation.
                start.arrive_and_wait();
                auto r = run(order);
                if (r)
                    accepted.fetch_add(1);
                else if (r.error() == "the order has already been used")
                    used.fetch_add(1);
            });
        }
        for (auto& t : pool) t.join();
        EXPECT_EQ(accepted.load(), 1) << round;
        EXPECT_EQ(used.load(), kThreads - 1) << round;
    }
    EXPECT_EQ(used_count(), static_cast<std::size_t>(kRounds));
}

// Four of the eight threads carry the wrong prompt. A wrong check that claimed the nonce too early
// could turn all the right ones away and leave no acceptance; a missing claim would allow several.
// Exactly one rules out both.
TEST_F(Orders, AConcurrentRefusalDoesNotBlockTheRightCheck) {
    // Threads with the wrong prompt race threads with the right one: exactly one acceptance.
    std::string order = key.order(run_payload());
    std::atomic<int> accepted{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t) {
        pool.emplace_back([&, t] {
            RunOrderFacts f = facts(order);
            // Declared outside the condition so that it is still alive when run(f) reads the
            // facts.
            std::string wrong = "wrong";
            if (t % 2) f.prompt = wrong;
            if (run(f)) accepted.fetch_add(1);
        });
    }
    for (auto& t : pool) t.join();
    EXPECT_EQ(accepted.load(), 1);
}

TEST_F(Orders, CheckRunOrderThroughTheOrderKeySetting) {
    // A key text that is not a proper key verifies nothing.
    std::string order = key.order(run_payload());
    EXPECT_EQ(check_run_order_at(state, "not-a-key", facts(order), kNow).error(),
              "the order is not signed by Halvorns");
    // A 32-byte key is 43 base64url characters. One more makes 44, which decode to 33 bytes, so
    // the text is refused as a key even though it begins with the right one.
    EXPECT_EQ(check_run_order_at(state, key.public_text() + "A", facts(order), kNow).error(),
              "the order is not signed by Halvorns");
}

TEST(OrderSeeds, FuzzSeedOrdersOpenWithTheFuzzKey) {
    // The fuzz target verifies with the public half of the key pair made from 32 bytes of 0x42.
    unsigned char seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES],
        sk[crypto_sign_SECRETKEYBYTES];
    std::fill(std::begin(seed), std::end(seed), 0x42);
    // The key pair follows entirely from the seed, so the public text below is the same on each
    // run and can be compared with a constant.
    crypto_sign_seed_keypair(pk, sk, seed);
    std::string key_text =
        base64url_encode(std::string_view(reinterpret_cast<const char*>(pk), sizeof pk));
    EXPECT_EQ(key_text, "IVL40Zt5HSRFMkLhXy6rbLfP-ntqXtMAl5YOBpiB2xI");
    fs::path seeds = fs::path(HALVORNS_SOURCE_DIR) / "fuzz/seeds/open_order";
    for (const char* name : {"order0", "order1"}) {
        auto text = platform::read_file(seeds / name);
        ASSERT_TRUE(text) << name;
        // Opening checks the form and the signature but takes no clock, so the stored seeds do not
        // go stale. If the payload rules or the key change, the seed files must be made again, or
        // the fuzz target would start from orders that no longer open.
        auto opened = open_order(*text, decode_order_key(key_text));
        EXPECT_TRUE(opened) << name << ": " << (opened ? "" : opened.error());
    }
}

}  // namespace
}  // namespace halvorns
