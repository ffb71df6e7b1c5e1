// Starting runs end to end through the driver with fake harnesses: every start check in order,
// the confirmations and folder grants, the harness checks, and what a failed start leaves
// behind (nothing).
#include <gtest/gtest.h>

#include <sodium.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/base64.h"
#include "common/digest.h"
#include "common/text.h"
#include "local_agent/workspace/git_repos.h"
#include "platform/files.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

using testing::DriverClient;
using testing::DriverOptions;
using testing::GitWorld;
using testing::TempDir;
namespace fs = std::filesystem;

// StartWorld copies one and the same fake script under each of these names. Leaving cline out of
// ~/.local/bin is what lets a later test expect "cline binary not found".
constexpr const char* kEveryHarness[] = {"claude", "codex",    "grok",   "hermes", "opencode",
                                         "qwen",   "omp",      "pool",   "dsh",    "pi",
                                         "droid",  "openclaw", "copilot"};  // no cline

// The labels are matched as whole strings: they are queued as dialog answers and also compared
// with the buttons a dialog lists. The start question offers kRun, kAllow and kCancel, while the
// full access question offers only kFullAccess and kCancel.
constexpr const char* kRun = "Run";
constexpr const char* kAllow = "Allow in this folder until I quit";
constexpr const char* kCancel = "Cancel";
constexpr const char* kFullAccess = "Run with full access";

using Env = std::map<std::string, std::optional<std::string>>;

// A home with fake harnesses in ~/.local/bin, a folder for their records and a driver.
struct StartWorld {
    // Folders and fakes are laid out first, then before_start may change them, and the driver
    // comes last so that it finds the finished home when it starts. Here env is what the driver
    // gets, and arguments are handed to it unchanged.
    explicit StartWorld(Env env = {}, std::vector<std::string> arguments = {},
                        const std::function<void(StartWorld&)>& before_start = {}) {
        fs::create_directories(bin);
        fs::create_directories(record);
        fs::create_directories(home / "tmp");
        fs::create_directories(work);
        for (const char* id : kEveryHarness) {
            fs::copy_file(testing::fixture("harnesses/start/fake-harness"), bin / id);
        }
        // The hook runs after the fakes are copied, so it can swap one for another script, and
        // before the driver exists, so it can write files that are read at start-up. The driver
        // pointer is still null here and must not be used in the hook.
        if (before_start) before_start(*this);
        DriverOptions options;
        options.env = std::move(env);
        // Set after the caller's map has been moved in, so a FAKE_RECORD given by a test is
        // replaced and the records land where recorded() looks for them.
        options.env["FAKE_RECORD"] = record.string();
        options.arguments = std::move(arguments);
        driver = std::make_unique<DriverClient>(home, std::move(options));
    }

    // The order of these members matters. The paths below are initialised from tmp and from one
    // another, and destruction runs in reverse, so the driver is gone before the temporary folder
    // is.
    TempDir tmp;
    fs::path home = tmp.path() / "home";
    fs::path bin = home / ".local/bin";
    fs::path record = tmp.path() / "record";
    fs::path work = home / "work";
    std::unique_ptr<DriverClient> driver;
    // Both counters go up before use, so the first session ends in 1 and the first channel is 1.
    // That keeps -1 free as the mark of a line without a channel.
    int sessions = 0;
    int channels = 0;

    // A new folder under ~/work, picked and validated; its canonical path.
    fs::path validated_folder(const std::string& name) {
        const fs::path folder = work / name;
        fs::create_directories(folder);
        Json v = driver->pick_and_validate(folder);
        EXPECT_EQ(v["ok"]["ok"], true) << dump_json(v);
        // The path comes from the driver's answer and not from the folder variable, because tests
        // compare it letter by letter with dialog texts and with the working folder a fake
        // recorded.
        return v["ok"]["root"].get<std::string>();
    }

    // Has the driver itself prepare a folder with a single page in it. A read-only run starts only
    // in such a folder, so a plain directory made by the test would be refused.
    fs::path app_dir(const std::string& label) {
        Json v = driver->call(
            "prepare_app_dir",
            {{"label", label}, {"files", {{{"path", "index.html"}, {"content", "<p>hi</p>"}}}}});
        EXPECT_TRUE(v.contains("ok")) << dump_json(v);
        return v["ok"].get<std::string>();
    }

    std::string next_session() {
        // The fixed part is 24 characters and the zero-padded counter 12, which makes the 36 of a
        // uuid plus the closing null. The first call gives 00000000-0000-4000-8000-000000000001.
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++sessions);
        return id;
    }

    // The base that tests edit: an exec run in manual mode with an empty allow list, which passes
    // the checks in a validated folder. Each call uses up a new session id, so a test that wants
    // the same session twice must reuse the object or copy its sessionId.
    Json input(const std::string& harness, const fs::path& folder,
               const std::string& mode = "manual", bool exec = true) {
        return {{"sessionId", next_session()},
                {"harness", harness},
                {"repoPath", folder.string()},
                {"prompt", "Fix the build"},
                {"systemAppend", ""},
                {"permissionMode", mode},
                {"settingsJson", R"({"permissions":{"allow":[]}})"},
                {"exec", exec}};
    }

    // Queues the answer for a dialog that has yet to come. It has to be sent before start(), which
    // does not return until the command has answered. An empty optional sends null, which stands
    // for a box closed without a choice.
    void answer(std::optional<std::string> label) {
        driver->send({{"queue", "dialog"}, {"answer", label ? Json(*label) : Json(nullptr)}});
    }

    // Starts a run; the command's answer line and the dialogs it showed.
    struct Started {
        Json answer;
        std::vector<Json> dialogs;
        int channel = 0;
    };
    Started start(const Json& run_input) {
        // The number of lines seen so far marks where this start begins, so the dialogs gathered
        // below belong to this call and not to an earlier run of the same driver.
        const std::size_t before = driver->all_lines().size();
        Started s;
        // Each start gets a channel of its own, so wait_exit() cannot take the exit event of an
        // earlier run for this one.
        s.channel = ++channels;
        s.answer = driver->call("start_claude_run",
                                {{"input", run_input}, {"onEvent", {{"__channel", s.channel}}}});
        // Read again only after the call has answered. A dialog shown during the start comes
        // before that answer in the driver's output, so it is in this copy.
        const std::vector<Json> lines = driver->all_lines();
        for (std::size_t i = before; i < lines.size(); ++i) {
            if (lines[i].contains("dialog")) s.dialogs.push_back(lines[i]["dialog"]);
        }
        return s;
    }

    // Waits for the run's "exit" event.
    void wait_exit(const Started& s) {
        // A line without a channel yields -1, which no run has. The message is looked at only once
        // the channel matches, so lines of another shape, such as dialogs and toasts, are passed
        // over.
        auto line = driver->wait_for([&](const Json& l) {
            return l.value("channel", -1) == s.channel && l["message"].value("kind", "") == "exit";
        });
        EXPECT_TRUE(line.has_value()) << "no exit on channel " << s.channel;
    }

    std::string recorded(const std::string& id, const std::string& what) {
        return platform::read_file(record / (id + "." + what)).value_or("<none>");
    }
    std::vector<std::string> recorded_args(const std::string& id) {
        std::vector<std::string> args;
        std::istringstream in(recorded(id, "args"));
        for (std::string line; std::getline(in, line);) args.push_back(line);
        return args;
    }
    // Record names carry the harness but not the session, so two runs of one harness share the
    // same files. Clearing them in between keeps a test from passing on what the earlier run
    // wrote.
    void forget_records() {
        for (const auto& e : fs::directory_iterator(record)) fs::remove(e.path());
    }

    // Run files and other entries left in the run's temporary folder.
    std::vector<std::string> temp_entries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(home / "tmp")) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }
};

