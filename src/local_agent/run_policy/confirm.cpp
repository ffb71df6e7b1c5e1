/*
 * Builds the questions a person answers before a local run starts and turns the answer into a
 * Status. confirm_local_run drives it: a full-access run gets its own box each time, a read-only
 * Claude run in another mode passes without one, and other runs see start_box unless a grant filed
 * under grant_key matches. start_box joins the folder, a sentence on what the harness may do, the
 * prompt's preview and the fingerprint of the standing instructions. Answers come back as button
 * text, so the button constants are both the labels shown and the values compared.
 */
#include "local_agent/run_policy/confirm.h"

#include <vector>

#include "common/digest.h"
#include "common/text.h"
#include "platform/files.h"

namespace halvorns {
namespace {

constexpr std::string_view kFullAccessButton = "Run with full access";
constexpr std::string_view kRunButton = "Run";
constexpr std::string_view kAllowButton = "Allow in this folder until I quit";
constexpr std::string_view kCancelButton = "Cancel";

// These count code points. A shortened preview has at most 180 + 3 + 90 = 273 of them, the 3 being
// the ellipsis and its two spaces, so it stays below the limit that triggers the cut.
constexpr std::size_t kPreviewLimit = 280;
constexpr std::size_t kPreviewHead = 180;
constexpr std::size_t kPreviewTail = 90;

// Code points of UTF-8 text; an invalid sequence reads as U+FFFD.
std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is enough room for all of them.
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) out.push_back(next_code_point(text, at));
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

// Zero-width characters, direction marks and embeddings, invisible operators and the
// byte-order mark: characters that could hide or reorder what the box shows.
bool is_invisible_format(char32_t c) {
    // The range from U+2060 also takes in the direction isolates U+2066 to U+2069, which can
    // reorder text just as the embeddings do.
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

std::string size_text(std::size_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    // Tenths of a KB, rounded half to even, in integers: the same text in every locale.
    std::size_t tenths = bytes * 10 / 1024;
    const std::size_t rest = bytes * 10 % 1024;
    // `rest` is what is left over in 1024ths of a tenth, so 512 is an exact half. 1280 bytes give
    // 12 rest 512 and stay "1.2 KB", as 12 is even; 1792 bytes give 17 rest 512 and become "1.8
    // KB".
    if (rest > 512 || (rest == 512 && tenths % 2 == 1)) ++tenths;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " KB";
}

// This sentence and the next double as the fallback in description_sentence for a harness without
// a row in the table, so their wording has to hold for more than the rows that name them.
constexpr std::string_view kSentenceE =
    "It asks before it changes a file or runs a command. Halvorns' approvals answer, and may "
    "answer them for you.";
constexpr std::string_view kSentenceR =
    "It asks before it changes a file or runs a command, and Halvorns refuses those in a chat - "
    "but it can read files in that folder and beyond it without asking.";
constexpr std::string_view kSelfApproving =
    "It approves all of its own tool use: file changes and commands run without asking.";

struct HarnessSentences {
    std::string_view harness_id;
    std::string_view exec;
    std::string_view read_only;
};

// Claude has no row because its sentence depends on the permission mode, which
// description_sentence handles before it searches here.
constexpr HarnessSentences kSentences[] = {
    {"codex",
     "It changes files there and runs commands without asking (Codex's workspace-write sandbox).",
     "It runs in Codex's read-only sandbox: it cannot change files, but the commands it runs can "
     "read any file you can on this computer."},
    {"grok", kSelfApproving,
     "It can run commands and change files in that folder - and beyond it - without asking: Grok "
     "approves all of its own tool use."},
    {"hermes",
     "It changes files and runs commands without asking. Only commands Hermes rates dangerous "
     "come back to Halvorns for approval.",
     "It can run commands and change files in that folder - and beyond it - without asking. Only "
     "commands Hermes rates dangerous come back to Halvorns, which refuses them in a chat."},
    {"opencode",
     "It changes files and runs commands there without asking. Paths outside that folder come "
     "back to Halvorns for approval.",
     kSentenceR},
    {"qwen", kSentenceE,
     "It runs in Qwen Code's plan mode: it cannot change files or run commands, but it can read "
     "any file you can on this computer."},
    {"omp", kSentenceE, kSentenceR},
    {"pool", kSentenceE, kSentenceR},
    {"dsh",
     "It changes files and runs commands in that folder without asking (DeepSeek Harness's "
     "workspace-write sandbox). Anything wider comes back to Halvorns for approval.",
     "It runs in DeepSeek Harness's read-only sandbox: it cannot change files, but it can read "
     "any file you can on this computer."},
    {"pi", kSelfApproving,
     "Pi's shell, edit and write tools are turned off, but it can read any file you can on this "
     "computer."},
    {"droid",
     "It changes files and runs reversible commands there without asking (Droid's medium "
     "autonomy). Anything riskier ends the run.",
     "It runs at Droid's read-only autonomy: it cannot change files or run commands, but it can "
     "read any file you can on this computer."},
    {"openclaw", kSelfApproving,
     "It can run commands and change files in that folder - and beyond it - without asking: "
     "OpenClaw approves all of its own tool use."},
    {"copilot", kSentenceE, kSentenceR},
    {"cline", kSentenceE, kSentenceR},
};

}  // namespace

// Works on code points rather than bytes, so neither the filter nor the cut can split a character.
// Control characters turn into spaces and fold together with their neighbours, while invisible
// ones vanish without leaving a gap.
std::string prompt_preview(std::string_view prompt) {
    std::u32string words;
    bool pending_space = false;
    for (char32_t c : decode_utf8(prompt)) {
        if (is_control_character(c)) c = U' ';
        if (is_invisible_format(c)) continue;
        if (is_unicode_space(c)) {
            // A space is noted here and written only when another visible character follows. That
            // drops leading and trailing space and folds runs of it: " a\n\n b " becomes "a b".
            pending_space = !words.empty();
            continue;
        }
        if (pending_space) words.push_back(U' ');
        pending_space = false;
        words.push_back(c);
    }
    if (words.size() <= kPreviewLimit) return encode_utf8(words);
    const std::u32string_view all = words;
    const std::string head = encode_utf8(all.substr(0, kPreviewHead));
    const std::string tail = encode_utf8(all.substr(all.size() - kPreviewTail));
    // The cut can fall next to a space, so both inner edges are trimmed to leave a single space on
    // each side of the ellipsis.
    std::string out(trim_unicode_end(head));
    out += " \u2026 ";
    out += trim_unicode_start(tail);
    return out;
}

std::string standing_instructions_line(std::string_view system_append) {
    if (system_append.empty()) return "No standing instructions.";
    // The size is in bytes, not characters. The fingerprint is the first 8 hex digits of the
    // SHA-256, short enough to compare by eye between two boxes.
    return "With " + size_text(system_append.size()) +
           " of standing instructions from Halvorns (fingerprint " +
           sha256_hex(system_append).substr(0, 8) + ").";
}

std::string description_sentence(std::string_view harness_id, PermissionMode mode, bool exec) {
    // For Claude the mode alone picks the sentence and `exec` is ignored; for the other harnesses
    // it is the other way round.
    if (harness_id == "claude") {
        switch (mode) {
            case PermissionMode::manual:
                return "It asks before it changes a file or runs a command.";
            case PermissionMode::accept_edits:
                return "It changes files there without asking. Its commands go through Halvorns' "
                       "approvals, which may answer them for you.";
            case PermissionMode::auto_mode:
                return "It decides for itself which file changes and commands need approval.";
            case PermissionMode::bypass_permissions:
                // Full-access runs get their own confirmation and never this sentence.
                return "It changes files and runs commands without asking.";
        }
    }
    for (const HarnessSentences& s : kSentences) {
        if (s.harness_id == harness_id) return std::string(exec ? s.exec : s.read_only);
    }
    return std::string(exec ? kSentenceE : kSentenceR);
}

FolderGrant grant_key(const ConfirmFacts& facts) {
    FolderGrant key;
    // Filed like the folder registries, so every form of one folder meets the same grant.
    key.folder =
        platform::canonical_path_key(facts.worktree_of ? facts.folder.parent_path() : facts.folder);
    // Grants are told apart by display name, not by `harness_id`, so changing how a name is
    // spelled also changes which grants match.
    key.harness = facts.display_name;
    key.exec = facts.exec;
    key.chrome = facts.chrome;
    key.mode = facts.mode;
    return key;
}

MessageBox full_access_box() {
    MessageBox box;
    box.title = "Run agent with full access?";
    box.body =
        "This run will execute the agent with full access on this machine: file changes and "
        "shell commands will NOT ask for approval. Only continue if you trust this task "
        "completely.";
    box.icon = MessageBox::Icon::warning;
    box.buttons = {std::string(kFullAccessButton), std::string(kCancelButton)};
    return box;
}

MessageBox start_box(const ConfirmFacts& facts) {
    // For a worktree the box names the repository the person knows, while the grant is kept for
    // the folder that holds the worktree.
    const std::string folder_text =
        facts.worktree_of ? facts.worktree_of->string() + " (in a worktree of its own)"
                          : facts.folder.string();
    std::string body = facts.display_name + " is about to start on this computer, in:\n";
    body += folder_text;
    body += "\n\n";
    body += description_sentence(facts.harness_id, facts.mode, facts.exec);
    if (facts.chrome) {
        body +=
            "\n\nIt can also use your own Chrome through Claude in Chrome, signed in as you, "
            "without asking.";
    }
    body += "\n\nWhat it was asked:\n\u201c" + prompt_preview(facts.prompt) + "\u201d\n";
    body += standing_instructions_line(facts.system_append);
    body += "\n\n\u201cAllow in this folder until I quit\u201d lets " + facts.display_name +
            " start here again in ";
    body += facts.chrome ? "the same mode, with your Chrome" : "the same mode";
    body +=
        " without this question, until you quit Halvorns.\n\nOnly continue if you started this "
        "in Halvorns just now.";

    MessageBox box;
    box.title = "Let " + facts.display_name + " run on this computer?";
    // A path's narrow string need not be UTF-8 on every platform, so the finished body is made
    // valid once, after all parts are joined.
    box.body = utf8_lossy(body);
    box.icon = MessageBox::Icon::warning;
    box.buttons = {std::string(kRunButton), std::string(kAllowButton), std::string(kCancelButton)};
    return box;
}

Status confirm_local_run(Host& host, FolderGrants& grants, const ConfirmFacts& facts) {
    if (facts.mode == PermissionMode::bypass_permissions) {
        // Every full-access run asks again: no grant is looked up or kept.
        const std::optional<std::string> answer = host.message_box(full_access_box());
        // A box closed without an answer gives nullopt, which equals no button text and so counts
        // as declined.
        if (answer != kFullAccessButton) return error("full access declined");
        return ok_status();
    }
    const bool needs_confirmation = facts.exec || facts.harness_id != "claude";
    if (!needs_confirmation) return ok_status();

    // One key serves both the lookup and the later add, so a kept answer is found again by a run
    // with the same facts. Two runs starting together may both find no grant and both ask; the
    // second add then changes nothing.
    FolderGrant key = grant_key(facts);
    if (grants.contains(key)) return ok_status();
    const std::optional<std::string> answer = host.message_box(start_box(facts));
    if (answer == kRunButton) return ok_status();
    if (answer == kAllowButton) {
        grants.add(std::move(key));
        return ok_status();
    }
    // Cancel, no answer and any unexpected text all end here.
    return error("the run was not allowed on this computer");
}

}  // namespace halvorns
