// The Claude account commands through the driver, with the fake Claude Code installed in the
// throw-away home.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/files.h"
#include "support/driver_client.h"
#include "support/files.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::DriverClient;
using testing::DriverOptions;
using testing::fixture;
using testing::lines_of;
using testing::make_file;
using testing::read_text;
using testing::TempDir;

// Drives the account commands from the outside: each test prepares files in a throw-away home,
// starts the driver, sends commands and then checks the answers, the store file, the shell log and
// the calls the fake program wrote down. Files and environment come first, since start() hands the
// environment to the driver and ok() and error_of() use the driver without checking that it
// exists. The fake program is steered by small files in an account's folder and reports through
// one tab-separated log, which claude_calls() reads back.
class ClaudeAccounts : public ::testing::Test {
  protected:
    // Declared first because the paths below are built from it in declaration order. Members are
    // destroyed in reverse, so the driver goes away before the folder it works in.
    TempDir home;
    fs::path root = home.path() / ".claude-accounts";
    fs::path store = home.path() / ".local/share/com.halvorns.desktop/claude-accounts.json";
    fs::path calls = home.path() / "claude-calls.log";
    // Empty until start(), so that a test can still install programs and choose variables before
    // the driver runs.
    std::optional<DriverClient> driver;
    std::vector<std::string> program_paths;  // filled by claude_calls()

    // Stores accounts "work" (Work) and "side" (Side) with their folders, plus one whose folder
    // is gone, and installs the fake Claude Code where the lookup finds it.
    void SetUp() override {
        // Only these two folders are made. "gone" is stored without one, which lets the tests
        // check that an entry whose folder is missing is neither listed nor usable.
        fs::create_directories(root / "work");
        fs::create_directories(root / "side");
        make_file(store, dump_json_pretty({{"accounts", Json::array({account("work", "Work"),
                                                                     account("gone", "Gone"),
                                                                     account("side", "Side")})}}));
    }

    Json account(const std::string& id, const std::string& name) {
        return {{"id", id}, {"name", name}, {"dir", (root / id).string()}};
    }

    // Not part of SetUp, because some tests need a computer without Claude Code or want the
    // program to appear only later.
    void install_claude() {
        fs::create_directories(home.path() / ".local/bin");
        fs::create_symlink(fixture("claude_accounts/claude"), home.path() / ".local/bin/claude");
    }

    // The log path is added to whatever variables the test chose, so claude_calls() finds the
    // calls of every driver started here.
    void start(DriverOptions options = {}) {
        options.env["FAKE_CLAUDE_LOG"] = calls.string();
        driver.emplace(home.path(), std::move(options));
    }

    // A wrong answer is reported with the command and the whole reply, but the test goes on: the
    // result is then null and the caller's own comparison fails as well.
    Json ok(const std::string& cmd, Json args = Json::object()) {
        Json answer = driver->call(cmd, std::move(args));
        EXPECT_TRUE(answer.contains("ok")) << cmd << " " << dump_json(answer);
        return answer.value("ok", Json());
    }

    // The counterpart of ok(): an unexpected success is reported and gives an empty text, which
    // matches none of the messages the tests expect.
    std::string error_of(const std::string& cmd, Json args = Json::object()) {
        Json answer = driver->call(cmd, std::move(args));
        EXPECT_TRUE(answer.contains("error")) << cmd << " " << dump_json(answer);
        return answer.value("error", "");
    }

    std::vector<std::string> log_lines() { return testing::shell_log_lines(home.path()); }

    // Each account command the fake ran (the lookup's version probes left out): arguments,
    // CLAUDE_CONFIG_DIR, working folder, variables given (the last field, the program path, is
    // left out).
    std::vector<std::vector<std::string>> claude_calls() {
        std::vector<std::vector<std::string>> result;
        // The whole log is read again on each call, so the paths start afresh too and stay in step
        // with the returned calls, index by index.
        program_paths.clear();
        for (const std::string& line : lines_of(read_text(calls))) {
            std::vector<std::string> fields;
            std::istringstream in(line);
            for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
            if (fields.empty() || fields[0] == "--version") continue;
            // The path has to be taken before the resize below cuts it off. The resize also pads a
            // short line with empty fields, so tests may read call[3] without a length check.
            program_paths.push_back(fields.size() > 4 ? fields[4] : "");
            fields.resize(4);
            result.push_back(fields);
        }
        return result;
    }