// Fails the test without stopping it when the command succeeded, and then returns an empty string,
// so the comparison at the caller fails as well and shows the expected message.
std::string error_of(const Json& answer) {
    EXPECT_TRUE(answer.contains("error")) << dump_json(answer);
    return answer.value("error", "");
}

// Each case takes a good Codex input and spoils it. Where a case holds two faults, the message
// tells which check comes first. No dialog answer is queued, since these refusals must come before
// a question is asked.
TEST(RunStartFlow, ChecksInOrderBeforeAnyDialog) {
    StartWorld w;
    const fs::path folder = w.validated_folder("repo");
    const fs::path app = w.app_dir("notes");
    const fs::path app_with_git = w.app_dir("with-git");
    // Added after the driver prepared the folder, so the folder counts as prepared but no longer
    // holds only what was put there. The last case of the table expects a read-only run to be
    // refused for it.
    fs::create_directory(app_with_git / ".git");

    using Edit = std::function<void(Json&)>;
    // Key and value are captured by copy because the returned edit is stored in the table and runs
    // long after the arguments of this call are gone.
    auto set = [](std::string key, Json value) -> Edit {
        return [key, value](Json& in) { in[key] = value; };
    };
    // Applies a and then b, so b wins if they set the same key. Nesting it gives three edits, as
    // in the cases that set harness, chrome and exec together.
    auto both = [](Edit a, Edit b) -> Edit { return [a, b](Json& in) { a(in), b(in); }; };
    // The object {"x":1} is 7 characters, so 8185 spaces bring it to exactly 8192. Trailing blanks
    // are still valid JSON, so this text passes the size check and fails on its shape, while one
    // more space fails on size.
    const std::string settings_8192 = R"({"x":1})" + std::string(8192 - 7, ' ');
    // Limits are tried from both sides. A prompt of 524289 characters is refused for its size,
    // while one of 524288 gets past that check and stops at the browser rule. In the same way a
    // system append of 262144 gets as far as the model check. The refused Ollama model is 7 + 58 =
    // 65 characters long.
    const std::pair<Edit, std::string> cases[] = {
        {set("repoPath", (w.work / "missing").string()), "bad path: No such file or directory"},
        {set("repoPath", w.work.string()),
         "directory has not been validated as this workspace's repo"},
        {set("sessionId", "00000000-0000-4000-8000-00000000000"), "session id must be a uuid"},
        {set("sessionId", "00000000-0000-4000-8000-00000000000g"), "session id must be a uuid"},
        {set("sessionId", std::string(36, 'x')), "session id must be a uuid"},
        // 36 dashes pass the session check and stop at the prompt.
        {both(set("sessionId", std::string(36, '-')), set("prompt", " \n\t\u3000 ")),
         "prompt is empty or too large"},
        {set("prompt", std::string(524289, 'p')), "prompt is empty or too large"},
        // A prompt of exactly the limit passes; the harness rule comes before the read-only one.
        {both(set("prompt", std::string(524288, 'p')),
              both(set("chrome", true), set("exec", false))),
         "only Claude Code can drive the browser"},
        {both(set("harness", "claude"), both(set("chrome", true), set("exec", false))),
         "a read-only run cannot drive the browser"},
        {set("systemAppend", std::string(262145, 's')), "system append too large"},
        {both(set("systemAppend", std::string(262144, 's')), set("model", "Opus")),
         "model id is not a usable model id"},
        {set("model", "ollama:" + std::string(58, 'm')), "model id is not a usable model id"},
        {set("settingsJson", settings_8192 + " "), "settings too large"},
        {set("settingsJson", settings_8192),
         R"(settings must be exactly {"permissions":{"allow":[strings]}})"},
        {set("settingsJson", R"({"permissions":{"allow":["Read"]},"env":{}})"),
         R"(settings must be exactly {"permissions":{"allow":[strings]}})"},
        {set("settingsJson", R"x({"permissions":{"allow":["Bash(git push origin -f)"]}})x"),
         "settings may not pre-allow Bash(git push origin -f) on this run"},
        {both(set("harness", "claude"), set("claudeAccount", "work")),
         "That Claude account is no longer on this computer. Pick another account."},
        {both(set("harness", "claude"),
              both(set("exec", false),
                   set("settingsJson", R"({"permissions":{"allow":["Read"]}})"))),
         "settings may not pre-allow Read on this run"},
        {both(set("harness", "claude"), both(set("exec", false), set("permissionMode", "auto"))),
         "a read-only run must ask before it does anything (permission mode manual)"},
        {both(set("exec", false), set("permissionMode", "bypassPermissions")),
         "a read-only run must ask before it does anything (permission mode manual)"},
        // A read-only Codex run may be "auto"; it still needs a folder this app prepared.
        {both(set("exec", false), set("permissionMode", "auto")),
         "a read-only run starts only in a folder this app prepared for it"},
        {both(set("repoPath", app_with_git.string()), set("exec", false)),
         "this folder holds an agent's configuration - prepare it again before a read-only run"},
    };
    // The input is built anew for each case, so edits do not add up and each session id is fresh.
    // A case therefore cannot fail because of what the one before it did.
    for (const auto& [edit, message] : cases) {
        Json in = w.input("codex", folder);
        edit(in);
        StartWorld::Started s = w.start(in);
        // Some inputs carry half a megabyte of prompt, so only the first 300 characters go into
        // the failure text.
        EXPECT_EQ(error_of(s.answer), message) << dump_json(in).substr(0, 300);
        EXPECT_TRUE(s.dialogs.empty()) << message;
    }
    // Settings that are not JSON carry the parser's message.
    Json in = w.input("codex", folder);
    // The text breaks off after the colon, so parsing itself fails. Only the start of the message
    // is compared, as the rest is the parser's own wording.
    in["settingsJson"] = "{\"permissions\":";
    EXPECT_TRUE(starts_with(error_of(w.start(in).answer), "settings not JSON: "));

    // Nothing ran and nothing was left behind.
    EXPECT_TRUE(fs::is_empty(w.record));
    // Looked at after the whole table, so one file left by a single refused start is enough to
    // fail here.
    EXPECT_TRUE(w.temp_entries().empty());
    (void)app;
}

