/*
 * Carries messages from any sending thread to the page in batches. A channel made from a page
 * argument dumps each message to JSON text and pushes it into the queue, where it gets a number
 * and waits. The first push after a take asks the host for a turn, and that turn's take empties
 * the queue and joins the texts into arrays.
 */
#include "shell/channel_queue.h"

namespace halvorns {
namespace {

class QueuedChannel final : public Channel {
  public:
    QueuedChannel(ChannelQueue& queue, ChannelAddress to) : queue_(queue), to_(std::move(to)) {}
    void send(Json message) override { queue_.push(to_, dump_json(message)); }

  private:
    ChannelQueue& queue_;
    ChannelAddress to_;
};

}  // namespace

std::optional<ChannelAddress> parse_channel_arg(const Json& value) {
    if (!value.is_object() || value.size() != 2) return std::nullopt;
    auto id = value.find("__channel");
    auto doc = value.find("__doc");
    if (id == value.end() || doc == value.end() || !id->is_number_integer() || !doc->is_string()) {
        return std::nullopt;
    }
    return ChannelAddress{doc->get<std::string>(), id->get<std::int64_t>()};
}

ChannelQueue::ChannelQueue(std::function<void()> schedule_turn)
    : schedule_turn_(std::move(schedule_turn)) {}

ChannelPtr ChannelQueue::channel_from_arg(const Json& value) {
    std::optional<ChannelAddress> to = parse_channel_arg(value);
    if (!to) return nullptr;
    return std::make_shared<QueuedChannel>(*this, std::move(*to));
}

void ChannelQueue::push(const ChannelAddress& to, std::string message_json) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        // Counting under the same lock as the append keeps number order and queue order the same.
        // A new pair starts at 0.
        const std::uint64_t seq = next_seq_[{to.document, to.channel}]++;
        pending_.push_back(Pending{to, seq, std::move(message_json)});
        if (!turn_scheduled_) turn_scheduled_ = schedule = true;
    }
    // Outside the lock: a host may run the turn at once when called on its own thread.
    if (schedule && schedule_turn_) schedule_turn_();
}

std::vector<ChannelBatch> ChannelQueue::take() {
    std::vector<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        // Only the swap needs the lock, so senders don't wait while the batches are built.
        pending.swap(pending_);
        turn_scheduled_ = false;
    }
    std::vector<ChannelBatch> batches;
    std::size_t i = 0;
    while (i < pending.size()) {
        ChannelBatch batch{pending[i].to.document, "["};
        // Messages for documents A, A, B, A give three batches of two, one and one.
        for (bool first = true; i < pending.size() && pending[i].to.document == batch.document;
             ++i, first = false) {
            if (!first) batch.items += ',';
            batch.items += '[' + std::to_string(pending[i].to.channel) + ',' +
                           std::to_string(pending[i].seq) + ',' + pending[i].message + ']';
        }
        batch.items += ']';
        batches.push_back(std::move(batch));
    }
    return batches;
}

}  // namespace halvorns
