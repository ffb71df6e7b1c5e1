// The account store, the status and usage probes against the fake Claude Code, and the usage
// result built from what they report.
#include <gtest/gtest.h>

#include "common/text.h"
#include "local_agent/catalog.h"
#include "local_agent/claude_accounts/accounts.h"
#include "local_agent/claude_accounts/usage.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/driver_client.h"
#include "support/files.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::fixture;
using testing::make_file;
using testing::TempDir;

// Tests the account code below the commands, without the driver: build_usage_result on made-up
// replies, the two probes against the fake program, the visible list and the removal in the store,
// and the environment given to account commands. The probe tests steer the fake by writing files
// into the folder passed as its configuration, so a file has to exist before the probe that should
// see it. Files from an earlier step stay in place for later ones in the same test, and each test
// gets a fresh folder.
std::string fake_claude() {
    return fixture("claude_accounts/claude").string();
}

// The usage result the page gets; what is left out is null (limits: false).
Json usage_view(bool logged_in, Json email = nullptr, Json plan = nullptr, bool limits = false,
                Json five_hour = nullptr, Json weekly = nullptr) {
    // Keys are added in the order the result has, because the comparison is made on the dumped
    // text.
    Json view = Json::object();
    view["loggedIn"] = logged_in;
    view["email"] = std::move(email);
    view["plan"] = std::move(plan);
    view["limits"] = limits;
    view["fiveHour"] = std::move(five_hour);
    view["weekly"] = std::move(weekly);
    return view;
}

TEST(ClaudeUsageResult, BuiltFromStatusAndUsage) {
    struct Case {
        const char* name;
        // An empty optional means the probe gave nothing at all, which is a different case from a
        // reply with an unexpected JSON type.
        std::optional<Json> status;
        std::optional<Json> usage;
        Json expected;
    };
    // Both percentages lie outside 0 to 100, and the second reset time is a number instead of a
    // text, so it must come out as null.
    const Json full_usage = {
        {"subscription_type", "max"},
        {"rate_limits_available", true},
        {"rate_limits",
         {{"five_hour", {{"utilization", 130}, {"resets_at", "2026-01-01T05:00:00Z"}}},
          {"seven_day", {{"utilization", -3}, {"resets_at", 17}}}}}};
    // A field of the wrong type counts as missing and does not make the result fail: "yes" is not
    // true, so limits stay false, and a utilization of "42" as text makes the whole window null.
    // Without a usable status, the mere presence of a usage reply decides whether the user counts
    // as logged in.
    const Case cases[] = {
        {"both, usage plan wins, percent clamped",
         Json{{"loggedIn", true}, {"email", "a@b.c"}, {"subscriptionType", "pro"}}, full_usage,
         usage_view(true, "a@b.c", "max", true,
                    {{"percent", 100.0}, {"resetsAt", "2026-01-01T05:00:00Z"}},
                    {{"percent", 0.0}, {"resetsAt", nullptr}})},
        {"status plan when usage has none, empty email is null",
         Json{{"loggedIn", true}, {"email", ""}, {"subscriptionType", "pro"}},
         Json{{"subscription_type", ""}, {"rate_limits_available", "yes"}},
         usage_view(true, nullptr, "pro")},
        {"logged out status alone", Json{{"loggedIn", false}}, std::nullopt, usage_view(false)},
        {"no status: logged in because usage answered; odd windows are null", std::nullopt,
         Json{{"rate_limits",
               {{"five_hour", {{"utilization", "42"}}}, {"seven_day", {{"utilization", 55.5}}}}}},
         usage_view(true, nullptr, nullptr, false, nullptr,
                    {{"percent", 55.5}, {"resetsAt", nullptr}})},
        {"status that is not an object, usage that is not an object", Json::array({1}),
         Json("text"), usage_view(true)},
        {"nothing at all", std::nullopt, std::nullopt, usage_view(false)},
    };
    for (const Case& c : cases) {
        // Dumped text is stricter than comparing values: it tells 100.0 from 100, which are equal
        // as JSON numbers.
        EXPECT_EQ(dump_json(build_usage_result(c.status, c.usage)), dump_json(c.expected))
            << c.name;
    }
}

class ClaudeProbes : public ::testing::Test {
  protected:
    // Writing to a program that has already exited raises SIGPIPE, which would by default end the
    // whole test process and not just fail one probe.
    void SetUp() override { platform::ignore_broken_pipes(); }
    TempDir config;
    std::string dir() const { return config.path().string(); }
};