    bool logged(const std::string& line) {
        auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(ClaudeAccounts, ListsTheDefaultThenVisibleAccounts) {
    start();
    // "gone" sits between the two others in the store and is skipped, while the rest keep their
    // stored order after the default account.
    EXPECT_EQ(ok("claude_accounts"), Json::parse(R"([{"id":"default","name":"Main","default":true},
                              {"id":"work","name":"Work","default":false},
                              {"id":"side","name":"Side","default":false}])"));
}

TEST_F(ClaudeAccounts, WithoutHomeOnlyTheDefaultAccountExists) {
    install_claude();
    DriverOptions options;
    // An empty optional stands for a variable the driver does not get, unlike an empty text. The
    // store and the folder of "work" do exist, so it is the missing home alone that hides the
    // account.
    options.env["HOME"] = std::nullopt;
    start(options);
    EXPECT_EQ(ok("claude_accounts"),
              Json::parse(R"([{"id":"default","name":"Main","default":true}])"));
    EXPECT_EQ(error_of("claude_account_usage", {{"id", "work"}}),
              "That Claude account is no longer on this computer. Pick another account.");
}

TEST_F(ClaudeAccounts, AddingAndLoginCodes) {
    start();
    EXPECT_EQ(error_of("claude_account_add", {{"name", "New"}, {"onEvent", {{"__channel", 1}}}}),
              "Several Claude accounts work on a Mac for now.");
    // A missing argument is reported ahead of the platform refusal above, which needs a complete
    // call to show up.
    EXPECT_EQ(error_of("claude_account_add", {{"name", "New"}}),
              "command claude_account_add missing required key onEvent");
    // Cancelling when no login is under way is not an error and answers null.
    EXPECT_EQ(ok("claude_account_add_cancel"), Json(nullptr));

    const std::string bad = "That does not look like a login code.";
    const std::string no_login = "No login is waiting for a code.";
    // A well-formed code gets as far as "no login is waiting", which tells it apart from a
    // malformed one. White space around the code is trimmed first, including the no-break and
    // ideographic spaces, and 512 characters pass where 513 do not. The last literal is split
    // because the letters a, b and c are hex digits and would otherwise be read as part of the
    // \xA0 escape.
    const std::pair<std::string, std::string> codes[] = {
        {"abc def", bad},
        {"", bad},
        {"   ", bad},
        {"abc/def", bad},
        {"code\xC3\xA9", bad},
        {std::string(513, 'a'), bad},
        {std::string(512, 'a'), no_login},
        {"  AbC-1.2_3~x#y \n", no_login},
        {"\xC2\xA0"
         "abc"
         "\xE3\x80\x80",
         no_login},
    };
    for (const auto& [code, message] : codes) {
        EXPECT_EQ(error_of("claude_account_login_code", {{"code", code}}), message) << code;
    }
    // Nothing was ever sent on the channel.
    for (const Json& line : driver->drain()) EXPECT_FALSE(line.contains("channel"));
}

TEST_F(ClaudeAccounts, RefusedRemovalsAskNothing) {
    start();
    EXPECT_EQ(error_of("claude_account_remove", {{"id", "default"}}),
              "This computer's own Claude login stays. Log out of it in Claude Code.");
    // A stored account whose folder is missing gets the same answer as an id that was never
    // stored.
    EXPECT_EQ(error_of("claude_account_remove", {{"id", "gone"}}),
              "That Claude account is not on this computer.");
    EXPECT_EQ(error_of("claude_account_remove", {{"id", "nobody"}}),
              "That Claude account is not on this computer.");
    EXPECT_TRUE(driver->drain().empty()) << "no dialog for a refused removal";
}

TEST_F(ClaudeAccounts, DeclinedRemovalChangesNothing) {
    install_claude();
    const auto before = platform::read_file(store);
    start();
    // Only one answer is queued, so the first removal meets "Cancel" and the second finds no
    // answer waiting.
    driver->send({{"queue", "dialog"}, {"answer", "Cancel"}});
    EXPECT_EQ(ok("claude_account_remove", {{"id", "work"}}), false);
    // A closed box counts as "no" too.
    EXPECT_EQ(ok("claude_account_remove", {{"id", "work"}}), false);
    auto dialog = driver->wait_for([](const Json& l) { return l.contains("dialog"); });
    ASSERT_TRUE(dialog);
    EXPECT_EQ((*dialog)["dialog"], Json::parse(R"({"title":"Remove Work?",
                "body":"Halvorns logs Claude Code out of Work on this computer and stops offering it in Code. Your Claude plan and everything at Claude stay as they are.",
                "icon":"warning","buttons":["Log out and remove","Cancel"],"answer":"Cancel"})"));
    // Compared as raw text, so even a rewrite with the same accounts in another layout would be
    // noticed.
    EXPECT_EQ(platform::read_file(store), before);
    EXPECT_TRUE(claude_calls().empty());
}

TEST_F(ClaudeAccounts, RemovalLogsOutThenForgetsTheAccount) {
    install_claude();
    // Makes the fake's logout fail for "side" only; "work" has no such file and logs out normally.
    make_file(root / "side" / "logout-exit", "1");
    DriverOptions options;
    // These three are given to the driver so that the empty last field checked below shows they
    // were removed on the way to the program, not just absent from the start.
    options.env["ANTHROPIC_API_KEY"] = "sk-secret";
    options.env["CLAUDECODE"] = "1";
    options.env["CLAUDE_CODE_OAUTH_TOKEN"] = "oauth";
    start(options);

    driver->send({{"queue", "dialog"}, {"answer", "Log out and remove"}});
    EXPECT_EQ(ok("claude_account_remove", {{"id", "work"}}), true);
    EXPECT_TRUE(fs::exists(root / "work" / "logged-out"));
    EXPECT_TRUE(fs::is_directory(root / "work")) << "the folder stays on disk";
    auto calls_made = claude_calls();
    ASSERT_EQ(calls_made.size(), 1u);
    // In order: the arguments, the account's folder as CLAUDE_CONFIG_DIR, the working folder,
    // which is the home's tmp and not the account's folder, and no variables left over.
    EXPECT_EQ(calls_made[0], (std::vector<std::string>{"auth logout", (root / "work").string(),
                                                       (home.path() / "tmp").string(), ""}));
    EXPECT_TRUE(logged("claude-accounts: removed work"));

    // A logout that fails is logged and the account is removed anyway.
    driver->send({{"queue", "dialog"}, {"answer", "Log out and remove"}});
    EXPECT_EQ(ok("claude_account_remove", {{"id", "side"}}), true);
    EXPECT_TRUE(logged("claude-accounts: logout of side did not succeed"));
    EXPECT_TRUE(logged("claude-accounts: removed side"));

    // "gone" was never asked about, so it stays in the file although it is not listed. The missing
    // .tmp file shows that no half-written copy is left beside the store.
    EXPECT_EQ(platform::read_file(store),
              dump_json_pretty({{"accounts", Json::array({account("gone", "Gone")})}}));
    EXPECT_FALSE(fs::exists(store.string() + ".tmp"));
    EXPECT_EQ(ok("claude_accounts"),
              Json::parse(R"([{"id":"default","name":"Main","default":true}])"));
}

TEST_F(ClaudeAccounts, RemovalWithoutClaudeCodeFailsAfterTheQuestion) {
    const auto before = platform::read_file(store);
    DriverOptions options;
    // Keeps the lookup away from a Claude Code installed elsewhere on the machine that runs the
    // test.
    options.env["PATH"] = "/usr/bin:/bin";
    start(options);
    driver->send({{"queue", "dialog"}, {"answer", "Log out and remove"}});
    EXPECT_EQ(error_of("claude_account_remove", {{"id", "work"}}),
              "Claude Code is not installed on this computer.");
    // The question is asked before the program is looked up, so the user has already agreed when
    // the error comes, and the account must still be in the store afterwards.
    EXPECT_TRUE(driver->wait_for([](const Json& l) { return l.contains("dialog"); }));
    EXPECT_EQ(platform::read_file(store), before);
}

TEST_F(ClaudeAccounts, AnAccountsUsageProbesRunInItsFolderWithoutApiVariables) {
    install_claude();
    make_file(root / "work" / "status.json",
              R"({"loggedIn":true,"email":"work@example.com","subscriptionType":"pro"})");
    // Values out of range are chosen on purpose: 130 becomes 100 and -3 becomes 0. The plan
    // differs from the "pro" in the status, so "team" in the answer shows that the usage reply
    // wins.
    make_file(root / "work" / "usage.json",
              R"({"subscription_type":"team","rate_limits_available":true,
              "rate_limits":{"five_hour":{"utilization":130,"resets_at":"2026-02-01T10:00:00Z"},
                             "seven_day":{"utilization":-3}}})");
    DriverOptions options;
    options.env["ANTHROPIC_BASE_URL"] = "http://proxy.example";
    options.env["CLAUDE_CODE_OAUTH_TOKEN"] = "oauth";
    start(options);
    EXPECT_EQ(ok("claude_account_usage", {{"id", "work"}}),
              Json::parse(R"({"loggedIn":true,"email":"work@example.com","plan":"team",
                "limits":true,"fiveHour":{"percent":100.0,"resetsAt":"2026-02-01T10:00:00Z"},
                "weekly":{"percent":0.0,"resetsAt":null}})"));
    // Both probes ran for the account, with the API variables and the login token removed.
    int probes = 0;
    for (const auto& call : claude_calls()) {
        ++probes;
        EXPECT_EQ(call[1], (root / "work").string()) << call[0];
        EXPECT_EQ(call[3], "") << call[0];
    }
    // One call for the status and one for the usage. The count also keeps the loop above from
    // passing on an empty log.
    EXPECT_EQ(probes, 2);
}

TEST_F(ClaudeAccounts, TheOwnLoginsUsageKeepsOnlyTheLoginToken) {
    install_claude();
    DriverOptions options;
    options.env["CLAUDE_CODE_OAUTH_TOKEN"] = "oauth";
    // Given beside the login token to show the difference: the session variable is removed and the
    // token stays, since the computer's own login may depend on it.
    options.env["CLAUDE_CODE_SESSION_ID"] = "parent";
    start(options);
    EXPECT_EQ(ok("claude_account_usage", {{"id", "default"}}),
              Json::parse(R"({"loggedIn":true,"email":"main@example.com","plan":"max",
                "limits":true,"fiveHour":{"percent":42.0,"resetsAt":"2026-01-01T05:00:00Z"},
                "weekly":{"percent":7.5,"resetsAt":null}})"));
    for (const auto& call : claude_calls()) {
        EXPECT_EQ(call[1], "-") << "no CLAUDE_CONFIG_DIR for the own login";
        EXPECT_EQ(call[3], "CLAUDE_CODE_OAUTH_TOKEN") << "only the login token is kept";
    }
}

TEST_F(ClaudeAccounts, AFailedUsageProbeAnswersWithItsErrorUnlessLoggedOut) {
    install_claude();
    // Logged out: the status alone answers, even though the usage probe fails.
    make_file(root / "work" / "status.json", R"({"loggedIn":false})");
    make_file(root / "work" / "usage-error", "not logged in");
    // Logged in but the usage probe fails: its error is the answer.
    make_file(root / "side" / "usage-error", "usage is not available for this plan");
    start();
    EXPECT_EQ(ok("claude_account_usage", {{"id", "work"}}),
              Json::parse(R"({"loggedIn":false,"email":null,"plan":null,"limits":false,
                "fiveHour":null,"weekly":null})"));
    // The same probe failure as for "work", but this status does not say logged out, so the error
    // reaches the page and the log.
    EXPECT_EQ(error_of("claude_account_usage", {{"id", "side"}}),
              "usage is not available for this plan");
    EXPECT_TRUE(
        logged("claude-accounts: usage of side failed: "
               "usage is not available for this plan"));
    EXPECT_EQ(error_of("claude_account_usage", {{"id", "gone"}}),
              "That Claude account is no longer on this computer. Pick another account.");
}

TEST_F(ClaudeAccounts, TheFoundProgramIsRememberedWhileItExists) {
    const fs::path other_bin = home.path() / "other-bin";
    fs::create_directories(other_bin);
    fs::create_symlink(fixture("claude_accounts/claude"), other_bin / "claude");
    DriverOptions options;
    // Puts the other folder on the search path while the home has no program yet, so the first
    // lookup can only settle on this one.
    options.env["PATH"] = other_bin.string() + ":/usr/bin:/bin";
    start(options);
    const Json own = {{"id", "default"}};
    ASSERT_TRUE(driver->call("claude_account_usage", own).contains("ok"));
    // A fresh lookup would now pick the one in the home folder; the remembered one still exists.
    install_claude();
    ASSERT_TRUE(driver->call("claude_account_usage", own).contains("ok"));
    fs::remove(other_bin / "claude");
    ASSERT_TRUE(driver->call("claude_account_usage", own).contains("ok"));
    // Called for what it leaves in program_paths; the returned calls are not needed here.
    claude_calls();
    const std::string first = (other_bin / "claude").string();
    const std::string second = (home.path() / ".local/bin/claude").string();
    // Three requests with two probes each make six calls. The first two requests use the
    // remembered program, giving four equal paths, and the third looks again after the removal and
    // finds the one in the home.
    EXPECT_EQ(program_paths,
              (std::vector<std::string>{first, first, first, first, second, second}));
}

TEST_F(ClaudeAccounts, UsageWithoutClaudeCodeIsAnError) {
    DriverOptions options;
    options.env["PATH"] = "/usr/bin:/bin";
    start(options);
    EXPECT_EQ(error_of("claude_account_usage", {{"id", "default"}}),
              "Claude Code is not installed on this computer.");
    // The user gets the plain message, and the log adds which account was asked about.
    EXPECT_TRUE(
        logged("claude-accounts: usage of default failed: "
               "Claude Code is not installed on this computer."));
}

}  // namespace
}  // namespace halvorns
