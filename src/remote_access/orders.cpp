#include "remote_access/orders.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>

#include "common/digest.h"
#include "common/text.h"
#include "common/utf8_path.h"
#include "platform/files.h"
#include "platform/log.h"
#include "remote_access/order_text.h"
#include "remote_access/settings.h"

namespace halvorns {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLongestWindowMs = 600'000;
constexpr std::uint64_t kClockToleranceMs = 120'000;
constexpr std::size_t kLongestNonce = 64;
constexpr std::size_t kUsedStoreCap = 200;
constexpr std::size_t kDeviceNameChars = 60;
constexpr std::size_t kWorkTextChars = 120;

// Uses the system clock because the result is compared with times written into orders. A clock set
// before 1970 gives 0; casting the negative count would wrap to a huge value and make orders look
// expired.
std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The claim one check holds on an order's nonce from the nonce test until the order is refused or
// its use is on disk. A second check of the same nonce waits for the claim to end, then
// meets "already used" when the first one was accepted. Released on destruction.
class NonceClaim {
  public:
    // Does not insert the nonce itself: check_order has already put it in nonces_in_flight when it
    // builds the claim.
    NonceClaim(RemoteAccessState& state, std::string nonce)
        : state_(&state), nonce_(std::move(nonce)) {}
    // Clears the source's state_, so only the last holder of the claim releases the nonce.
    NonceClaim(NonceClaim&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)),
          nonce_(std::move(other.nonce_)),
          pushed_out_(std::move(other.pushed_out_)) {}
    NonceClaim(const NonceClaim&) = delete;
    NonceClaim& operator=(const NonceClaim&) = delete;
    NonceClaim& operator=(NonceClaim&&) = delete;
    ~NonceClaim() {
        // A moved-from claim must return before locking. check_order moves its claim into the
        // result while it still holds settings_lock, and locking that mutex again in the same
        // thread would deadlock.
        if (!state_) return;
        {
            std::lock_guard lock(state_->settings_lock);
            state_->nonces_in_flight.erase(nonce_);
        }
        // Wakes every waiter, since waiters may be after different nonces and a single wake-up
        // could reach the wrong one.
        state_->nonce_released.notify_all();
    }

    // Records the accepted order in the used-order store, pruning what has expired and keeping
    // the newest 200. The claim holds until the caller knows whether the store reached the disk.
    void record_used(std::uint64_t expires_ms, std::uint64_t now) {
        std::lock_guard lock(state_->settings_lock);
        auto& used = state_->settings.used;
        std::erase_if(used,
                      [&](const UsedOrder& u) { return u.expires_ms + kClockToleranceMs < now; });
        used.push_back({nonce_, expires_ms});
        if (used.size() > kUsedStoreCap) {
            const auto cut = used.end() - static_cast<long>(kUsedStoreCap);
            pushed_out_.assign(used.begin(), cut);
            used.erase(used.begin(), cut);
        }
        ++state_->generation;
    }

    // Undoes record_used after the store could not be saved: the order was not acted on, so it
    // may pass later, and what it pushed out of the store goes back.
    void forget_used() {
        std::lock_guard lock(state_->settings_lock);
        auto& used = state_->settings.used;
        // Searches by nonce instead of removing the last entry, because other orders may have been
        // recorded while the lock was free during the save.
        std::erase_if(used, [&](const UsedOrder& u) { return u.nonce == nonce_; });
        // Back at the front, which keeps the store ordered oldest first.
        used.insert(used.begin(), pushed_out_.begin(), pushed_out_.end());
        ++state_->generation;
    }

  private:
    RemoteAccessState* state_;
    std::string nonce_;
    std::vector<UsedOrder> pushed_out_;
};

// Records the order as used and saves the store. An order whose use is not on disk could be
// replayed after a restart within its window, so it is refused instead.
Status accept(NonceClaim& claim, RemoteAccessState& state, const Order& order, std::uint64_t now) {
    // Comes before the save, which writes a snapshot of the settings and would otherwise miss this
    // nonce.
    claim.record_used(order.expires_ms, now);
    if (save_remote_settings(state)) return ok_status();
    claim.forget_used();
    return error("the order could not be recorded as used on this computer");
}

// The checks every order meets, in order, under the settings lock. On success the order's nonce
// is claimed until the caller records it or gives up.
Result<NonceClaim> check_order(RemoteAccessState& state, const Order& order,
                               std::string_view action, std::string_view session_id,
                               std::uint64_t now) {
    std::unique_lock lock(state.settings_lock);
    for (;;) {
        const RemoteSettings& s = state.settings;
        if (!s.on) return error("remote access is off on this computer");
        if (order.version != 1 || order.action != action)
            return error("the order is for something else");
        if (order.session_id != session_id) return error("the order is for another run");
        if (order.device_id != s.device_id) return error("the order is for another computer");
        if (order.expires_ms < order.issued_ms ||
            order.expires_ms - order.issued_ms > kLongestWindowMs)
            return error("the order's window is not one Halvorns gives");
        if (order.issued_ms > now + kClockToleranceMs)
            return error("the order is from the future - check this computer's clock");
        if (now > order.expires_ms + kClockToleranceMs) return error("the order has expired");
        if (order.nonce.empty() || order.nonce.size() > kLongestNonce ||
            std::any_of(s.used.begin(), s.used.end(),
                        [&](const UsedOrder& u) { return u.nonce == order.nonce; }))
            return error("the order has already been used");
        if (!state.nonces_in_flight.contains(order.nonce)) break;
        // Another check holds this nonce: wait for its outcome, then check again from the top.
        state.nonce_released.wait(lock);
    }
    state.nonces_in_flight.insert(order.nonce);
    return NonceClaim(state, order.nonce);
}

