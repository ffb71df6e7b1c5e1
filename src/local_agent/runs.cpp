#include "local_agent/runs.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <thread>

#include "common/log.h"
#include "common/text.h"
#include "local_agent/acp_session.h"
#include "local_agent/catalog.h"
#include "local_agent/leftover_sweep.h"
#include "local_agent/output_text.h"
#include "local_agent/run_files.h"
#include "local_agent/run_messages.h"
#include "local_agent/run_protocol.h"
#include "platform/dirs.h"
#include "platform/errors.h"
#include "remote_access/orders.h"
#include "shell/app.h"

namespace halvorns {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- run table ---------------------------------------------------------------------------------

RunHandle RunRegistry::find(std::string_view session_id) const {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(session_id);
    return it == runs_.end() ? nullptr : it->second;
}

bool RunRegistry::contains(std::string_view session_id) const {
    std::lock_guard lock(mutex_);
    return runs_.find(session_id) != runs_.end();
}

bool RunRegistry::insert(const RunHandle& run) {
    std::lock_guard lock(mutex_);
    return runs_.emplace(run->session_id, run).second;
}

void RunRegistry::remove(std::string_view session_id, const RunEntry* run) {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(session_id);
    if (it != runs_.end() && it->second.get() == run) runs_.erase(it);
}

std::vector<RunHandle> RunRegistry::take_all() {
    std::map<std::string, RunHandle, std::less<>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(runs_);
    }
    std::vector<RunHandle> out;
    for (auto& [sid, run] : taken) out.push_back(std::move(run));
    return out;
}

std::size_t RunRegistry::size() const {
    std::lock_guard lock(mutex_);
    return runs_.size();
}

RunTable::~RunTable() {
    stop_all_runs(*this);
}

// ---- the line writer ---------------------------------------------------------------------------

void close_run_input(RunEntry& run) {
    std::lock_guard lock(run.stdin_lock);
    run.stdin_pipe.close();
}

Status write_line_to(RunEntry& run, const Json& value, std::string_view what) {
    std::string line = dump_json(value);
    line.push_back('\n');
    std::lock_guard lock(run.stdin_lock);
    if (!run.stdin_pipe.valid()) return error("stdin already closed");
    if (!run.stdin_pipe.write_all(line)) {
        return error("failed to write to " + std::string(what) + ": " +
                     platform::last_error_text());
    }
    return ok_status();
}

Status write_run_line(RunTable& table, std::string_view session_id, const Json& value) {
    RunHandle run = table->find(session_id);
    if (!run) return error("no active run for this session");
    return write_line_to(*run, value);
}

// ---- process helpers ---------------------------------------------------------------------------

namespace {

// Kills the run's process tree and waits for it; the exit watcher then reports the end.
void kill_and_wait(RunEntry& run) {
    std::lock_guard lock(run.child_lock);
    run.child.kill_tree();
    run.child.wait();
}

// True when the process has ended (or its state can no longer be read).
bool has_exited(RunEntry& run) {
    std::lock_guard lock(run.child_lock);
    return run.child.try_exit().has_value() || run.child.finished();
}

// Waits at most `limit` for the exit watcher to see the run end; true when it has.
bool wait_for_end(RunEntry& run, std::chrono::milliseconds limit) {
    std::unique_lock lock(run.end_lock);
    return run.end_signal.wait_for(lock, limit, [&] { return run.ended; });
}

// ---- the three run threads ---------------------------------------------------------------------

constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kLineCap = 2097152;
constexpr std::size_t kErrorLineCap = 16384;

// Splits what a pipe delivers into lines, reading 8 KiB at a time. Every line is handed over
// whole, however long, without its line feed.
class LineReader {
  public:
    explicit LineReader(platform::Fd& fd) : fd_(fd) {}

