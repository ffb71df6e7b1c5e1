/*
 * Builds the JavaScript text for both ends of the page bridge and for handing over channel
 * messages. A call leaves the page's world as a DOM event, the relay claims it and posts it to the
 * native handler, and the answer returns as another event under the same id. Channel batches go
 * the other way, through a script that calls the relay's deliver function. The two worlds share
 * nothing but event names and JSON text, so a name changed in one script must change in the other.
 */
#include "bridge_scripts.h"

#include "common/json.h"
#include "shell/page_api.h"

namespace halvorns::desktop {

// Fills in how calls leave and how answers arrive, then lets the shared builder produce the
// script. dispatchEvent returns false once a listener has cancelled the event, so the leading
// negation makes the post expression true exactly when the relay took the call.
std::string page_api_script() {
    PageTransport transport;
    // Answers and channel batches come from the relay as JSON text in DOM events.
    transport.setup = R"JS(  window.addEventListener('halvorns-ipc-answer', (event) => {
    if (typeof event.detail !== 'string') return;
    let answer;
    try { answer = JSON.parse(event.detail); } catch (e) { return; }
    settle(answer);
  });

  window.addEventListener('halvorns-ipc-channel', (event) => {
    if (typeof event.detail !== 'string') return;
    let batch;
    try { batch = JSON.parse(event.detail); } catch (e) { return; }
    receive(batch);
  });)JS";
    // The relay claims a call by cancelling its event; only the top frame of an app-origin
    // document has one.
    transport.post =
        "!window.dispatchEvent(new CustomEvent('halvorns-ipc-call', { detail: text, cancelable: "
        "true }))";
    return halvorns::page_api_script(transport);
}

// Stamping turns {"__channel":7} into the same object plus a `__doc` of 32 hex digits, drawn anew
// per document; deliver compares against it. The relay cancels the event before posting because
// dispatchEvent is synchronous and the page reads the result at once. An answer is spliced as
// text: for id 5, {"error":"x"} becomes {"id":5,"error":"x"}, so the native reply must be a JSON
// object with at least one member.
std::string relay_script(const std::string& app_origin) {
    return "(() => {\n  const APP_ORIGIN = " + dump_json(Json(app_origin)) + ";\n" + R"JS(
  if (window.top !== window) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.halvornsBridge;
  if (!handler) return;
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const doc = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const allowed = () => location.origin === APP_ORIGIN;

  // Channels passed as arguments are tied to this document, so a later document never
  // receives an earlier one's messages.
  const stamp = (value, depth) => {
    if (depth > 64 || !value || typeof value !== 'object') return;
    if (Array.isArray(value)) { for (const item of value) stamp(item, depth + 1); return; }
    const keys = Object.keys(value);
    if (keys.length === 1 && keys[0] === '__channel' && Number.isSafeInteger(value.__channel)) {
      value.__doc = doc;
      return;
    }
    for (const key of keys) stamp(value[key], depth + 1);
  };

  const answer = (id, text) => {
    window.dispatchEvent(new CustomEvent('halvorns-ipc-answer',
                                         { detail: '{"id":' + id + ',' + text.slice(1) }));
  };

  window.addEventListener('halvorns-ipc-call', (event) => {
    if (typeof event.detail !== 'string' || !allowed()) return;
    let call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    if (!call || !Number.isSafeInteger(call.id) || typeof call.cmd !== 'string') return;
    event.preventDefault();
    stamp(call.args, 0);
    handler.postMessage(JSON.stringify({ cmd: call.cmd, args: call.args })).then(
      (text) => answer(call.id, String(text)),
      (error) => answer(call.id, JSON.stringify({ error: String((error && error.message) || error) })));
  }, true);

  Object.defineProperty(window, '__halvornsRelay', {
    value: Object.freeze({
      deliver(target, text) {
        if (target !== doc || !allowed()) return;
        window.dispatchEvent(new CustomEvent('halvorns-ipc-channel', { detail: text }));
      },
    }),
  });
})();)JS";
}

// Writes one statement per batch in the order given, so that order is kept in the page; no batches
// give an empty script. The && test turns a statement into a no-op in a document where the relay
// did not install itself.
std::string channel_delivery_script(const std::vector<ChannelBatch>& batches) {
    std::string script;
    for (const ChannelBatch& batch : batches) {
        script += "window.__halvornsRelay&&window.__halvornsRelay.deliver(" +
                  dump_json(Json(batch.document)) + "," + dump_json(Json(batch.items)) + ");";
    }
    return script;
}

}  // namespace halvorns::desktop