Status check_place(RemoteAccessState& state, const Order& order, const RunOrderFacts& facts) {
    // Works on a copy, so the path comparisons below run without settings_lock.
    std::vector<SharedFolder> folders = shared_folders(state);
    if (order.kind == "chat") {
        std::string_view fid =
            order.folder_id ? std::string_view(*order.folder_id) : std::string_view();
        auto it = std::find_if(folders.begin(), folders.end(),
                               [&](const SharedFolder& f) { return f.id == fid; });
        if (it == folders.end())
            return error("the order names a folder this computer does not share");
        // A chat must run in the shared folder itself; a subfolder does not match. A task, below,
        // may use a repository anywhere within one.
        if (!platform::same_canonical_path(path_from_utf8(it->path), facts.run_folder))
            return error("the run is not in the folder the order names");
        return ok_status();
    }
    if (order.kind == "task") {
        if (!facts.repo_folder)
            return error("a task run sent to this computer must work in a worktree");
        // One shared folder that contains the repository is enough, whichever it is.
        for (const auto& f : folders)
            if (platform::canonical_path_within(*facts.repo_folder, path_from_utf8(f.path)))
                return ok_status();
        return error("that repository is not in a folder this computer shares");
    }
    return error("the order is for something else");
}

Result<OrderSender> run_order_checks(RemoteAccessState& state, std::string_view order_key,
                                     const RunOrderFacts& facts, std::uint64_t now) {
    const Order order = HV_TRY(open_order(facts.order, decode_order_key(order_key)));
    NonceClaim claim = HV_TRY(check_order(state, order, "run", facts.session_id, now));
    if (order.harness != facts.harness) return error("the order is for another coding agent");
    if (order.text_sha256 != sha256_hex(facts.prompt))
        return error("the prompt is not the one that was sent");
    if (order.system_append_sha256 != sha256_hex(facts.system_append))
        return error("the instructions are not the ones that were sent");
    if (order.browser != facts.chrome) {
        return error(facts.chrome ? "the order does not let this run use the browser"
                                  : "the order is for a run that uses the browser");
    }
    HV_TRY(check_place(state, order, facts));

    HV_TRY(accept(claim, state, order, now));
    {
        std::lock_guard lock(state.remote_runs_lock);
        state.remote_runs.emplace(facts.session_id);
    }
    return OrderSender{std::string(cut_chars(utf8_lossy(order.sender), kDeviceNameChars)),
                       std::string(cut_chars(utf8_lossy(order.work_text), kWorkTextChars))};
}

}  // namespace

Result<OrderSender> check_run_order_at(RemoteAccessState& state, std::string_view order_key,
                                       const RunOrderFacts& facts, std::uint64_t now) {
    auto result = run_order_checks(state, order_key, facts, now);
    std::string sid(facts.session_id);
    if (result)
        platform::shell_log("remote access: run " + sid + " accepted");
    else
        platform::shell_log("remote access: run " + sid + " refused: " + result.error());
    return result;
}

Status check_message_order_at(RemoteAccessState& state, std::string_view order_key,
                              std::string_view session_id, std::string_view text,
                              const std::optional<std::string>& order_text, std::uint64_t now) {
    if (!order_text) return error("a message into a run sent from another device needs its order");
    const Order order = HV_TRY(open_order(*order_text, decode_order_key(order_key)));
    NonceClaim claim = HV_TRY(check_order(state, order, "say", session_id, now));
    if (order.text_sha256 != sha256_hex(text))
        return error("the message is not the one that was sent");
    return accept(claim, state, order, now);
}

Result<OrderSender> check_run_order(RemoteAccessContext& area, const RunOrderFacts& facts) {
    return check_run_order_at(area.remote, area.shell.settings.order_public_key, facts, now_ms());
}

Status check_message_order(RemoteAccessContext& area, std::string_view session_id,
                           std::string_view text, const std::optional<std::string>& order) {
    return check_message_order_at(area.remote, area.shell.settings.order_public_key, session_id,
                                  text, order, now_ms());
}

bool is_remote_run(RemoteAccessState& state, std::string_view session_id) {
    std::lock_guard lock(state.remote_runs_lock);
    // The set's transparent std::less<> lets the view be looked up without building a string.
    return state.remote_runs.find(session_id) != state.remote_runs.end();
}

}  // namespace halvorns
