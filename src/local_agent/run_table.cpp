#include "local_agent/run_table.h"

#include "local_agent/runs.h"

namespace halvorns {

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
    threads.join_all();
}

void RunThreads::add(std::thread thread, std::shared_ptr<std::atomic<bool>> done) {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [](Owned& owned) {
        if (!owned.done->load()) return false;
        owned.thread.join();
        return true;
    });
    threads_.push_back({std::move(thread), std::move(done)});
}

void RunThreads::join_all() {
    std::vector<Owned> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(threads_);
    }
    for (Owned& owned : taken) owned.thread.join();
}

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

}  // namespace halvorns