    // The next line; nullopt at the end of the stream or on a read error. The view stays valid
    // until the next call.
    std::optional<std::string_view> next() {
        pending_.clear();
        for (;;) {
            if (pos_ < len_) {
                const char* start = buffer_ + pos_;
                const std::size_t available = len_ - pos_;
                const void* feed = std::memchr(start, '\n', available);
                if (feed) {
                    const std::size_t n = static_cast<const char*>(feed) - start;
                    pos_ += n + 1;
                    if (pending_.empty()) return std::string_view(start, n);
                    pending_.append(start, n);
                    return std::string_view(pending_);
                }
                pending_.append(start, available);
                pos_ = len_;
            }
            if (ended_) return std::nullopt;
            const long n = fd_.read(buffer_, sizeof buffer_);
            if (n < 0) return std::nullopt;
            if (n == 0) {
                ended_ = true;
                // The last line may lack its line feed.
                if (pending_.empty()) return std::nullopt;
                return std::string_view(pending_);
            }
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
    }

  private:
    platform::Fd& fd_;
    char buffer_[kReadBuffer];
    std::size_t pos_ = 0, len_ = 0;
    std::string pending_;
    bool ended_ = false;
};

// Counts the run's readers still going, so that the "exit" event can follow their last line.
struct ReaderLatch {
    std::mutex mutex;
    std::condition_variable done;
    int open = 2;

