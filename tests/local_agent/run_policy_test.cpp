// The run policy's pure parts: settings shape, pre-allowed rules, the settings rewrite and the
// texts of the start confirmation.
#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/text.h"
#include "local_agent/run_policy/confirm.h"
#include "local_agent/run_policy/settings_rules.h"
#include "platform/files.h"

namespace halvorns {
namespace {

// Checks the parts of the run policy that turn input into a verdict or a text without starting a
// run. The settings tests go from the shape check to the pre-allow check to the rewrite, and the
// text tests cover the prompt preview, the standing instructions line and the description before
// the start box that joins them. This helper turns JSON text into a value for the settings tests;
// text that does not parse marks the test as failed and yields a null value, so the test carries
// on without reading an empty optional.
Json parse(std::string_view text) {
    std::optional<Json> v = parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(Json());
}

TEST(RunPolicySettings, SettingsMustBeExactlyAnAllowList) {
    // An extra key fails at either level, and so does a missing "allow" or an element that is not
    // a string. An empty list passes. The shape check does not judge the rules themselves: "x" is
    // accepted here.
    const std::pair<std::string_view, bool> cases[] = {
        {R"({"permissions":{"allow":[]}})", true},
        {R"({"permissions":{"allow":["Read","x"]}})", true},
        {R"({"permissions":{"allow":[]},"hooks":{}})", false},
        {R"({"permissions":{"allow":[],"deny":[]}})", false},
        {R"({"permissions":{"allow":["Read",1]}})", false},
        {R"({"permissions":{"allow":"Read"}})", false},
        {R"({"permissions":{"allow":[null]}})", false},
        {R"({"permissions":[]})", false},
        {R"({"permissions":{}})", false},
        {R"({})", false},
        {R"([])", false},
        {R"("x")", false},
    };
    for (const auto& [text, ok] : cases) {
        Status s = check_settings_shape(parse(text));
        EXPECT_EQ(s.ok(), ok) << text;
        if (!ok && !s.ok()) {
            EXPECT_EQ(s.error(), R"(settings must be exactly {"permissions":{"allow":[strings]}})");
        }
    }
}

TEST(RunPolicySettings, OnlyHarmlessToolsMayBePreAllowed) {
    // One character over the longest accepted branch name; the two strings pin the limit at 200.
    const std::string long_branch(201, 'b');
    const std::string max_branch(200, 'b');
    // The two verdicts belong to the two values of check_pre_allow's second argument: exec_ok for
    // true, read_only_ok for false.
    struct Case {
        std::string rule;
        bool exec_ok;
        bool read_only_ok;
    };
    // Rules are matched exactly, so "read" in lower case and a rule with a trailing space both
    // fail. A push must go to origin with one branch name, with "-u" as the one accepted option. A
    // branch that starts with a hyphen, contains ".." or carries a ":*" wildcard is refused.
    const Case cases[] = {
        {"TodoWrite", true, true},
        {"WebSearch", true, true},
        {"Read", true, false},
        {"Bash(git branch --show-current)", true, false},
        {"read", false, false},
        {"Bash(git status:*) ", false, false},
        {"Bash(rm -rf:*)", false, false},
        {"Bash(git push origin feature/x-1)", true, false},
        {"Bash(git push -u origin main)", true, false},
        {"Bash(git push origin a_b.c/D-9)", true, false},
        {"Bash(git push origin " + max_branch + ")", true, false},
        {"Bash(git push origin " + long_branch + ")", false, false},
        {"Bash(git push origin -f)", false, false},
        {"Bash(git push origin a..b)", false, false},
        {"Bash(git push upstream main)", false, false},
        {"Bash(git push origin )", false, false},
        {"Bash(git push origin main extra)", false, false},
        {"Bash(git push origin main:*)", false, false},
        {"Bash(git push --force origin main)", false, false},
        {"Bash(git push -u origin)", false, false},
        {"Bash(git push )", false, false},
    };
    for (const Case& c : cases) {
        // The inner braces around the rule make a list of one, so each verdict depends on that
        // rule alone.
        Json settings = {{"permissions", {{"allow", {c.rule}}}}};
        EXPECT_EQ(check_pre_allow(settings, true).ok(), c.exec_ok) << c.rule;
        EXPECT_EQ(check_pre_allow(settings, false).ok(), c.read_only_ok) << c.rule;
    }
}

TEST(RunPolicySettings, PreAllowMessageNamesTheFirstBadRuleCutTo80Characters) {
    Json settings = parse(R"({"permissions":{"allow":["TodoWrite","Read","Write"]}})");
    EXPECT_EQ(check_pre_allow(settings, false).error(),
              "settings may not pre-allow Read on this run");
    EXPECT_EQ(check_pre_allow(settings, true).error(),
              "settings may not pre-allow Write on this run");

    // 79 ASCII letters then multi-byte characters: the cut keeps whole characters.
    const std::string rule = std::string(79, 'a') + "\u00e9\u00e9\u00e9";
    // The rule has 82 characters in 85 bytes. Cutting at 80 characters keeps the 79 letters and
    // the first accented one, while a cut at 80 bytes would split that letter in half.
    Json long_rule = {{"permissions", {{"allow", {rule}}}}};
    EXPECT_EQ(check_pre_allow(long_rule, true).error(),
              "settings may not pre-allow " + std::string(79, 'a') + "\u00e9 on this run");
    EXPECT_TRUE(check_pre_allow(parse(R"({"permissions":{"allow":[]}})"), false).ok());
}

TEST(RunPolicySettings, Rewrite) {
    const Json settings = parse(R"({"permissions":{"allow":["TodoWrite"]}})");
    // The second argument adds "disableAllHooks" and a false third argument adds the "deny" list;
    // with neither in play the settings come back unchanged. The results are compared as text, so
    // the order of the keys matters too.
    EXPECT_EQ(rewrite_settings(settings, false, true),
              R"({"permissions":{"allow":["TodoWrite"]}})");
    EXPECT_EQ(rewrite_settings(settings, true, true),
              R"({"permissions":{"allow":["TodoWrite"]},"disableAllHooks":true})");
    EXPECT_EQ(
        rewrite_settings(settings, true, false),
        R"({"permissions":{"allow":["TodoWrite"],"deny":["Bash","Edit","NotebookEdit","WebFetch","Write"]},"disableAllHooks":true})");
    // The spaces in the input are gone from the result, which shows the text is written anew from
    // the parsed value. The deny list appears without the hooks key, so the two additions do not
    // depend on each other.
    EXPECT_EQ(
        rewrite_settings(parse(" { \"permissions\" : { \"allow\" : [ ] } } "), false, false),
        R"({"permissions":{"allow":[],"deny":["Bash","Edit","NotebookEdit","WebFetch","Write"]}})");
}

TEST(RunPolicyTexts, ThePromptPreviewIsOneCleanLineCutInTheMiddle) {
    // Each run of white space becomes one space, line breaks included, and both ends are trimmed.
    EXPECT_EQ(prompt_preview("  fix\tthe\n\n  bug \r\n"), "fix the bug");
    // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
    // the "b" would be read as part of it. Control characters and wide spaces each turn into one
    // plain space.
    EXPECT_EQ(prompt_preview("a\x01z\x7f"
                             "b\u0085c\u00a0d\u3000e"),
              "a z b c d e");
    // Invisible formatting characters go without leaving a gap.
    EXPECT_EQ(prompt_preview("ab\u200bcd\u202e\u2066ef\ufeff"), "abcdef");
    EXPECT_EQ(prompt_preview(""), "");
    EXPECT_EQ(prompt_preview(" \n\t "), "");

    // The longest text shown whole: 280 characters come back untouched.
    const std::string exact(280, 'x');
    EXPECT_EQ(prompt_preview(exact), exact);

    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += static_cast<char>('a' + i % 26);
    const std::string preview = prompt_preview(long_text);
    // Of 300 characters the first 180 and the last 90 stay, and the 30 from position 180 to 209
    // give way to an ellipsis with a space on each side. The result is 180 + 3 + 90 = 273
    // characters.
    EXPECT_EQ(preview, long_text.substr(0, 180) + " \u2026 " + long_text.substr(210));
    EXPECT_EQ(char_count(preview), 180u + 3 + 90);

    // Cuts count characters, not bytes, and drop the space left at either cut.
    std::string words;
    for (int i = 0; i < 100; ++i) words += "\u00e9\u00e9 ";  // 300 characters with the spaces
    // Trimming leaves 299 characters. The first 180 are 60 pairs, each with its space, and the
    // last of those spaces is dropped. The last 90 begin with a space, also dropped, followed by
    // 30 pairs.
    const std::string cut = prompt_preview(words);
    std::string head, tail;
    // The space goes in front of each pair but the first, so neither part has one at its ends.
    for (int i = 0; i < 60; ++i) head += (i ? " " : "") + std::string("\u00e9\u00e9");
    for (int i = 0; i < 30; ++i) tail += (i ? " " : "") + std::string("\u00e9\u00e9");
    EXPECT_EQ(cut, head + " \u2026 " + tail);
}

// The instructions themselves are not shown, so the size and the first eight hex digits of their
// digest are what lets a reader tell two texts apart.
TEST(RunPolicyTexts, StandingInstructionsAreToldBySizeAndDigest) {
    EXPECT_EQ(standing_instructions_line(""), "No standing instructions.");
    // Sizes below 1024 stay in bytes, and 1 gets no singular form. Above that there is one
    // decimal: 1280 / 1024 is exactly 1.25 and must give 1.2, not 1.3, while 1075 / 1024 is about
    // 1.05 but just under it and gives 1.0.
    const std::pair<std::size_t, std::string> sizes[] = {
        {1, "1 bytes"},   {1023, "1023 bytes"}, {1024, "1.0 KB"},    {1536, "1.5 KB"},
        {1280, "1.2 KB"}, {1075, "1.0 KB"},     {262144, "256.0 KB"}};
    for (const auto& [n, text] : sizes) {
        const std::string append(n, 'i');
        EXPECT_EQ(standing_instructions_line(append),
                  "With " + text + " of standing instructions from Halvorns (fingerprint " +
                      sha256_hex(append).substr(0, 8) + ").");
    }
    // sha256("abc") begins ba7816bf.
    EXPECT_EQ(standing_instructions_line("abc"),
              "With 3 bytes of standing instructions from Halvorns (fingerprint ba7816bf).");
}

TEST(RunPolicyTexts, TheDescriptionDependsOnTheHarnessModeAndRunKind) {
    EXPECT_EQ(description_sentence("claude", PermissionMode::manual, true),
              "It asks before it changes a file or runs a command.");
    EXPECT_EQ(description_sentence("claude", PermissionMode::auto_mode, true),
              "It decides for itself which file changes and commands need approval.");
    // Other harnesses depend on the run kind only.
    EXPECT_EQ(description_sentence("codex", PermissionMode::manual, true),
              description_sentence("codex", PermissionMode::auto_mode, true));
    // The last argument, true for an exec run, is what changes the sentence for Codex; the
    // comparison above shows that the mode does not.
    EXPECT_NE(description_sentence("codex", PermissionMode::manual, true),
              description_sentence("codex", PermissionMode::manual, false));
    // These four ids share one pair of sentences. The checks below tie opencode and qwen to cline,
    // so their texts are pinned down by this loop too.
    for (std::string_view id : {"omp", "pool", "copilot", "cline"}) {
        EXPECT_EQ(description_sentence(id, PermissionMode::manual, true),
                  "It asks before it changes a file or runs a command. Halvorns' approvals "
                  "answer, and may answer them for you.");
        EXPECT_EQ(description_sentence(id, PermissionMode::manual, false),
                  "It asks before it changes a file or runs a command, and Halvorns refuses those "
                  "in a chat - but it can read files in that folder and beyond it without "
                  "asking.");
    }
    EXPECT_EQ(description_sentence("opencode", PermissionMode::manual, false),
              description_sentence("cline", PermissionMode::manual, false));
    EXPECT_EQ(description_sentence("qwen", PermissionMode::manual, true),
              description_sentence("cline", PermissionMode::manual, true));
}

// One ConfirmFacts is changed step by step through the test, so each later check depends on the
// fields set before it.
TEST(RunPolicyTexts, TheStartBoxAsksAndOneGrantCoversAFolderOrItsWorktrees) {
    ConfirmFacts facts;
    facts.harness_id = "codex";
    facts.display_name = "Codex";
    facts.exec = true;
    facts.chrome = false;
    facts.mode = PermissionMode::manual;
    // The run's real folder is the worktree, but the box shows the repository from worktree_of
    // with a note. The worktree path itself does not appear in the text.
    facts.folder = "/data/worktrees/0123/feature-x";
    facts.worktree_of = std::filesystem::path("/home/u/repo");
    facts.prompt = "Fix\nthe build";
    facts.system_append = "";

    const MessageBox box = start_box(facts);
    EXPECT_EQ(box.title, "Let Codex run on this computer?");
    EXPECT_EQ(box.icon, MessageBox::Icon::warning);
    // The middle button's label is quoted again in the body, so the two must change together.
    EXPECT_EQ(box.buttons,
              (std::vector<std::string>{"Run", "Allow in this folder until I quit", "Cancel"}));
    EXPECT_EQ(box.body,
              "Codex is about to start on this computer, in:\n"
              "/home/u/repo (in a worktree of its own)\n\n"
              "It changes files there and runs commands without asking (Codex's workspace-write "
              "sandbox).\n\n"
              "What it was asked:\n\u201cFix the build\u201d\n"
              "No standing instructions.\n\n"
              "\u201cAllow in this folder until I quit\u201d lets Codex start here again in the "
              "same mode without this question, until you quit Halvorns.\n\n"
              "Only continue if you started this in Halvorns just now.");

    // One grant covers the worktrees kept side by side; a plain folder is its own key, filed in
    // the form the folder registries use on this system.
    FolderGrant key = grant_key(facts);
    // For a worktree the grant is filed under the parent folder: ".../0123/feature-x" gives
    // ".../0123". That is why feature-y beside it gets an equal key below.
    EXPECT_EQ(key.folder, platform::canonical_path_key("/data/worktrees/0123"));
    facts.folder = "/data/worktrees/0123/feature-y";
    EXPECT_EQ(grant_key(facts), key);
    // Without worktree_of the same folder is taken as a plain one, so the key is the folder itself
    // and no longer its parent. The second box below also depends on this and shows the path
    // without the worktree note.
    facts.worktree_of.reset();
    EXPECT_EQ(grant_key(facts).folder,
              platform::canonical_path_key("/data/worktrees/0123/feature-y"));

    facts.harness_id = "claude";
    facts.display_name = "Claude Code";
    // Chrome changes the text in two places: a paragraph of its own, and the words "with your
    // Chrome" in the sentence about the grant.
    facts.chrome = true;
    facts.mode = PermissionMode::accept_edits;
    // 1536 bytes give "1.5 KB" in the body, and the fingerprint expected there is computed from
    // this same string.
    facts.system_append = std::string(1536, 's');
    const MessageBox chrome_box = start_box(facts);
    EXPECT_EQ(chrome_box.body,
              "Claude Code is about to start on this computer, in:\n"
              "/data/worktrees/0123/feature-y\n\n"
              "It changes files there without asking. Its commands go through Halvorns' "
              "approvals, which may answer them for you.\n\n"
              "It can also use your own Chrome through Claude in Chrome, signed in as you, "
              "without asking.\n\n"
              "What it was asked:\n\u201cFix the build\u201d\n"
              "With 1.5 KB of standing instructions from Halvorns (fingerprint " +
                  sha256_hex(facts.system_append).substr(0, 8) +
                  ").\n\n"
                  "\u201cAllow in this folder until I quit\u201d lets Claude Code start here "
                  "again in the same mode, with your Chrome without this question, until you "
                  "quit Halvorns.\n\n"
                  "Only continue if you started this in Halvorns just now.");
}

// The box takes no facts about the run, so its text is the same for every harness and folder. It
// has no button that grants a folder, so full access is asked for without the offer the start box
// makes.
TEST(RunPolicyTexts, TheFullAccessBoxWarnsAndOffersRunOrCancel) {
    const MessageBox box = full_access_box();
    EXPECT_EQ(box.title, "Run agent with full access?");
    EXPECT_EQ(box.body,
              "This run will execute the agent with full access on this machine: file changes "
              "and shell commands will NOT ask for approval. Only continue if you trust this task "
              "completely.");
    EXPECT_EQ(box.icon, MessageBox::Icon::warning);
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"Run with full access", "Cancel"}));
}

}  // namespace
}  // namespace halvorns