TEST_F(ClaudeProbes, UsageAnswerIsTheUsageResponse) {
    auto usage = probe_claude_usage(fake_claude(), dir());
    ASSERT_TRUE(usage) << usage.error();
    // These values come from the fake's built-in reply, since no steering file was written. They
    // are read at the top level, so the probe has already taken off any wrapping around the usage.
    EXPECT_EQ((*usage)["subscription_type"], "max");
    EXPECT_EQ((*usage)["rate_limits"]["five_hour"]["utilization"], 42);
}

TEST_F(ClaudeProbes, AUsageFailureCarriesTheProgramsTextOrAPlainOne) {
    make_file(config.path() / "usage-error", "rate limit lookup failed");
    auto with_text = probe_claude_usage(fake_claude(), dir());
    ASSERT_FALSE(with_text);
    EXPECT_EQ(with_text.error(), "rate limit lookup failed");

    // An empty file still makes the probe fail but gives no reason, so the fixed sentence has to
    // stand in.
    make_file(config.path() / "usage-error", "");
    auto without_text = probe_claude_usage(fake_claude(), dir());
    ASSERT_FALSE(without_text);
    EXPECT_EQ(without_text.error(), "Claude Code could not read the usage.");

    auto missing = probe_claude_usage((config.path() / "no-such-claude").string(), dir());
    ASSERT_FALSE(missing);
    // Only the beginning is compared, because the rest depends on the reason the start failed.
    EXPECT_TRUE(missing.error().starts_with("could not start Claude Code: ")) << missing.error();
}

TEST_F(ClaudeProbes, SilentSessionIsKilledAfterTheWait) {
    make_file(config.path() / "usage-silent", "");
    const auto started = std::chrono::steady_clock::now();
    // A wait of one second replaces the default to keep the test short.
    auto usage = probe_claude_usage(fake_claude(), dir(), std::chrono::milliseconds(1000));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(usage);
    EXPECT_EQ(usage.error(), "Claude Code did not say how much is used.");
    // The lower bound shows the probe really waited, with 100 ms of slack for timing. The upper
    // one allows for a slow machine but would catch a probe that waits for the silent program to
    // end by itself.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(5));
    auto pid = platform::read_file(config.path() / "session.pid");
    ASSERT_TRUE(pid);
    // The fake wrote its process id to the file, and trimming drops the line end before it becomes
    // part of a path. A killed process keeps its /proc entry until its parent collects it, so this
    // checks both the kill and the wait.
    EXPECT_FALSE(fs::exists("/proc/" + std::string(trim(*pid))));
}

TEST_F(ClaudeProbes, StatusIsParsedOrNothing) {
    make_file(config.path() / "status.json", R"({"loggedIn":false,"email":null})");
    auto status = probe_claude_status(fake_claude(), dir());
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["loggedIn"], false);

    make_file(config.path() / "status.json", "not json");
    // The status probe gives no reason for a failure: unreadable output and a program that hangs
    // past the limit both end as nothing.
    EXPECT_FALSE(probe_claude_status(fake_claude(), dir()));

    make_file(config.path() / "status-hangs", "");
    EXPECT_FALSE(probe_claude_status(fake_claude(), dir(), 1));
}

TEST(ClaudeAccountStore, OnlyAccountsWithAnExistingFolderOfTheirOwnAreVisible) {
    TempDir home;
    const fs::path root = home.path() / ".claude-accounts";
    fs::create_directories(root / "work");
    fs::create_directories(root / "side");
    fs::create_directories(root / "deep" / "nested");
    fs::create_directories(home.path() / "elsewhere");
    make_file(root / "plain-file", "");
    const fs::path store = home.path() / "data" / "claude-accounts.json";
    // The folder must be an existing directory directly below .claude-accounts. That rules out
    // "deep", which is two levels down, "file", which is no directory, and "dots", which leaves
    // the root through "..". A trailing slash is accepted, an id that is not a text drops the
    // entry, and unknown keys are ignored.
    const Json accounts = Json::array({
        {{"id", "w"}, {"name", "Work"}, {"dir", (root / "work").string()}},
        {{"id", "slash"}, {"name", "Slash"}, {"dir", (root / "side").string() + "/"}},
        {{"id", "gone"}, {"name", "Gone"}, {"dir", (root / "deleted").string()}},
        {{"id", "out"}, {"name", "Out"}, {"dir", (home.path() / "elsewhere").string()}},
        {{"id", "deep"}, {"name", "Deep"}, {"dir", (root / "deep" / "nested").string()}},
        {{"id", "file"}, {"name", "File"}, {"dir", (root / "plain-file").string()}},
        {{"id", "dots"}, {"name", "Dots"}, {"dir", (root / ".." / "elsewhere").string()}},
        {{"id", 5}, {"name", "Bad id"}, {"dir", (root / "side").string()}},
        {{"id", "s"}, {"name", "Side"}, {"dir", (root / "side").string()}, {"extra", 1}},
    });
    make_file(store, dump_json_pretty({{"version", 2}, {"accounts", accounts}}));

    auto visible = visible_claude_accounts(store, home.path());
    // Three of the nine entries remain, in stored order. "slash" and "s" name the same folder and
    // both stay, so sharing a folder does not hide an account.
    ASSERT_EQ(visible.size(), 3u);
    EXPECT_EQ(visible[0].id, "w");
    EXPECT_EQ(visible[0].name, "Work");
    EXPECT_EQ(visible[0].dir, (root / "work").string());
    EXPECT_EQ(visible[1].id, "slash");
    EXPECT_EQ(visible[2].id, "s");

    EXPECT_TRUE(visible_claude_accounts(store, std::nullopt).empty());
    EXPECT_TRUE(visible_claude_accounts(std::nullopt, home.path()).empty());
    EXPECT_TRUE(visible_claude_accounts(home.path() / "missing.json", home.path()).empty());
    // JSON that breaks off counts as no accounts, just like a missing file.
    make_file(store, "{\"accounts\": [");
    EXPECT_TRUE(visible_claude_accounts(store, home.path()).empty());
}