    void reader_ended() {
        {
            std::lock_guard lock(mutex);
            --open;
        }
        done.notify_all();
    }
    void wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        done.wait_for(lock, limit, [&] { return open == 0; });
    }
};

// The whole-line UTF-8 check, with a fast path over ASCII eight bytes at a time.
bool line_is_utf8(std::string_view line) {
    std::size_t i = 0;
    while (i + 8 <= line.size()) {
        std::uint64_t word;
        std::memcpy(&word, line.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < line.size() && static_cast<unsigned char>(line[i]) < 0x80) ++i;
    return is_valid_utf8(line.substr(i));
}

Json line_event(std::string_view line) {
    const bool truncated = line.size() > kLineCap;
    if (truncated) line = cut_bytes(line, kLineCap);
    Json event = Json::object();
    event["kind"] = "line";
    event["line"] = std::string(line);
    event["truncated"] = truncated;
    return event;
}

Json stderr_event(std::string_view line) {
    Json event = Json::object();
    event["kind"] = "stderr";
    event["line"] = std::string(cut_bytes(line, kErrorLineCap));
    return event;
}

void output_reader(platform::Fd out, ChannelPtr channel, std::unique_ptr<OutputWork> work,
                   std::shared_ptr<ReaderLatch> latch) {
    LineReader reader(out);
    std::vector<Json> after;
    while (auto line = reader.next()) {
        if (line->empty()) continue;
        if (!line_is_utf8(*line)) break;
        after.clear();
        if (work) work->on_line(*line, after);
        channel->send(line_event(*line));
        for (Json& event : after) channel->send(std::move(event));
    }
    work.reset();
    out.close();
    latch->reader_ended();
}

void error_reader(platform::Fd err, ChannelPtr channel, std::shared_ptr<ReaderLatch> latch) {
    LineReader reader(err);
    while (auto line = reader.next()) {
        if (line->empty()) continue;
        if (!line_is_utf8(*line)) break;
        channel->send(stderr_event(*line));
    }
    err.close();
    latch->reader_ended();
}

// How long the "exit" event waits for the readers to pass on what the pipes still hold. The
// whole tree is gone by then, so they end as soon as they have read it.
constexpr auto kReaderGrace = 5s;

void exit_watcher(RunHandle run, std::shared_ptr<RunRegistry> registry, std::vector<fs::path> files,
                  ChannelPtr channel, std::shared_ptr<ReaderLatch> latch) {
    std::optional<int> code;
    if (run->child.wait_ended()) {
        std::lock_guard lock(run->child_lock);
        code = run->child.try_exit();
        if (!code && !run->child.finished()) code = run->child.wait();
    } else {
        // No way to wait without polling here: ask every 200 ms.
        for (;;) {
            {
                std::lock_guard lock(run->child_lock);
                code = run->child.try_exit();
                if (code || run->child.finished()) break;
            }
            std::this_thread::sleep_for(200ms);
        }
    }
    {
        std::lock_guard lock(run->end_lock);
        run->ended = true;
    }
    run->end_signal.notify_all();

    registry->remove(run->session_id, run.get());
    remove_run_files(files);
    shell_log("local-agent: run " + run->session_id + " exited (code " +
              (code ? "Some(" + std::to_string(*code) + ")" : std::string("None")) + ")");
    latch->wait(kReaderGrace);
    Json event = Json::object();
    event["kind"] = "exit";
    event["code"] = code ? Json(*code) : Json(nullptr);
    channel->send(std::move(event));
}

// Writes a StdinPrompt run's whole prompt and closes its input. A harness may print more than
// a pipe holds before it reads its input, so this runs beside the readers, never before them. A
// harness that ends without reading it all is reported by its exit like any other end.
void prompt_writer(platform::Fd in, std::string prompt, std::string session_id) {
    if (!in.write_all(prompt)) {
        shell_log("local-agent: failed to write prompt to run " + session_id + ": " +
                  platform::last_error_text());
    }
}

}  // namespace

// ---- launch ------------------------------------------------------------------------------------

Status launch_run(App& app, PreparedRun run) {
    return launch_run(app.local.runs, std::move(run));
}

Status launch_run(RunTable& table, PreparedRun run) {
    const std::string harness(harness_id(run.harness));
    auto fail = [&](std::string message) -> Status {
        remove_run_files(run.run_files);
        return error(std::move(message));
    };

    // 1-2. The process, under a guard that ends its whole tree with it.
    run.command.pipe_stdin = true;
    run.command.own_group = true;
    auto spawned = platform::RunProcess::spawn(run.command);
    if (!spawned) return fail("failed to spawn " + harness + ": " + spawned.error());
    platform::RunProcess process = std::move(spawned).value();
    auto end_process = [&] {
        process.kill_tree();
        process.wait();
    };

    // 3. The three pipe ends.
    platform::Fd in = std::move(process.stdin_pipe());
    platform::Fd out = std::move(process.stdout_pipe());
    platform::Fd err = std::move(process.stderr_pipe());
    for (auto [fd, message] :
         {std::pair{&in, "no stdin handle"}, std::pair{&out, "no stdout handle"},
          std::pair{&err, "no stderr handle"}}) {
        if (!fd->valid()) {
            end_process();
            return fail(message);
        }
    }

    // 4. The first input.
    auto write_failed = [&](std::string_view prefix) {
        std::string why = platform::last_error_text();
        end_process();
        return fail(std::string(prefix) + why);
    };
    switch (run.protocol) {
        case RunProtocol::ClaudeStream: {
            std::string line = dump_json(claude_user_message(run.prompt_text)) + "\n";
            if (!in.write_all(line)) return write_failed("failed to write prompt: ");
            break;
        }
        case RunProtocol::StdinPrompt:
            break;  // written beside the readers, below
        case RunProtocol::PromptFile:
            in.close();
            break;
        case RunProtocol::Acp: {
            std::string line = dump_json(acp_initialize()) + "\n";
            if (!in.write_all(line)) return write_failed("failed to open the ACP session: ");
            break;
        }
    }

    // 5. The per-run states.
    auto entry = std::make_shared<RunEntry>(run.session_id, run.harness, run.protocol,
                                            run.run_folder, std::move(process));
    platform::Fd prompt_pipe;
    if (run.protocol == RunProtocol::StdinPrompt) {
        prompt_pipe = std::move(in);  // the run's stdin counts as closed from the start
    } else {
        entry->stdin_pipe = std::move(in);
    }
    attach_protocol_states(*entry, run);
    std::unique_ptr<OutputWork> work = make_output_work(entry, run);

    // 6. Register, unless another start of this session got there first.
    if (!table->insert(entry)) {
        work.reset();
        close_run_input(*entry);
        kill_and_wait(*entry);
        return fail("a run for this session is already active");
    }

    // 7-8.
    shell_log("local-agent: spawned run " + run.session_id + " on " + harness + " in " +
              run.run_folder);
    auto latch = std::make_shared<ReaderLatch>();
    std::thread(output_reader, std::move(out), run.channel, std::move(work), latch).detach();
    std::thread(error_reader, std::move(err), run.channel, latch).detach();
    std::thread(exit_watcher, entry, table.registry, std::move(run.run_files), run.channel, latch)
        .detach();
    if (prompt_pipe.valid()) {
        std::thread(prompt_writer, std::move(prompt_pipe), std::move(run.prompt_text),
                    run.session_id)
            .detach();
    }
    return ok_status();
}

// ---- commands ----------------------------------------------------------------------------------

Status send_user_message(App& app, const std::string& session_id, const std::string& text,
                         const std::optional<std::string>& order) {
    if (trim_unicode(text).empty()) return error("empty message");
    if (text.size() > 65536) return error("message too large");
    // A run sent from another device takes only messages that carry their own order.
    if (is_remote_run(app.remote, session_id)) {
        if (!order) return error("a message into a run sent from another device needs its order");
        if (Status checked = check_message_order(app, session_id, text, order); !checked) {
            return checked;
        }
    }
    RunTable& table = app.local.runs;
    RunHandle run = table->find(session_id);
    if (run && run->protocol == RunProtocol::Acp) {
        std::optional<std::string> agent = run->acp ? run->acp->agent_session_id() : std::nullopt;
        if (!agent) return error("the run has not finished starting");
        const std::int64_t id = run->acp->prompt_counter.fetch_add(1);
        return write_run_line(table, session_id, acp_prompt(id, *agent, text));
    }
    return write_run_line(table, session_id, claude_user_message(text));
}

void end_run_input(RunTable& table, const std::string& session_id) {
    RunHandle run = table->find(session_id);
    if (!run) return;
    close_run_input(*run);
    std::thread([run, t = table.timings] {
        if (wait_for_end(*run, t.end_input_grace) || has_exited(*run)) return;
        if (wait_for_end(*run, t.end_input_recheck) || has_exited(*run)) return;
        kill_and_wait(*run);
    }).detach();
}

void cancel_run(RunTable& table, const std::string& session_id) {
    RunHandle run = table->find(session_id);
    if (!run) return;
    if (run->protocol == RunProtocol::Acp) {
        if (run->acp) {
            if (auto agent = run->acp->agent_session_id()) {
                (void)write_line_to(*run, acp_cancel(*agent));
            }
        }
    } else {
        (void)write_line_to(*run, claude_interrupt(session_id));
    }
    std::thread([run, t = table.timings] {
        for (int round = 0; round < 2; ++round) {
            if (wait_for_end(*run, t.cancel_grace) || has_exited(*run)) return;
            close_run_input(*run);
            kill_and_wait(*run);
        }
    }).detach();
}

void stop_all_runs(App& app) {
    stop_all_runs(app.local.runs);
}

void stop_all_runs(RunTable& table) {
    for (const RunHandle& run : table->take_all()) {
        shell_log("local-agent: killing run " + run->session_id + " on shutdown");
        close_run_input(*run);
        kill_and_wait(*run);
    }
}
// ---- the leftover sweep ------------------------------------------------------------------------

namespace {

bool is_sid_text(std::string_view text) {
    if (text.size() != 36) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') return false;
    }
    return true;
}

bool has_sid_between(std::string_view name, std::string_view prefix, std::string_view suffix) {
    return name.size() == prefix.size() + 36 + suffix.size() && starts_with(name, prefix) &&
           ends_with(name, suffix) && is_sid_text(name.substr(prefix.size(), 36));
}

bool is_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::directory;
}