// The steps go from the answer that permits least to the one that permits most. The folder grant
// must come after the refusals and the single run, because once it is given the same start shows
// no dialog to answer.
TEST(RunStartFlow, AStartIsConfirmedOnceOrForTheFolderUntilQuit) {
    StartWorld w;
    const fs::path folder = w.validated_folder("repo");
    const fs::path other = w.validated_folder("other");

    // "Cancel" refuses the start; nothing ran.
    w.answer(kCancel);
    StartWorld::Started s = w.start(w.input("codex", folder));
    EXPECT_EQ(error_of(s.answer), "the run was not allowed on this computer");
    ASSERT_EQ(s.dialogs.size(), 1u);
    EXPECT_EQ(s.dialogs[0]["title"], "Let Codex run on this computer?");
    EXPECT_EQ(s.dialogs[0]["icon"], "warning");
    EXPECT_EQ(s.dialogs[0]["buttons"], Json({kRun, kAllow, kCancel}));
    EXPECT_EQ(s.dialogs[0]["body"],
              "Codex is about to start on this computer, in:\n" + folder.string() +
                  "\n\nIt changes files there and runs commands without asking (Codex's "
                  "workspace-write sandbox).\n\nWhat it was asked:\n\u201cFix the build\u201d\n"
                  "No standing instructions.\n\n\u201cAllow in this folder until I quit\u201d lets "
                  "Codex start here again in the same mode without this question, until you quit "
                  "Halvorns.\n\nOnly continue if you started this in Halvorns just now.");
    EXPECT_TRUE(fs::is_empty(w.record));

    // A closed box refuses too.
    s = w.start(w.input("codex", folder));
    EXPECT_EQ(error_of(s.answer), "the run was not allowed on this computer");
    // No answer was queued for this start, and the dialog then reports null. Using at(0) throws if
    // no dialog was shown, where plain indexing would read past the end.
    EXPECT_EQ(s.dialogs.at(0)["answer"], nullptr);

    // "Run" lets this one run go, and remembers nothing.
    w.answer(kRun);
    Json run = w.input("codex", folder);
    s = w.start(run);
    EXPECT_EQ(s.answer["ok"], run["sessionId"]);
    // The exit event has to arrive before the records are read, since the start command answers
    // while the harness may still be running.
    w.wait_exit(s);
    EXPECT_EQ(w.recorded("codex", "stdin"), "Fix the build");
    EXPECT_EQ(w.recorded("codex", "cwd"), folder.string() + "\n");

    w.answer(kAllow);
    s = w.start(w.input("codex", folder));
    ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
    // One dialog again for the same input as the run before. This is the proof that "Run" left no
    // grant behind.
    EXPECT_EQ(s.dialogs.size(), 1u);
    w.wait_exit(s);

    // The grant spares the same harness, folder, kind and mode; anything else asks again.
    s = w.start(w.input("codex", folder));
    ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
    // No answer is queued for this start, so if the question did appear it would be closed and the
    // start refused.
    EXPECT_TRUE(s.dialogs.empty());
    w.wait_exit(s);

    // Each input departs from the grant in one point: the mode, the harness or the folder. The
    // second folder was validated at the top, so it is stopped by the missing grant and not by the
    // folder check.
    const Json differs[] = {w.input("codex", folder, "acceptEdits"), w.input("grok", folder),
                            w.input("codex", other)};
    for (const Json& in : differs) {
        s = w.start(in);
        EXPECT_EQ(error_of(s.answer), "the run was not allowed on this computer") << dump_json(in);
        // With nothing queued the dialog closes and refuses, so none of these starts leaves a
        // grant that could hide the next one's question.
        EXPECT_EQ(s.dialogs.size(), 1u);
    }
}

// The same harness, folder and mode are started twice, and the second start must ask like the
// first. The dialog has no button that grants the folder, so there is nothing that could be
// remembered.
TEST(RunStartFlow, FullAccessAsksEveryTime) {
    StartWorld w;
    const fs::path folder = w.validated_folder("repo");
    for (int i = 0; i < 2; ++i) {
        w.answer(kFullAccess);
        StartWorld::Started s = w.start(w.input("codex", folder, "bypassPermissions"));
        ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
        ASSERT_EQ(s.dialogs.size(), 1u);
        EXPECT_EQ(s.dialogs[0]["title"], "Run agent with full access?");
        EXPECT_EQ(s.dialogs[0]["buttons"], Json({kFullAccess, kCancel}));
        EXPECT_EQ(s.dialogs[0]["icon"], "warning");
        w.wait_exit(s);
    }
    for (std::optional<std::string> answer :
         {std::optional<std::string>(kCancel), std::optional<std::string>()}) {
        // The second round queues nothing at all, which is the closed box. Both ways of saying no
        // end in the same refusal.
        if (answer) w.answer(answer);
        StartWorld::Started s = w.start(w.input("claude", folder, "bypassPermissions"));
        EXPECT_EQ(error_of(s.answer), "full access declined");
        EXPECT_EQ(s.dialogs.size(), 1u);
    }
}