TEST(ClaudeAccountStore, ForgettingKeepsTheOtherEntries) {
    TempDir home;
    const fs::path store = home.path() / "new" / "folder" / "claude-accounts.json";
    // A missing store is empty; the folder is created.
    ASSERT_TRUE(forget_stored_claude_account(store, "x"));
    EXPECT_EQ(*platform::read_file(store), "{\n  \"accounts\": []\n}");

    make_file(
        store,
        dump_json({{"accounts", Json::array({{{"id", "a"}, {"name", "A"}, {"dir", "/a"}},
                                             {{"id", "b"}, {"name", "B"}, {"dir", "/b"}},
                                             {{"name", "no id"}},
                                             {{"id", "b"}, {"name", "B again"}, {"dir", "/b2"}}})},
                   {"other", true}}));
    ASSERT_TRUE(forget_stored_claude_account(store, "b"));
    // Both entries with the id "b" are gone, while the one without an id is kept because it cannot
    // match. The store is rewritten with the accounts alone, so the top-level "other" key is not
    // carried over.
    EXPECT_EQ(*platform::read_file(store),
              "{\n  \"accounts\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\",\n"
              "      \"dir\": \"/a\"\n    },\n    {\n      \"name\": \"no id\"\n    }\n  ]\n}");
    EXPECT_FALSE(fs::exists(store.string() + ".tmp"));
}

TEST(ClaudeAccountCommandLine, AccountCommandsRemoveWhatAClaudeRunRemoves) {
    // Turns the changes into one text, "NAME=value " for a variable that is set and "NAME- " for
    // one that is removed, so that a single comparison covers names, values and order.
    auto names = [](const platform::EnvChanges& changes) {
        using Kind = platform::EnvChange::Kind;
        std::string text;
        for (const platform::EnvChange& c : changes.list) {
            EXPECT_TRUE(c.kind == Kind::set || c.kind == Kind::remove) << c.name;
            text += c.name + (c.kind == Kind::set ? "=" + c.value : "-") + " ";
        }
        return text;
    };
    // The account commands remove what a Claude run removes, in the same order.
    std::string scrubbed;
    for (std::string_view name : scrubbed_env(Harness::claude))
        scrubbed += std::string(name) + "- ";
    // Checks the list itself first; if it were empty, the comparison below could pass without
    // proving that anything is removed.
    EXPECT_NE(scrubbed.find("ANTHROPIC_API_KEY- "), std::string::npos);
    EXPECT_NE(scrubbed.find("CLAUDECODE- "), std::string::npos);
    EXPECT_EQ(names(claude_account_command_env(std::nullopt)), scrubbed);
    // A named account gets two more changes after the common ones: its own folder is set and the
    // login token is removed, so the token cannot take the place of that account's login. The own
    // login above gets neither.
    EXPECT_EQ(names(claude_account_command_env("/h/.claude-accounts/w")),
              scrubbed + "CLAUDE_CONFIG_DIR=/h/.claude-accounts/w CLAUDE_CODE_OAUTH_TOKEN- ");
    // Holds just the two account changes, without the scrubbed list.
    EXPECT_EQ(names(claude_account_run_env("/d")),
              "CLAUDE_CONFIG_DIR=/d CLAUDE_CODE_OAUTH_TOKEN- ");
}

}  // namespace
}  // namespace halvorns
