/*
 * Builds the JavaScript injected into WebView2 documents: the shared page API is filled in with
 * this host's transport snippets, and a second helper confines a script to the top-level document.
 */
#include "page_bridge.h"

#include "shell/page_api.h"

namespace halvorns::windows {

std::string page_api_script() {
    PageTransport transport;
    transport.setup =
        R"JS(  const webview = window.top === window && window.chrome && window.chrome.webview;
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const doc = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

  if (webview) {
    webview.addEventListener('message', (event) => {
      const m = event.data;
      if (!m || typeof m !== 'object' || m.doc !== doc) return;
      if (Array.isArray(m.channels)) { receive(m.channels); return; }
      settle(m);
    });
  })JS";
    transport.reachable = "webview";
    transport.call_fields = "doc, ";
    transport.post = "(webview.postMessage(text), true)";
    return halvorns::page_api_script(transport);
}

std::string top_level_only(const std::string& script) {
    // The newlines keep a trailing line comment in the script from swallowing the closing brace.
    return "if (window.top === window) {\n" + script + "\n}";
}

}  // namespace halvorns::windows
