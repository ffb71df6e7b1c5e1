/*
 * Starts the driver as a child process in a made-up home and talks to it in lines of JSON. A
 * reader thread turns the child's output into values and puts each in queue_, from which next,
 * wait_for and drain take, and in all_, which keeps the whole history. mutex_ guards both together
 * with closed_, which tells waiters that no more lines will come. Requests carry an id from
 * next_id_, by which call and host_event pick out their answer.
 */
#include "support/driver_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "common/digest.h"
#include "platform/dirs.h"
#include "platform/env.h"
#include "platform/files.h"

namespace halvorns::testing {

TempDir::TempDir() {
    const fs::path base = fs::temp_directory_path();
    path_ = base / ("halvorns-test-" + hex_lower(random_bytes(8)));
    fs::create_directories(path_);
    // canonical fails on a path that does not exist, so the folder is created first. After this
    // path() holds no symbolic links.
    path_ = fs::canonical(path_);
}

TempDir::~TempDir() {
    // The error code overloads keep the clean-up from throwing out of a destructor; what cannot be
    // removed is left behind.
    std::error_code ec;
    // Make everything writable again first (tests may leave read-only folders behind).
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder only at the next increment, so the added rights come in
        // time for reading that folder.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

namespace {

// The driver built with the tests; on Windows it is found beside the test program.
std::string driver_program() {
#ifdef HALVORNS_DRIVER_PATH
    return HALVORNS_DRIVER_PATH;
#else
    return (platform::current_executable()->parent_path() /
            platform::executable_file_name("halvorns-driver"))
        .string();
#endif
}

}  // namespace

std::string shell_log(const fs::path& home) {
    return platform::read_file(home / ".local/state/Halvorns/Logs/shell.log").value_or("");
}

std::vector<std::string> shell_log_lines(const fs::path& home) {
    const std::string text = shell_log(home);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only lines ended by a newline count: "a\nb" gives just "a", since the driver may still be
    // writing the rest.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

bool shell_log_shows(const fs::path& home, const std::string& text,
                     std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The log is read before the clock is checked, so even a limit of zero looks once.
        if (shell_log(home).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

fs::path fixture(const std::string& relative) {
    return fs::path(HALVORNS_SOURCE_DIR) / "tests" / "fixtures" / relative;
}

DriverClient::DriverClient(const fs::path& home, DriverOptions options)
    : home_(home), app_url_(options.app_url) {
    std::map<std::string, std::optional<std::string>> env;
    fs::create_directories(home / "tmp");
#ifdef _WIN32
    // The user's folders on Windows, placed where the Linux variables put them, so that one
    // test finds the log and the app's files under the same paths on both systems.
    for (const char* keep : {"PATH", "SystemRoot", "SystemDrive", "windir", "COMPUTERNAME"}) {
        if (auto v = platform::env_get(keep)) env[keep] = *v;
    }
    env["USERPROFILE"] = home.string();
    env["LOCALAPPDATA"] = (home / ".local/state").string();
    env["APPDATA"] = (home / ".local/share").string();
    env["TEMP"] = (home / "tmp").string();
    env["TMP"] = (home / "tmp").string();
#else
    for (const char* keep : {"PATH", "LANG", "LC_ALL", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (auto v = platform::env_get(keep)) env[keep] = *v;
    }
    env["HOME"] = home.string();
    env["XDG_STATE_HOME"] = (home / ".local/state").string();
    env["XDG_DATA_HOME"] = (home / ".local/share").string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["TMPDIR"] = (home / "tmp").string();
#endif
    // Applied last, so a test's own value wins over those above. A nullopt replaces the value here
    // and is then left out of `list`.
    for (auto& [k, v] : options.env) env[k] = v;

    platform::SpawnRequest req;
    req.program = options.program.empty() ? driver_program() : options.program;
    // No update check leaves this computer or even starts a transfer: plain http to another
    // computer is refused before any connection. A test that serves a feed names its own.
    req.arguments = {"--app-url", options.app_url, "--update-feed", "http://updates.invalid/none"};
    for (auto& a : options.arguments) req.arguments.push_back(a);
    std::vector<std::pair<std::string, std::string>> list;
    for (auto& [k, v] : env) {
        if (v) list.emplace_back(k, *v);
    }
    req.environment = platform::EnvChanges::exactly(list);
    req.pipe_stdin = true;
    auto child = platform::spawn(req);
    if (!child) throw std::runtime_error("could not start the driver: " + child.error());
    // child_ must be filled before the reader thread starts, since read_loop reads from it at
    // once.
    child_.emplace(std::move(child).value());
    reader_ = std::thread([this] { read_loop(); });
    // The ready line has to be the first one. It is taken from queue_ here, so later waits do not
    // meet it, but all_lines() still shows it.
    auto ready = next(std::chrono::seconds(30));
    if (!ready || *ready != Json{{"ready", true}}) {
        throw std::runtime_error("driver did not get ready: " + (ready ? dump_json(*ready) : ""));
    }
}

DriverClient::~DriverClient() {
    close_input();
    // A set exit_code_ means that kill or wait_exit has already seen the process end, so its
    // status is not judged again here.
    if (child_ && !exit_code_) {
        if (auto code = child_->wait(std::chrono::seconds(20)); !code) {
            ADD_FAILURE() << "driver did not end at end of input";
            child_->kill_tree();
            child_->wait();
        } else if (*code != 0) {
            // A sanitizer report (a leak found at the end, for one) ends the driver this way.
            ADD_FAILURE() << "driver ended with status " << *code << " at end of input";
        }
    }
    // read_loop returns only when the output ends, so the join comes after the driver has been
    // waited for or killed.
    if (reader_.joinable()) reader_.join();
}

// A read may stop in the middle of a line, so `pending` carries the rest over. If one read brings
// {"a":1}, a newline and {"b", the newline is at 7, `start` becomes 8, and erasing 8 characters
// leaves {"b" for the next read to complete. A last piece without a newline is dropped.
void DriverClient::read_loop() {
    std::string pending;
    char buf[65536];
    for (;;) {
        const long n = child_->stdout_pipe().read(buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (;;) {
            const std::size_t nl = pending.find('\n', start);
            if (nl == std::string::npos) break;
            auto line = parse_json(std::string_view(pending).substr(start, nl - start));
            start = nl + 1;
            std::lock_guard lock(mutex_);
            // A line that is not JSON still takes its place in the queue, so a test can notice it.
            Json value = line ? *line : Json{{"unparsable", true}};
            queue_.push_back(value);
            all_.push_back(value);
            arrived_.notify_all();
        }
        pending.erase(0, start);
    }
    // Setting closed_ under the lock keeps a waiter from missing the wake-up between its check and
    // its sleep.
    std::lock_guard lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
}

void DriverClient::send_raw(const std::string& line) {
    // A failed write is not reported either; a caller that expects an answer finds out by its
    // absence.
    if (!child_->stdin_pipe().valid()) return;
    (void)child_->stdin_pipe().write_all(line + "\n");
}

void DriverClient::send(const Json& request) {
    send_raw(dump_json(request));
}

void DriverClient::close_input() {
    if (child_) child_->stdin_pipe().close();
}

std::optional<Json> DriverClient::next(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [&] { return !queue_.empty() || closed_; })) {
        return std::nullopt;
    }
    // Lines queued before the output closed are still handed out; only an empty queue gives
    // nullopt.
    if (queue_.empty()) return std::nullopt;
    Json v = std::move(queue_.front());
    queue_.pop_front();
    return v;
}

std::optional<Json> DriverClient::wait_for(const std::function<bool(const Json&)>& match,
                                           std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    // Counts the lines already refused, so `match` sees each line once per call. The lock is
    // released while waiting, so the count holds only if no other thread takes lines meanwhile.
    std::size_t checked = 0;
    for (;;) {
        for (; checked < queue_.size(); ++checked) {
            if (match(queue_[checked])) {
                Json v = std::move(queue_[checked]);
                // With lines A, B, C and a match on B, `checked` is 1 and A, C stay queued.
                queue_.erase(queue_.begin() + static_cast<long>(checked));
                return v;
            }
        }
        if (closed_) return std::nullopt;
        // A line may arrive just as the time runs out; then `checked` is below the queue's size
        // and the loop scans once more before giving up.
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout &&
            checked == queue_.size()) {
            return std::nullopt;
        }
    }
}

Json DriverClient::call(const std::string& cmd, Json args, Json extra) {
    const long long id = next_id_++;
    Json request = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
    // Extra fields stand beside "args", not inside it, and replace a field of the same name.
    for (auto& [k, v] : extra.items()) request[k] = v;
    send(request);
    auto answer = wait_for(
        [&](const Json& line) {
            return line.is_object() && line.contains("id") && line["id"] == id &&
                   (line.contains("ok") || line.contains("error"));
        },
        std::chrono::seconds(120));
    // Only a missing answer throws; an error answer is returned for the test to examine.
    if (!answer) throw std::runtime_error("no answer to " + cmd);
    return *answer;
}

Json DriverClient::pick_and_validate(const fs::path& folder, const std::string& expected_repo) {
    // The picker's answer is queued first, so that it is there when pick_repo_dir asks for it.
    send({{"queue", "picker"}, {"answer", folder.string()}});
    call("pick_repo_dir");
    return call("validate_repo", {{"path", folder.string()}, {"expectedRepo", expected_repo}});
}

Json DriverClient::host_event(const std::string& kind, Json fields) {
    const long long id = next_id_++;
    Json request = {{"id", id}, {"host", kind}};
    for (auto& [k, v] : fields.items()) request[k] = v;
    send(request);
    // Unlike in call, an error line does not match, so it ends in the throw below once the default
    // limit has passed.
    auto answer = wait_for([&](const Json& line) {
        return line.is_object() && line.contains("id") && line["id"] == id && line.contains("ok");
    });
    if (!answer) throw std::runtime_error("no answer to host event " + kind);
    return *answer;
}

std::vector<Json> DriverClient::all_lines() {
    std::lock_guard lock(mutex_);
    return all_;
}

std::vector<Json> DriverClient::drain() {
    std::lock_guard lock(mutex_);
    std::vector<Json> out(queue_.begin(), queue_.end());
    queue_.clear();
    return out;
}

void DriverClient::kill() {
    // The driver has a process group of its own; each run's guard has another.
    child_->kill_tree();
    // Storing the status keeps the destructor from reporting this forced end as a test failure.
    exit_code_ = child_->wait();
}

std::optional<int> DriverClient::wait_exit(std::chrono::milliseconds limit) {
    close_input();
    // After a time-out exit_code_ stays empty, so a later call, or the destructor, waits again.
    if (!exit_code_) exit_code_ = child_->wait(limit);
    return exit_code_;
}

}  // namespace halvorns::testing
