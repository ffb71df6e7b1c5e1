// The scripts of the page bridge.
//
// The page's API lives in the page's own script world: window.__HALVORNS_IPC__.invoke(name,
// args) and new window.__HALVORNS_IPC__.Channel(). It talks only through DOM events carrying
// JSON text. The relay lives in an isolated world the page cannot reach, is injected into the
// top frame of app-origin documents only, checks location.origin itself, and alone can post to
// the native handler. An unclaimed call (no relay: another origin, a subframe, a data: or about:
// document) is rejected at once.
#pragma once

#include <string>
#include <vector>

#include "shell/channel_queue.h"

namespace halvorns::desktop {

// Name of the native message handler (registered in the isolated world only).
inline constexpr const char* kBridgeHandler = "halvornsBridge";

// The page API; every frame gets it, only the top frame of the app origin is answered.
std::string page_api_script();

// The relay for the isolated world; `app_origin` is the only origin it serves.
std::string relay_script(const std::string& app_origin);

// One evaluation in the isolated world that hands each batch to the relay, which passes it on
// only to the document it names while that document is of the app origin.
std::string channel_delivery_script(const std::vector<ChannelBatch>& batches);

}  // namespace halvorns::desktop
