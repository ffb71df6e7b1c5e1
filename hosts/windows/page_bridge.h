// The page's side of the bridge on WebView2.
//
// window.__HALVORNS_IPC__.invoke(name, args) and new window.__HALVORNS_IPC__.Channel() exist in
// every document; only the top-level document can reach the native side, since WebView2 hands
// the program the top-level document's messages alone (a frame's go to that frame's own object,
// which this program never listens to). A call in a frame is rejected at once. Each document
// names itself with a random token that travels with its calls; answers and channel messages
// carry it back and a document takes only its own.
#pragma once

#include <string>

namespace halvorns::windows {

// The page API, for every document.
std::string page_api_script();

// Runs `script` only in a top-level document.
std::string top_level_only(const std::string& script);

}  // namespace halvorns::windows
