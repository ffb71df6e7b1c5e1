// Channels to the page: the core's queue numbers and batches the messages; every message
// queued within one main-loop tick reaches the page in one script evaluation, in order.
#include "bridge_scripts.h"
#include "gtk_host.h"

namespace halvorns::desktop {

ChannelPtr GtkHost::channel_from_arg(const Json& value) {
    return channels_.channel_from_arg(value);
}

void GtkHost::schedule_channel_flush() {
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            static_cast<GtkHost*>(data)->flush_channels();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkHost::flush_channels() {
    const std::vector<ChannelBatch> batches = channels_.take();
    if (!view_ || batches.empty()) return;
    const std::string script = channel_delivery_script(batches);
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace halvorns::desktop
