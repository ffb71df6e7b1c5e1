// Channels to the page: messages queued from any thread, delivered in order, one script
// evaluation per main-loop tick.
#include "gtk_host.h"

#include "common/json.h"

namespace halvorns::desktop {
namespace {

class GtkChannel final : public Channel {
  public:
    GtkChannel(GtkHost& host, std::string document, std::int64_t id)
        : host_(host), document_(std::move(document)), id_(id) {}
    void send(Json message) override {
        host_.queue_channel_message(document_, id_, dump_json(message));
    }

  private:
    GtkHost& host_;
    std::string document_;
    std::int64_t id_;
};

}  // namespace

ChannelPtr GtkHost::channel_from_arg(const Json& value) {
    if (!value.is_object() || value.size() != 2) return nullptr;
    auto id = value.find("__channel");
    auto doc = value.find("__doc");
    if (id == value.end() || doc == value.end() || !id->is_number_integer() || !doc->is_string()) {
        return nullptr;
    }
    return std::make_shared<GtkChannel>(*this, doc->get<std::string>(), id->get<std::int64_t>());
}

void GtkHost::queue_channel_message(const std::string& document, std::int64_t channel,
                                    std::string message_json) {
    bool schedule = false;
    {
        std::lock_guard lock(channel_mutex_);
        const std::uint64_t seq = next_seq_[{document, channel}]++;
        pending_.push_back(Pending{document, channel, seq, std::move(message_json)});
        if (!flush_scheduled_) flush_scheduled_ = schedule = true;
    }
    if (!schedule) return;
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            static_cast<GtkHost*>(data)->flush_channels();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkHost::flush_channels() {
    std::vector<Pending> batch;
    {
        std::lock_guard lock(channel_mutex_);
        batch.swap(pending_);
        flush_scheduled_ = false;
    }
    if (!view_ || batch.empty()) return;
    // One evaluation for the whole tick: per document, the messages as [channel, seq, message].
    std::string script;
    std::size_t i = 0;
    while (i < batch.size()) {
        const std::string& document = batch[i].document;
        std::string items = "[";
        bool first = true;
        for (; i < batch.size() && batch[i].document == document; ++i) {
            if (!first) items += ',';
            first = false;
            items += '[';
            items += std::to_string(batch[i].channel);
            items += ',';
            items += std::to_string(batch[i].seq);
            items += ',';
            items += batch[i].message;
            items += ']';
        }
        items += ']';
        script += "window.__halvornsRelay&&window.__halvornsRelay.deliver(" +
                  dump_json(Json(document)) + "," + dump_json(Json(items)) + ");";
    }
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace halvorns::desktop
