// Runs halvorns-driver as a child process for tests: send request lines, read answer and
// effect lines with time-outs, in a throw-away home.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "platform/process.h"

namespace halvorns::testing {

namespace fs = std::filesystem;

// A fresh folder under the system temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

struct DriverOptions {
    std::vector<std::string> arguments;
    // Variables set (or, with nullopt, removed) on top of a home-only environment: HOME,
    // XDG_STATE_HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and TMPDIR point into `home`, PATH is kept.
    std::map<std::string, std::optional<std::string>> env;
    std::string app_url = "https://app.test.example";
    // The driver program to run; empty: the one built with the tests.
    std::string program;
};

class DriverClient {
  public:
    // Starts the driver with its home in `home` and waits for {"ready":true}.
    DriverClient(const fs::path& home, DriverOptions options = {});
    ~DriverClient();

    void send(const Json& request);
    void send_raw(const std::string& line);
    void close_input();

    // The next line not yet taken, waiting at most `limit`.
    std::optional<Json> next(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits for the first line (not yet taken) that satisfies `match`; lines before it stay
    // queued for later calls.
    std::optional<Json> wait_for(const std::function<bool(const Json&)>& match,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Sends a command and waits for its answer line ({"id":..,"ok":..} or {"id":..,"error":..}).
    Json call(const std::string& cmd, Json args = Json::object(), Json extra = Json::object());
    // Picks `folder` in the folder picker as the user would, then validates it as the repository
    // `expected_repo` ("" for none): the validation's answer line.
    Json pick_and_validate(const fs::path& folder, const std::string& expected_repo = "");
    // Sends a host event and waits for its answer line.
    Json host_event(const std::string& kind, Json fields = Json::object());

    // Every line taken so far or still queued, in arrival order.
    std::vector<Json> all_lines();
    // Lines still queued, removed from the queue.
    std::vector<Json> drain();

    // Waits for the process to end; its exit code.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Ends the driver at once with SIGKILL, as a crash or the out-of-memory killer would, and
    // reaps it.
    void kill();
    int pid() const { return child_->pid(); }

    const fs::path& home() const { return home_; }
    std::string app_url() const { return app_url_; }

  private:
    void read_loop();

    fs::path home_;
    std::string app_url_;
    std::optional<platform::Child> child_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Json> queue_;
    std::vector<Json> all_;
    bool closed_ = false;
    std::optional<int> exit_code_;
    long long next_id_ = 1;
};

// The driver's log in the test home `home`: all of it so far (empty before its first line), its
// lines, and a wait until `text` shows up in it.
std::string shell_log(const fs::path& home);
std::vector<std::string> shell_log_lines(const fs::path& home);
bool shell_log_shows(const fs::path& home, const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

// Path of a file under tests/fixtures.
fs::path fixture(const std::string& relative);

}  // namespace halvorns::testing