TEST(RunStartFlow, AReadOnlyClaudeRunInAnAppFolderDeniesWritesAndHooks) {
    StartWorld w;
    // An account whose folder lies in ~/.claude-accounts.
    const fs::path account = w.home / ".claude-accounts/work";
    fs::create_directories(account);
    // Written while the driver is already running, unlike remote-access.json in the remote tests,
    // which has to be in place before start-up. The start below must find the account all the
    // same.
    const fs::path store = w.home / ".local/share/com.halvorns.desktop/claude-accounts.json";
    fs::create_directories(store.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the accounts are on
    // disk before the run is started.
    std::ofstream(store) << dump_json(
        {{"accounts", {{{"id", "work"}, {"name", "Work"}, {"dir", account.string()}}}}});

    const fs::path app = w.app_dir("notes");
    Json in = w.input("claude", app, "manual", false);
    in["settingsJson"] = R"({"permissions":{"allow":["TodoWrite"]}})";
    in["claudeAccount"] = "work";
    StartWorld::Started s = w.start(in);
    ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
    // A read-only run in a prepared folder asks nothing. The exec run in the same folder further
    // down shows one dialog.
    EXPECT_TRUE(s.dialogs.empty());
    w.wait_exit(s);

    const std::vector<std::string> args = w.recorded_args("claude");
    auto at = std::find(args.begin(), args.end(), "--settings");
    ASSERT_NE(at, args.end());
    // Both assertions are needed before at + 1 is read: the option must be there, and it must not
    // be the last argument.
    ASSERT_NE(at + 1, args.end());
    // The allow list arrives as it was sent, with the deny list and the hook switch added to it.
    // The text is compared whole, so a change in the order of the keys fails here too.
    EXPECT_EQ(
        *(at + 1),
        R"({"permissions":{"allow":["TodoWrite"],"deny":["Bash","Edit","NotebookEdit","WebFetch","Write"]},"disableAllHooks":true})");
    // For Claude this record holds the account's folder, taken from the accounts file by the id in
    // the input. The exec run below names no account and records "<unset>".
    EXPECT_EQ(w.recorded("claude", "env"), account.string());
    EXPECT_EQ(w.recorded("claude", "cwd"), app.string() + "\n");

    // An exec run in an app folder keeps its settings but with hooks off, and asks first.
    w.forget_records();
    w.answer(kRun);
    in = w.input("claude", app, "acceptEdits");
    s = w.start(in);
    ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
    EXPECT_EQ(s.dialogs.size(), 1u);
    w.wait_exit(s);
    const std::vector<std::string> exec_args = w.recorded_args("claude");
    at = std::find(exec_args.begin(), exec_args.end(), "--settings");
    ASSERT_NE(at, exec_args.end());
    // No deny list this time, as an exec run may write. The hooks are still off, because that
    // follows from the folder being an app folder and not from the run being read-only.
    EXPECT_EQ(*(at + 1), R"({"permissions":{"allow":[]},"disableAllHooks":true})");
    EXPECT_EQ(w.recorded("claude", "env"), "<unset>");
}

// The grant is given in one worktree and tried in a second one of the same repository, then in the
// repository itself. Only the checkout is picked and validated; the worktrees may be used because
// prepare_run_branch returned them.
TEST(RunStartFlow, WorktreesOfOneRepositoryShareOneGrant) {
    StartWorld w;
    GitWorld git{w.tmp.path() / "origins", w.home};
    git.make_origin("acme/widget");
    const fs::path checkout = w.work / "widget";
    git.clone_as_hosted("acme/widget", checkout);
    Json v = w.driver->pick_and_validate(checkout, "acme/widget");
    ASSERT_EQ(v["ok"]["ok"], true) << dump_json(v);
    const std::string repo = v["ok"]["root"];

    std::vector<std::string> worktrees;
    // Two branches give two worktree paths, so the second start can only be spared the question by
    // something the worktrees share.
    for (std::string branch : {"hv/one", "hv/two"}) {
        Json b = w.driver->call("prepare_run_branch",
                                {{"path", repo}, {"branch", branch}, {"defaultBranch", "main"}});
        ASSERT_EQ(b["ok"]["ok"], true) << dump_json(b);
        worktrees.push_back(b["ok"]["worktreePath"]);
    }

    w.answer(kAllow);
    StartWorld::Started s = w.start(w.input("grok", worktrees[0]));
    ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
    ASSERT_EQ(s.dialogs.size(), 1u);
    const std::string body = s.dialogs[0]["body"];
    // The question names the repository and merely adds that the run has a worktree, although the
    // run itself works in the worktree path, as its recorded working folder shows.
    EXPECT_TRUE(starts_with(body, "Grok is about to start on this computer, in:\n" + repo +
                                      " (in a worktree of its own)\n\n"))
        << body;
    w.wait_exit(s);
    EXPECT_EQ(w.recorded("grok", "cwd"), worktrees[0] + "\n");

    s = w.start(w.input("grok", worktrees[1]));
    ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
    EXPECT_TRUE(s.dialogs.empty());
    w.wait_exit(s);
    EXPECT_EQ(w.recorded("grok", "cwd"), worktrees[1] + "\n");

    // The repository itself is another folder.
    s = w.start(w.input("grok", repo));
    // Nothing is queued, so the box closes and this start is refused. Only the fact that the
    // question was asked counts here.
    EXPECT_EQ(s.dialogs.size(), 1u);
}

// These refusals come later than those of the ordered checks: the person has already answered
// "Run" when the harness turns out to be unfit. Even so, neither records nor temporary files may
// remain.
TEST(RunStartFlow, AHarnessThatCannotDoTheRunIsRefusedAndStartsNothing) {
    // The variables reach the fakes through the driver's environment and change how they answer
    // when they are probed. The Grok and the Claude browser cases below depend on them, while the
    // cline case only needs its program to be absent.
    StartWorld w(Env{{"FAKE_NO_HELP_GROK", "1"}, {"FAKE_NO_CHROME", "1"}});
    const fs::path folder = w.validated_folder("repo");
    struct Case {
        Json input;
        std::string message;
    };
    // Built outside the table because it needs one more field than input() sets.
    Json chrome = w.input("claude", folder);
    chrome["chrome"] = true;
    const Case cases[] = {
        {w.input("cline", folder), "cline binary not found"},
        {w.input("grok", folder),
         "this grok install cannot be run headlessly - update it and retry"},
        {chrome, "this Claude Code cannot drive the browser - update it (claude update) and retry"},
    };
    for (const Case& c : cases) {
        w.answer(kRun);
        StartWorld::Started s = w.start(c.input);
        EXPECT_EQ(error_of(s.answer), c.message);
        // One dialog per case, although each start fails. This fixes the order: the confirmation
        // comes first, then the look at the harness.
        EXPECT_EQ(s.dialogs.size(), 1u) << c.message;
    }
    EXPECT_TRUE(fs::is_empty(w.record));
    EXPECT_TRUE(w.temp_entries().empty());
}

// Codex with the service's tools: its settings folder must be known, its version new enough,
// and old profiles of earlier runs are swept first. The run's settings (the local provider, the
// effort, the service's server) reach a Codex that reads profiles in the run's own profile, and
// an older one, or one whose settings folder is unknown, as "-c" overrides.
TEST(RunStartFlow, CodexGetsTheServiceToolsOnlyWhereItsSettingsFolderIsKnown) {
    // A Codex run that is to be handed the service's tools. The address and the token set here
    // turn up later as the url and the Authorization header in the recorded profile.
    auto mcp_input = [](StartWorld& w, const fs::path& folder) {
        Json in = w.input("codex", folder);
        in["halvornsMcp"] = true;
        in["apiUrl"] = "https://api.example.test/mcp";
        in["apiToken"] = "tok-123";
        return in;
    };
    // The part of the model id before the colon picks the provider and the part after it becomes
    // the model, so "ollama:llama3" leads to the provider ollama and --model=llama3.
    auto local_input = [](StartWorld& w, const fs::path& folder) {
        Json in = w.input("codex", folder);
        in["model"] = "ollama:llama3";
        in["effort"] = "high";
        return in;
    };
    // These are the last six arguments of a run without a profile. The quotes around high belong
    // to the value, since Codex reads what follows "-c" as TOML. The closing "-" stands last in
    // the profile form as well.
    const std::vector<std::string> overrides = {
        "-c", "model_provider=ollama",           "--model=llama3",
        "-c", "model_reasoning_effort=\"high\"", "-"};
    // Taking the smaller of n and the list's length returns the whole list when it is short. The
    // comparison then fails properly, and no iterator is moved to before the beginning.
    auto tail = [](const std::vector<std::string>& args, std::size_t n) {
        return std::vector<std::string>(args.end() - std::min(n, args.size()), args.end());
    };
    // A settings folder that cannot be told, or that is not there yet.
    for (const Env& env : {Env{{"CODEX_HOME", "relative/codex"}}, Env{}}) {
        StartWorld w(env);
        const fs::path folder = w.validated_folder("repo");
        // Only the relative CODEX_HOME is expected to refuse the service's tools. For an unset
        // variable with no ~/.codex, the test checks just the local model run that follows, which
        // both rounds must start.
        if (!env.empty()) {
            w.answer(kRun);
            EXPECT_EQ(error_of(w.start(mcp_input(w, folder)).answer),
                      "could not tell where Codex keeps its settings (CODEX_HOME) to hand this "
                      "run Halvorns' tools");
        }
        w.answer(kRun);
        StartWorld::Started s = w.start(local_input(w, folder));
        ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
        w.wait_exit(s);
        EXPECT_EQ(tail(w.recorded_args("codex"), overrides.size()), overrides);
    }
    // 0.133.9 lies just below the needed 0.134, and a text without a version must be treated the
    // same way. The hook creates ~/.codex, so the folder check passes and the version alone
    // decides.
    for (std::string version : {"codex-cli 0.133.9", "no version here"}) {
        StartWorld w(Env{{"FAKE_VERSION_CODEX", version}}, {},
                     [](StartWorld& world) { fs::create_directories(world.home / ".codex"); });
        const fs::path folder = w.validated_folder("repo");
        w.answer(kRun);
        EXPECT_EQ(error_of(w.start(mcp_input(w, folder)).answer),
                  "this Codex is too old to be handed Halvorns' tools safely - update it to 0.134 "
                  "or newer and retry")
            << version;
        // Without the service's tools the version is never asked.
        w.answer(kRun);
        StartWorld::Started s = w.start(w.input("codex", folder));
        ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
        w.wait_exit(s);
        EXPECT_TRUE(w.temp_entries().empty());
        // A run on a local model with an effort still starts, with its settings as overrides.
        w.answer(kRun);
        s = w.start(local_input(w, folder));
        ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
        w.wait_exit(s);
        EXPECT_EQ(tail(w.recorded_args("codex"), overrides.size()), overrides) << version;
        // The refused run and both started ones must leave this folder empty: an older Codex gets
        // its settings as arguments, and no profile is written for it.
        EXPECT_TRUE(fs::is_empty(w.home / ".codex")) << version;
    }
    {
        // The two ids name profiles of different age, nine and seven hours. The first must go and
        // the second must stay, so the age at which a start sweeps them lies in between.
        const std::string sid_old = "11111111-1111-4111-8111-111111111111";
        const std::string sid_young = "22222222-2222-4222-8222-222222222222";
        // The sweep of an earlier launch's files runs in the background at start-up and would
        // take the profiles below too: let it remove a leftover of its own and finish first.
        StartWorld w(Env{{"FAKE_VERSION_CODEX", "codex-cli 1.0.0"}}, {}, [](StartWorld& world) {
            fs::create_directories(world.home / ".codex");
            std::ofstream(world.home / ".codex" /
                          "halvorns-run-33333333-3333-4333-8333-333333333333.config.toml")
                << "# left\n";
        });
        // The count of 1 is the leftover written by the hook. Seeing this line in the log means
        // the background sweep is over, so the profiles written next can only be removed by the
        // start under test.
        ASSERT_TRUE(testing::shell_log_shows(
            w.home, "local-agent: removed 1 run file(s) left by an earlier launch\n"));
        const fs::path codex_home = w.home / ".codex";
        // The file clock is used because last_write_time() takes a time of that clock, which need
        // not share its zero point with the system clock.
        const auto now = fs::file_time_type::clock::now();
        for (auto [sid, age] : {std::pair{sid_old, std::chrono::hours(9)},
                                std::pair{sid_young, std::chrono::hours(7)}}) {
            const fs::path p = codex_home / ("halvorns-run-" + sid + ".config.toml");
            std::ofstream(p) << "# old\n";
            // The stream in the statement above has already closed, so no later write can set the
            // time back to the present.
            fs::last_write_time(p, now - age);
        }
        const fs::path folder = w.validated_folder("repo");
        w.answer(kRun);
        StartWorld::Started s = w.start(mcp_input(w, folder));
        ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
        w.wait_exit(s);
        EXPECT_FALSE(fs::exists(codex_home / ("halvorns-run-" + sid_old + ".config.toml")));
        EXPECT_TRUE(fs::exists(codex_home / ("halvorns-run-" + sid_young + ".config.toml")));
        // A start answers with its session id, and the profile is named after it, so each run has
        // a file of its own.
        const std::string profile = "halvorns-run-" + s.answer["ok"].get<std::string>();
        EXPECT_EQ(tail(w.recorded_args("codex"), 3),
                  (std::vector<std::string>{"--profile", profile, "-"}));
        // The content comes from the fake's record, taken while it ran. The file itself cannot be
        // read at this point, as the check after this one expects it to be gone.
        EXPECT_EQ(w.recorded("codex", "profile"),
                  "# Written by Halvorns for one Codex run and removed when it ends.\n"
                  "[mcp_servers.halvorns]\n"
                  "url = \"https://api.example.test/mcp\"\n"
                  "http_headers = { Authorization = \"Bearer tok-123\" }\n"
                  "default_tools_approval_mode = \"approve\"\n");
        // Checked after the exit event: by then the profile, with the token in it, must have been
        // removed from Codex's own settings folder.
        EXPECT_FALSE(fs::exists(codex_home / (profile + ".config.toml")));

        // Without the endpoint, the local provider and the effort go in a profile of their own.
        w.forget_records();
        w.answer(kRun);
        s = w.start(local_input(w, folder));
        ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
        w.wait_exit(s);
        const std::string local = "halvorns-run-" + s.answer["ok"].get<std::string>();
        // The model stays an argument in both forms. Only the provider and the effort move, from
        // "-c" overrides into the profile.
        EXPECT_EQ(tail(w.recorded_args("codex"), 4),
                  (std::vector<std::string>{"--model=llama3", "--profile", local, "-"}));
        EXPECT_EQ(w.recorded("codex", "profile"),
                  "# Written by Halvorns for one Codex run and removed when it ends.\n"
                  "model_provider = \"ollama\"\n"
                  "model_reasoning_effort = \"high\"\n");
        EXPECT_FALSE(fs::exists(codex_home / (local + ".config.toml")));
    }
}

// Pi 0.73 stops at "--session-id" and "--exclude-tools" as unknown options. A run reads from
// Pi's help which options it takes, so an exec run and a read-only run of that release both
// start and end normally. The system append reaches Pi as the text it is, even when it reads as
// an option or names a file in the run folder (Pi reads a value that names a file as the file).
TEST(RunStartFlow, APiWithoutSessionIdsGetsTheAppendFromAFileThatGoesWithTheRun) {
    // The general fake is removed first because copy_file() without an overwrite option fails when
    // the target exists.
    StartWorld w({}, {}, [](StartWorld& world) {
        fs::remove(world.bin / "pi");
        fs::copy_file(testing::fixture("harnesses/pi-0.73/pi"), world.bin / "pi");
    });
    const fs::path folder = w.validated_folder("repo");
    const fs::path app = w.app_dir("notes");
    // Gives the code of the exit event, or the text "no exit" if none came. Waiting for the exit
    // alone would not do here: a Pi that stops at an unknown option exits too, only not with 0.
    auto exit_code = [&](const StartWorld::Started& s) {
        auto line = w.driver->wait_for([&](const Json& l) {
            return l.value("channel", -1) == s.channel && l["message"].value("kind", "") == "exit";
        });
        return line ? (*line)["message"]["code"] : Json("no exit");
    };

    // One append looks like an option and the other like a file name. Handed over bare, the first
    // could be read as an option and the second replaced by the content of the file of that name.
    for (const std::string append : {"--tools=bash", "README.md"}) {
        // Puts a real README.md with other words into the run folder. If Pi read that file in
        // place of the append, the recorded text would show it.
        std::ofstream(folder / "README.md") << "the readme, not the append";
        w.forget_records();
        w.answer(kRun);
        Json in = w.input("pi", folder);
        in["systemAppend"] = append;
        StartWorld::Started s = w.start(in);
        ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
        EXPECT_EQ(exit_code(s), 0);
        const std::vector<std::string> args = w.recorded_args("pi");
        // Asserted first because the lines below index up to args[3]. The exact count also shows
        // that no session id or tool option was passed to this release.
        ASSERT_EQ(args.size(), 4u);
        EXPECT_EQ(args[0], "--mode");
        EXPECT_EQ(args[2], "--append-system-prompt");
        EXPECT_EQ(w.recorded("pi", "append"), append);
        EXPECT_EQ(w.recorded("pi", "stdin"), "Fix the build");
        // The file that held the append went with the run.
        EXPECT_FALSE(fs::exists(args[3])) << args[3];
    }

    w.forget_records();
    w.answer(kRun);
    StartWorld::Started s = w.start(w.input("pi", app, "manual", false));
    ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
    EXPECT_EQ(exit_code(s), 0);
    // With an empty system append the option and its file are left out entirely. The read-only
    // limit is given as a list of tools Pi may use, since this release does not know the option to
    // exclude some.
    EXPECT_EQ(w.recorded_args("pi"),
              (std::vector<std::string>{"--mode", "json", "--tools", "read,grep,find,ls"}));

    // A Pi whose help names no way to leave out the writing tools gets no read-only run.
    w.forget_records();
    // The program is swapped while the driver runs. The refusal below therefore also shows that
    // what the former Pi could do is not carried over to the new one.
    fs::remove(w.bin / "pi");
    fs::copy_file(testing::fixture("harnesses/start/fake-harness"), w.bin / "pi");
    w.answer(kRun);
    s = w.start(w.input("pi", app, "manual", false));
    EXPECT_EQ(error_of(s.answer), "this pi install cannot run read-only - update it and retry");
    EXPECT_TRUE(fs::is_empty(w.record));
    EXPECT_TRUE(w.temp_entries().empty());
}

TEST(RunStartFlow, BusySessionIsRefusedBeforeAnyDialog) {
    // FAKE_HOLD keeps the fake running until its input is ended, so the first run is sure to be
    // alive when the second start arrives.
    StartWorld w(Env{{"FAKE_HOLD", "1"}});
    const fs::path folder = w.validated_folder("repo");
    w.answer(kRun);
    Json in = w.input("claude", folder);
    StartWorld::Started live = w.start(in);
    ASSERT_TRUE(live.answer.contains("ok")) << dump_json(live.answer);

    // Same session, even with another harness or folder: refused, no dialog, live run untouched.
    Json again = w.input("codex", w.validated_folder("other"));
    // Replaces the fresh id that input() handed out. The harness and the folder stay different, so
    // the session id is the only thing the two runs share.
    again["sessionId"] = in["sessionId"];
    StartWorld::Started s = w.start(again);
    EXPECT_EQ(error_of(s.answer), "a run for this session is already active");
    EXPECT_TRUE(s.dialogs.empty());

    // Ending the input lets the held run finish. Its exit event arriving afterwards shows that the
    // refused start did not take over or stop the live run.
    EXPECT_EQ(w.driver->call("end_claude_input", {{"sessionId", in["sessionId"]}})["ok"], nullptr);
    w.wait_exit(live);
}

TEST(RunStartFlow, FailedLaunchLeavesNothingBehind) {
    StartWorld w;
    // Claude Code is found but cannot be started; its MCP file was already staged by then.
    fs::permissions(w.bin / "claude",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    const fs::path folder = w.validated_folder("repo");
    Json in = w.input("claude", folder);
    // Asking for the service's tools makes the start write a file before it launches Claude Code,
    // which gives the failed launch something to clean up.
    in["halvornsMcp"] = true;
    in["apiUrl"] = "https://api.example.test/mcp";
    in["apiToken"] = "tok-123";
    w.answer(kRun);
    StartWorld::Started s = w.start(in);
    // Only the beginning is compared, as what follows the colon is the cause of the failure and
    // not wording this test fixes.
    EXPECT_TRUE(starts_with(error_of(s.answer), "failed to spawn claude: ")) << dump_json(s.answer);
    EXPECT_TRUE(w.temp_entries().empty());

    // The session is free again: the same id starts once Claude Code can run.
    fs::permissions(w.bin / "claude", fs::perms::owner_exec, fs::perm_options::add);
    w.answer(kRun);
    // The very same input is sent again, session id included. If the failed start had kept its
    // session, this one would be refused as already active.
    s = w.start(in);
    ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
    w.wait_exit(s);
    EXPECT_TRUE(w.temp_entries().empty());
}

// Runs sent from another device: remote access is on (restored from its file at start-up) and
// shares one folder; orders are signed with a key of the test's own.
struct RemoteWorld {
    RemoteWorld() {
        // libsodium has to be initialised before it makes keys. It returns 1 when that was done
        // earlier, so only a negative value is a failure. ADD_FAILURE is used because the fatal
        // assertions cannot return from a constructor.
        if (sodium_init() < 0) ADD_FAILURE() << "libsodium";
        crypto_sign_keypair(public_key, secret_key);
    }

    // The public half goes to the driver as --order-key and the secret half signs in order_for(),
    // so the driver can check these orders without a real account.
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    // Stands both in the state file and in each order, and the two must agree for an order to be
    // meant for this computer.
    const std::string device = "9b2f4c1e-7d3a-4e5b-8c6d-0a1b2c3d4e5f";
    // The folder and its id stay empty until world() has run, because the hook inside it fills
    // them in. Call world() before order_for() or the order names no folder.
    fs::path shared;
    std::string folder_id;
    int nonces = 0;

    std::unique_ptr<StartWorld> world() {
        const std::string key = base64url_encode(
            std::string_view(reinterpret_cast<const char*>(public_key), sizeof public_key));
        return std::make_unique<StartWorld>(
            Env{}, std::vector<std::string>{"--order-key", key}, [this](StartWorld& w) {
                // The inner folder exists for the test that tries to use an order below the shared
                // folder.
                fs::create_directories(w.work / "shared/inner");
                // Resolved before it is hashed and stored, because the id depends on the exact
                // text of the path. canonical() needs an existing folder, so the directories are
                // created first.
                shared = fs::canonical(w.work / "shared");
                folder_id = "f-" + sha256_hex(shared.string()).substr(0, 16);
                const fs::path file =
                    w.home / ".local/share/com.halvorns.desktop/remote-access.json";
                fs::create_directories(file.parent_path());
                // Must be written in this hook, as remote access is restored when the driver
                // starts. The list of used orders begins empty.
                std::ofstream(file) << dump_json_pretty(
                    {{"deviceId", device},
                     {"on", true},
                     {"keepAwake", false},
                     {"openAtLogin", false},
                     {"folders",
                      {{{"id", folder_id}, {"path", shared.string()}, {"label", "shared"}}}},
                     {"used", Json::array()}});
            });
    }

    // A signed "chat" run order for `input`.
    std::string order_for(const Json& input, const std::string& from = "Laptop") {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // The order holds hashes of the prompt and the system append, so it has to be made after
        // the input's last edit. Times are in milliseconds: an order made now ends 300000 later,
        // which is five minutes. The counter gives each order of this world its own nonce.
        const Json payload = {{"v", 1},
                              {"k", "run"},
                              {"sid", input["sessionId"]},
                              {"dev", device},
                              {"kind", "chat"},
                              {"fid", folder_id},
                              {"h", input.value("harness", "claude")},
                              {"ps", sha256_hex(input["prompt"].get<std::string>())},
                              {"ss", sha256_hex(input["systemAppend"].get<std::string>())},
                              {"from", from},
                              {"t", "Fix the build on the desktop"},
                              {"br", input.value("chrome", false)},
                              {"iat", now},
                              {"exp", now + 300000},
                              {"n", "nonce-" + std::to_string(++nonces)}};
        const std::string body = base64url_encode(dump_json(payload));
        unsigned char sig[crypto_sign_BYTES];
        // The signature covers the base64url text and not the JSON beneath it, so the receiver can
        // check the exact bytes it got. The length may be null because a detached signature has a
        // fixed size.
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()),
                             body.size(), secret_key);
        return body + "." +
               base64url_encode(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
    }
};

// Collects from the driver's whole output, not from the last start, so the number grows during a
// test: one after the first remote run, two after the second.
std::vector<Json> toasts(StartWorld& w) {
    std::vector<Json> out;
    for (const Json& line : w.driver->all_lines()) {
        if (line.contains("toast")) out.push_back(line["toast"]);
    }
    return out;
}

TEST(RunStartRemote, OrderedRunsStartWithoutAskingInASharedFolder) {
    RemoteWorld r;
    std::unique_ptr<StartWorld> w = r.world();

    // The shared folder was never validated here; the order lets the run work in it.
    Json in = w->input("codex", r.shared);
    // The order is made from the finished input and then added to it. The order does not cover its
    // own field, so adding it changes nothing that was signed.
    in["remoteOrder"] = r.order_for(in);
    StartWorld::Started s = w->start(in);
    ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
    EXPECT_TRUE(s.dialogs.empty());
    w->wait_exit(s);
    EXPECT_EQ(w->recorded("codex", "cwd"), r.shared.string() + "\n");
    std::vector<Json> shown = toasts(*w);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["title"], "Started from Laptop");
    EXPECT_EQ(shown[0]["body"], "Fix the build on the desktop");
    EXPECT_EQ(shown[0]["link"], nullptr);

    in = w->input("codex", r.shared);
    // With an empty sender name the toast must fall back to "another device" rather than end in a
    // blank.
    in["remoteOrder"] = r.order_for(in, "");
    s = w->start(in);
    ASSERT_TRUE(s.answer.contains("ok")) << dump_json(s.answer);
    w->wait_exit(s);
    shown = toasts(*w);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1]["title"], "Started from another device");
}

