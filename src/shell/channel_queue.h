// The page's channels as the web-view hosts carry them: a channel argument names a document and
// a channel id; messages sent on it are numbered per document and channel, queued from any
// thread, and handed to the host as one batch per document for each turn of its event loop.
// The host only schedules the turn and posts what it is given; the page takes a document's
// messages in sequence order and drops those addressed to another document.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "shell/host.h"

namespace halvorns {

// Where a channel's messages go: the page document that made it and its id there.
struct ChannelAddress {
    std::string document;
    std::int64_t channel = 0;
};

// The address in a channel argument as the page's bridge stamps it ({"__channel": id,
// "__doc": token}, nothing else); nullopt for any other value.
std::optional<ChannelAddress> parse_channel_arg(const Json& value);

// Messages of one document within one turn, in the order they were sent.
struct ChannelBatch {
    std::string document;
    // JSON text: [[channel, seq, message], ...].
    std::string items;
};

class ChannelQueue {
  public:
    // `schedule_turn` is called, from the sending thread, when the first message after the last
    // take() arrives; the host then calls take() on its loop's next turn.
    explicit ChannelQueue(std::function<void()> schedule_turn);
    ChannelQueue(const ChannelQueue&) = delete;
    ChannelQueue& operator=(const ChannelQueue&) = delete;

    // The channel `value` stands for, sending into this queue; nullptr when it is not one.
    // The channel refers to this queue, which must outlive it.
    ChannelPtr channel_from_arg(const Json& value);

    // Queues one message (JSON text); any thread.
    void push(const ChannelAddress& to, std::string message_json);

    // Everything queued since the last take: consecutive messages of one document form one
    // batch, so the order across documents is kept as well.
    std::vector<ChannelBatch> take();

  private:
    struct Pending {
        ChannelAddress to;
        std::uint64_t seq;
        std::string message;
    };

    std::function<void()> schedule_turn_;
    std::mutex mutex_;
    std::vector<Pending> pending_;
    std::map<std::pair<std::string, std::int64_t>, std::uint64_t> next_seq_;
    bool turn_scheduled_ = false;
};

}  // namespace halvorns
