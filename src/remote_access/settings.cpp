#include "remote_access/settings.h"

#include <algorithm>
#include <cctype>

#include "common/digest.h"
#include "common/utf8_path.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/log.h"

namespace halvorns {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateFileName = "remote-access.json";
constexpr std::string_view kZeroDeviceId = "00000000-0000-4000-8000-000000000000";

Json folder_json(const SharedFolder& f) {
    return Json{{"id", f.id}, {"path", f.path}, {"label", f.label}};
}

// Gives nullopt for a missing member and for one of another type alike; the parser rejects the
// file in both cases.
std::optional<std::string> string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

bool is_proper_device_id(std::string_view id) {
    if (id.size() != 36 || id == kZeroDeviceId) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    }
    return true;
}

std::string new_device_id() {
    std::string b = random_bytes(16);
    // Puts version 4 in the high half of byte 6: 0xe7 becomes 0x07, then 0x47, so the third group
    // starts with "4".
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
    // Sets the top two bits of byte 8 to binary 10: 0xff becomes 0x3f, then 0xbf. The fourth group
    // thus starts with 8, 9, a or b.
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
    // Sixteen bytes give 32 digits, cut below at 8, 12, 16 and 20.
    std::string hex = hex_lower(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string remote_settings_file_text(const RemoteSettings& s) {
    Json folders = Json::array();
    for (const auto& f : s.folders) folders.push_back(folder_json(f));
    Json used = Json::array();
    // Each entry is a pair such as ["abc", 1600000], the shape parse_remote_settings insists on.
    for (const auto& u : s.used) used.push_back(Json::array({u.nonce, u.expires_ms}));
    Json j = Json::object();
    j["deviceId"] = s.device_id;
    j["on"] = s.on;
    j["keepAwake"] = s.keep_awake;
    j["openAtLogin"] = s.open_at_login;
    j["folders"] = std::move(folders);
    j["used"] = std::move(used);
    return dump_json_pretty(j);
}

std::optional<RemoteSettings> parse_remote_settings(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& j = *parsed;
    // Starts from the defaults, which stay for keys the file lacks. A key that is present with the
    // wrong type rejects the whole file, so half-read settings are never returned.
    RemoteSettings s;
    // Answers false only for a wrong type; a missing key counts as success and leaves the default.
    auto flag = [&](const char* key, bool& out) {
        auto it = j.find(key);
        if (it == j.end()) return true;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    if (auto it = j.find("deviceId"); it != j.end()) {
        if (!it->is_string()) return std::nullopt;
        s.device_id = it->get<std::string>();
    }
    if (!flag("on", s.on) || !flag("keepAwake", s.keep_awake) ||
        !flag("openAtLogin", s.open_at_login))
        return std::nullopt;
    if (auto it = j.find("folders"); it != j.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const Json& f : *it) {
            if (!f.is_object()) return std::nullopt;
            auto id = string_member(f, "id"), path = string_member(f, "path"),
                 label = string_member(f, "label");
            if (!id || !path || !label) return std::nullopt;
            s.folders.push_back({std::move(*id), std::move(*path), std::move(*label)});
        }
    }
    if (auto it = j.find("used"); it != j.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const Json& u : *it) {
            // The size is tested before the elements are indexed. Requiring an unsigned number
            // rejects negative and fractional expiry times, which the 64-bit field could not hold
            // faithfully.
            if (!u.is_array() || u.size() != 2 || !u[0].is_string() || !u[1].is_number_unsigned())
                return std::nullopt;
            s.used.push_back({u[0].get<std::string>(), u[1].get<std::uint64_t>()});
        }
    }
    return s;
}

std::vector<SharedFolder> shared_folders(RemoteAccessState& state) {
    std::lock_guard lock(state.settings_lock);
    return state.settings.folders;
}

RemoteSettings remote_settings(RemoteAccessState& state) {
    std::lock_guard lock(state.settings_lock);
    return state.settings;
}

Status save_remote_settings(RemoteAccessState& state) {
    {
        std::lock_guard lock(state.file_lock);
        // An early way out that spares the copy and the formatting when there is nowhere to write.
        if (!state.state_file) return ok_status();
    }
    RemoteSettings snapshot;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state.settings_lock);
        snapshot = state.settings;
        // Read under the same lock as the copy, so the number describes exactly this snapshot. If
        // snapshot 8 reaches the disk before snapshot 7, the save holding 7 later sees 7 < 8 and
        // leaves the file alone.
        generation = state.generation;
    }
    std::string text = remote_settings_file_text(snapshot);
    std::lock_guard lock(state.file_lock);
    // Tested again because file_lock was free since the first look; it is now held until the write
    // is done.
    if (!state.state_file) return ok_status();
    // A save that started later has already written newer settings, this change included.
    if (generation < state.saved_generation) return ok_status();
    if (auto written = platform::write_file_atomic(*state.state_file, text, ".tmp"); !written) {
        platform::shell_log("remote access: could not save its state: " + written.error());
        return written;
    }
    // Moves forward only after a successful write, so a failed save does not cause a later one to
    // be skipped.
    state.saved_generation = generation;
    return ok_status();
}