// An order replaces the question to the person, not the checks. The cases fail at different
// stages, and each must be refused without a dialog, a toast or a started harness.
TEST(RunStartRemote, OrderedRunsMeetEveryStartCheck) {
    RemoteWorld r;
    std::unique_ptr<StartWorld> w = r.world();
    const fs::path validated = w->validated_folder("repo");

    struct Case {
        Json input;
        std::string message;
    };
    std::vector<Case> cases;
    // Takes the input by value and signs it last, so the order matches what is sent. A case that
    // needs a mismatch edits the result afterwards.
    auto ordered = [&](Json in) {
        in["remoteOrder"] = r.order_for(in);
        return in;
    };
    // Below the shared folder is not the shared folder.
    cases.push_back({ordered(w->input("codex", r.shared / "inner")),
                     "directory has not been validated as this workspace's repo"});
    cases.push_back({ordered(w->input("codex", r.shared, "bypassPermissions")),
                     "a run sent from another device cannot run with full access"});
    // A read-only run passes its own rules in a prepared folder, then meets the same refusal.
    cases.push_back({ordered(w->input("codex", w->app_dir("notes"), "manual", false)),
                     "a run sent from another device cannot run with full access"});
    // The policy's settings checks come first.
    Json bad_settings = w->input("codex", r.shared);
    bad_settings["settingsJson"] = R"({"permissions":{"allow":["Bash"]}})";
    cases.push_back({ordered(bad_settings), "settings may not pre-allow Bash on this run"});
    // The order check: its refusal text ends the start.
    Json other_prompt = ordered(w->input("codex", r.shared));
    // Changed after signing: the order is still properly signed, but its prompt hash no longer
    // fits the prompt that came with it.
    other_prompt["prompt"] = "Something else";
    cases.push_back({other_prompt, "the prompt is not the one that was sent"});
    // A validated folder that is not the one the order names.
    cases.push_back(
        {ordered(w->input("codex", validated)), "the run is not in the folder the order names"});

    // The inputs were built once, each with its own session and nonce, so no case can be refused
    // because an earlier one used the same order.
    for (const Case& c : cases) {
        StartWorld::Started s = w->start(c.input);
        EXPECT_EQ(error_of(s.answer), c.message);
        EXPECT_TRUE(s.dialogs.empty()) << c.message;
    }
    // Checked after all cases: the toast that announces a remote run must not appear for a start
    // that is refused.
    EXPECT_TRUE(toasts(*w).empty());
    EXPECT_TRUE(fs::is_empty(w->record));
}

TEST(RunStartRemote, AnOrderWhoseUseCannotBeSavedRunsNothing) {
    RemoteWorld r;
    std::unique_ptr<StartWorld> w = r.world();
    // A folder in the state file's place: the used order cannot reach the disk.
    const fs::path file = w->home / ".local/share/com.halvorns.desktop/remote-access.json";
    // Done after start-up, so the driver has already read the file and remote access stays on.
    // Only the attempt to save fails, because a directory now has the file's name.
    fs::remove(file);
    fs::create_directory(file);
    Json in = w->input("codex", r.shared);
    in["remoteOrder"] = r.order_for(in);
    StartWorld::Started s = w->start(in);
    // The order itself is good, and the missing record of its use is enough to refuse the run.
    // That record has to be written before the harness starts, or a run could go ahead with its
    // order still unmarked on disk.
    EXPECT_EQ(error_of(s.answer), "the order could not be recorded as used on this computer");
    EXPECT_TRUE(s.dialogs.empty());
    EXPECT_TRUE(toasts(*w).empty());
    EXPECT_TRUE(fs::is_empty(w->record));
}

}  // namespace
}  // namespace halvorns
