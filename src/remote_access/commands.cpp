// Remote access commands: the view, turning it on or off with its shared folders and options,
// and picking a folder to share.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "common/digest.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/utf8_path.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/log.h"
#include "remote_access/commands.h"
#include "remote_access/settings.h"
#include "shell/post_and_wait.h"

namespace halvorns {

namespace fs = std::filesystem;

namespace {

// The refusal in resolve_folders spells this number out, so the two must change together.
constexpr std::size_t kMostFolders = 20;
constexpr std::size_t kLabelChars = 80;
constexpr std::size_t kComputerNameChars = 80;
constexpr auto kPickerLimit = std::chrono::seconds(300);

#if defined(_WIN32)
constexpr const char* kPlatformName = "windows";
#elif defined(__APPLE__)
constexpr const char* kPlatformName = "macos";
#else
constexpr const char* kPlatformName = "linux";
#endif

// For the optional fields, no value means "not asked for", which differs from an empty or false
// one. Without `folders` the stored list stands, while an empty list makes turn_on refuse and
// makes turn_off drop every folder.
struct SetRemoteInput {
    bool on = false;
    std::optional<std::vector<std::string>> folders;
    std::optional<bool> keep_awake;
    std::optional<bool> open_at_login;
};

// A null flag counts as absent, so the choice falls to the caller's value_or; any other value must
// pass decode_flag.
Result<std::optional<bool>> decode_optional_flag(const Json& v) {
    if (v.is_null()) return std::optional<bool>();
    auto flag = HV_TRY(decode_flag(v));
    return std::optional<bool>(flag);
}

// Fields are decoded in the order they appear, so the first bad one is the one reported.
Result<SetRemoteInput> decode_set_remote_input(const Json& v) {
    if (!v.is_object()) return error(invalid_type(v, "struct SetRemoteInput"));
    SetRemoteInput input;
    // `on` starts as false, so the value alone can't tell a missing field from a request to turn
    // off; a missing one must be an error.
    bool has_on = false;
    for (const auto& [key, value] : v.items()) {
        if (key == "on") {
            auto on = HV_TRY(decode_flag(value));
            input.on = on;
            has_on = true;
        } else if (key == "folders") {
            if (value.is_null()) {
                input.folders.reset();
                continue;
            }
            if (!value.is_array()) return error(invalid_type(value, "a sequence"));
            std::vector<std::string> folders;
            for (const Json& entry : value) {
                auto text = HV_TRY(decode_text(entry));
                folders.push_back(std::move(text));
            }
            input.folders = std::move(folders);
        } else if (key == "keepAwake") {
            auto flag = HV_TRY(decode_optional_flag(value));
            input.keep_awake = flag;
        } else if (key == "openAtLogin") {
            auto flag = HV_TRY(decode_optional_flag(value));
            input.open_at_login = flag;
        }
    }
    if (!has_on) return error(missing_field("on"));
    return input;
}

// Trimming comes before the test for empty, so a name made only of spaces also ends as "My
// computer".
std::string computer_name() {
    std::string name(cut_chars(utf8_lossy(trim(platform::computer_name())), kComputerNameChars));
    return name.empty() ? "My computer" : name;
}

// Built from one copy of the settings. Both turn_on and turn_off end with it, so their caller sees
// the values as stored and not as requested.
Json view(RemoteAccessState& state) {
    RemoteSettings s = remote_settings(state);
    Json folders = Json::array();
    for (const auto& f : s.folders)
        folders.push_back(Json{{"id", f.id}, {"path", f.path}, {"label", f.label}});
    Json j = Json::object();
    j["deviceId"] = s.device_id;
    j["computerName"] = computer_name();
    j["platform"] = kPlatformName;
    j["on"] = s.on;
    j["keepAwake"] = s.keep_awake;
    j["openAtLogin"] = s.open_at_login;
    j["folders"] = std::move(folders);
    return j;
}

// The id depends on the path alone: "f-" and the first 8 bytes of its SHA-256 as 16 hex digits, 18
// characters in all. The same folder therefore gets the same id in every request, which the
// duplicate test and the widening test rely on. A root such as "/" has no file name, so its label
// is the path itself.
SharedFolder shared_folder(const fs::path& canonical) {
    std::string path = utf8_lossy(path_to_utf8(canonical));
    std::string name = utf8_lossy(path_to_utf8(canonical.filename()));
    std::string label = name.empty() ? path : name;
    return {"f-" + hex_lower(sha256_raw(path).substr(0, 8)), path,
            std::string(cut_chars(label, kLabelChars))};
}

// Resolves the requested folders; the first bad entry ends it.
Result<std::vector<SharedFolder>> resolve_folders(const std::vector<std::string>& entries) {
    // Counts the entries as sent, before any disk access and before duplicates are dropped: 21
    // spellings of one folder are refused.
    if (entries.size() > kMostFolders) return error("at most 20 folders");
    std::vector<SharedFolder> out;
    for (const auto& entry : entries) {
        // The checks below and the id use the canonical form, so two spellings of one folder
        // become one entry. The messages for a missing path or a non-folder quote the entry as the
        // caller wrote it.
        auto canonical = platform::canonical_path(path_from_utf8(entry));
        if (!canonical) return error(entry + " does not exist");
        std::error_code ec;
        // With `ec` a failed lookup gives false instead of an exception, so a path that can't be
        // examined is reported as not a folder.
        if (!fs::is_directory(platform::plain_path(*canonical), ec))
            return error(entry + " is not a folder");
        if (is_system_folder(*canonical))
            return error(utf8_lossy(path_to_utf8(*canonical)) +
                         " is part of the system and cannot be shared");
        SharedFolder folder = shared_folder(*canonical);
        // A folder already in the list is skipped without an error, and the first mention keeps
        // its place.
        bool taken = std::any_of(out.begin(), out.end(),
                                 [&](const SharedFolder& f) { return f.id == folder.id; });
        if (!taken) out.push_back(std::move(folder));
    }
    return out;
}

// Lists every folder that would be shared, not just the new ones, and by full path instead of the
// cut label. turn_on compares the answer with the "Turn on" button text, so the two strings must
// stay equal.
MessageBox turn_on_confirmation(const std::vector<SharedFolder>& folders) {
    std::string lines;
    for (const auto& f : folders) {
        if (!lines.empty()) lines += "\n";
        lines += "  \u2022  " + f.path;
    }
    MessageBox box;
    box.title = "Let your other devices send work to this computer?";
    box.body = "With this on, you can send work to " + computer_name() +
               " from your phone or your other computers, and the coding agent installed here "
               "does it.\n\nIt can work in:\n" +
               lines +
               "\n\nEvery run shows a notification here, and you can turn this off at any time.";
    box.icon = MessageBox::Icon::info;
    box.buttons = {"Turn on", "Cancel"};
    return box;
}

// A failure reaches only the log; the caller still reports success, and the stored flag keeps the
// requested value.
void apply_open_at_login(RemoteAccessContext& area, bool on) {
    auto done = platform::set_open_at_login(area.shell.settings.identifier,
                                            area.shell.settings.product_name, on);
    if (!done) platform::shell_log("remote access: open at login: " + done.error());
}

// Everything that can refuse comes first: resolving the folders, the empty test and the person's
// answer. Settings change only after that, so a refusal leaves them as they were.
Result<Json> turn_on(RemoteAccessContext& area, const SetRemoteInput& input) {
    RemoteAccessState& state = area.remote;
    RemoteSettings current = remote_settings(state);
    std::vector<SharedFolder> folders = current.folders;
    if (input.folders) {
        auto resolved = HV_TRY(resolve_folders(*input.folders));
        folders = std::move(resolved);
    }
    if (folders.empty()) return error("pick at least one folder it may work in");

    // Folders are compared by id. With A and B shared, a request for A alone isn't widened and,
    // while access is on, needs no question; a request for A and C is, because C is new.
    bool widened = std::any_of(folders.begin(), folders.end(), [&](const SharedFolder& f) {
        return std::none_of(current.folders.begin(), current.folders.end(),
                            [&](const SharedFolder& c) { return c.id == f.id; });
    });
    if (!current.on || widened) {
        // The settings lock isn't held while the box is open, so other users of the settings don't
        // wait for the person. No answer counts the same as Cancel.
        auto answer = area.shell.host.message_box(turn_on_confirmation(folders));
        if (!answer || *answer != "Turn on") return error("remote access was not turned on");
    }

    // Going from off to on without a keepAwake value gives true, even if false was stored. When
    // access is already on, the stored value stays. The login flag falls back to its stored value
    // in both cases.
    bool keep_awake = input.keep_awake.value_or(current.on ? current.keep_awake : true);
    bool open_at_login = input.open_at_login.value_or(current.open_at_login);
    {
        // The lock covers the change alone, so all fields and the generation move together;
        // saving, keep-awake and the view come after its release.
        std::lock_guard lock(state.settings_lock);
        state.settings.on = true;
        state.settings.folders = std::move(folders);
        state.settings.keep_awake = keep_awake;
        state.settings.open_at_login = open_at_login;
        ++state.generation;
    }
    // A failure is logged; the settings stand.
    static_cast<void>(save_remote_settings(state));
    if (keep_awake)
        start_keep_awake(state, area.shell.settings.product_name);
    else
        stop_keep_awake(state);
    apply_open_at_login(area, open_at_login);
    platform::shell_log("remote access: turned on");
    return view(state);
}

// Asks for no confirmation, since it can only narrow access: a folder list here removes shared
// folders and never adds one.
Result<Json> turn_off(RemoteAccessContext& area, const SetRemoteInput& input) {
    RemoteAccessState& state = area.remote;
    {
        std::lock_guard lock(state.settings_lock);
        state.settings.on = false;
        if (input.folders) {
            const auto& keep = *input.folders;
            // Compares the text with the stored canonical path and resolves nothing, so a
            // different spelling of a shared folder doesn't keep it. With /a and /b stored, a list
            // of /b and /c leaves only /b, and /c is ignored.
            std::erase_if(state.settings.folders, [&](const SharedFolder& f) {
                return std::find(keep.begin(), keep.end(), f.path) == keep.end();
            });
        }
        ++state.generation;
    }
    // A failure is logged; the settings stand.
    static_cast<void>(save_remote_settings(state));
    // Stops whatever the stored keep-awake flag says; the flag itself isn't changed.
    stop_keep_awake(state);
    platform::shell_log("remote access: turned off");
    return view(state);
}

// The folder picker, waited for at most five minutes. A picker still open after that is left to
// the person; its answer is dropped. It is shown from a task of the program's worker pool, which
// ends its tasks before the host goes, so the task never outlives the host it asks.
Json pick_folder_bounded(Host& host, WorkerPool& workers) {
    // The result is an optional within an optional: the outer one is empty when the time runs out,
    // the inner one when no folder was picked. Both become null for the caller.
    auto answer = post_and_wait_for<std::optional<std::string>>(
        [&workers](std::function<void()> task) { workers.post(std::move(task)); },
        [&host] { return host.pick_folder(""); }, kPickerLimit);
    if (!answer || !*answer) return nullptr;
    return utf8_lossy(**answer);
}

}  // namespace

std::vector<RemoteAccessCommand> remote_access_commands() {
    return {
        {"remote_access_state",
         [](Args&) -> Result<RemoteAccessBody> {
             return RemoteAccessBody(
                 [](RemoteAccessContext& c) -> Result<Json> { return view(c.remote); });
         }},
        {"set_remote_access",
         [](Args& a) -> Result<RemoteAccessBody> {
             // Input is decoded before the body exists, so a malformed request fails without
             // touching the settings. The body carries its own copy.
             auto input = HV_TRY(a.record<SetRemoteInput>("input", decode_set_remote_input));
             return RemoteAccessBody([input](RemoteAccessContext& c) -> Result<Json> {
                 return input.on ? turn_on(c, input) : turn_off(c, input);
             });
         }},
        {"pick_remote_folder",
         [](Args&) -> Result<RemoteAccessBody> {
             return RemoteAccessBody([](RemoteAccessContext& c) -> Result<Json> {
                 return pick_folder_bounded(c.shell.host, c.shell.workers);
             });
         }},
    };
}

}  // namespace halvorns