void start_keep_awake(RemoteAccessState& state, const std::string& product_name) {
    std::lock_guard lock(state.keep_awake_lock);
    // The test and the creation share one lock, so two callers cannot both create a request.
    if (state.keep_awake) return;
    state.keep_awake = std::make_unique<platform::KeepAwake>(
        product_name, "Remote access is on: other devices may send work to this computer",
        [](const std::string& reason) {
            platform::shell_log("remote access: could not keep this computer awake: " + reason);
        });
    platform::shell_log("remote access: keeping this computer awake");
}

void stop_keep_awake(RemoteAccessState& state) {
    std::unique_ptr<platform::KeepAwake> held;
    {
        std::lock_guard lock(state.keep_awake_lock);
        // Leaves the shared pointer empty, so a later start_keep_awake creates a new request.
        held = std::move(state.keep_awake);
    }
    // Released here, outside the lock: releasing may wait for the request to finish.
}

void restore_remote_access(RemoteAccessContext& area) {
    RemoteAccessState& state = area.remote;
    auto folder = platform::app_data_folder(area.shell.settings.identifier);
    RemoteSettings settings;
    if (folder) {
        if (auto text = platform::read_file(*folder / kStateFileName)) {
            if (auto parsed = parse_remote_settings(*text)) settings = std::move(*parsed);
        }
    }
    if (!is_proper_device_id(settings.device_id)) settings.device_id = new_device_id();
    bool keep_awake = settings.on && settings.keep_awake;
    bool on = settings.on;
    {
        std::lock_guard lock(state.settings_lock);
        state.settings = std::move(settings);
        ++state.generation;
    }
    if (folder) {
        std::error_code ec;
        fs::create_directories(*folder, ec);
        {
            std::lock_guard lock(state.file_lock);
            state.state_file = *folder / kStateFileName;
        }
        // A failure is logged; the settings stand.
        static_cast<void>(save_remote_settings(state));
    }
    if (keep_awake) start_keep_awake(state, area.shell.settings.product_name);
    platform::shell_log(on ? "remote access: on" : "remote access: off");
}

bool remote_access_on(RemoteAccessState& state) {
    std::lock_guard lock(state.settings_lock);
    return state.settings.on;
}

bool is_shared_folder(RemoteAccessState& state, const fs::path& folder) {
    std::vector<SharedFolder> folders;
    {
        // The switch and the folders are read under one lock and so belong to the same moment; the
        // path comparisons then run on the copy.
        std::lock_guard lock(state.settings_lock);
        if (!state.settings.on) return false;
        folders = state.settings.folders;
    }
    for (const auto& f : folders)
        if (platform::same_canonical_path(path_from_utf8(f.path), folder)) return true;
    return false;
}

}  // namespace halvorns