// Removes every entry of `folder` that is not a folder and whose name `matches`.
template <class Match>
std::size_t remove_matching(const fs::path& folder, Match matches) {
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (const fs::directory_entry& entry : it) {
        if (!matches(entry.path().filename().string()) || is_folder(entry)) continue;
        std::error_code rm;
        if (fs::remove(entry.path(), rm)) ++removed;
    }
    return removed;
}

}  // namespace

bool is_leftover_run_file_name(std::string_view name) {
    if (has_sid_between(name, "halvorns-mcp-", ".json")) return true;
    if (has_sid_between(name, "halvorns-prompt-", ".txt")) return true;
    constexpr std::string_view prefix = "halvorns-";
    return name.size() >= prefix.size() + 36 + 2 && starts_with(name, prefix) &&
           is_sid_text(name.substr(prefix.size(), 36)) && name[prefix.size() + 36] == '-';
}

std::size_t sweep_leftover_run_files(const fs::path& temp,
                                     const std::optional<fs::path>& codex_home) {
    std::size_t removed = remove_matching(temp, is_leftover_run_file_name);
    if (codex_home) removed += remove_matching(*codex_home, is_codex_profile_name);
    if (removed != 0) {
        shell_log("local-agent: removed " + std::to_string(removed) +
                  " run file(s) left by an earlier launch");
    }
    return removed;
}

void LeftoverSweep::start() {
    {
        std::lock_guard lock(progress_->mutex);
        progress_->running = true;
    }
    std::thread([progress = progress_] {
        sweep_leftover_run_files(platform::temp_folder(), codex_home());
        std::lock_guard lock(progress->mutex);
        progress->running = false;
        progress->finished.notify_all();
    }).detach();
}

void LeftoverSweep::wait() const {
    std::unique_lock lock(progress_->mutex);
    progress_->finished.wait(lock, [this] { return !progress_->running; });
}

}  // namespace halvorns
