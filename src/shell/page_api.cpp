/*
 * Builds the script that publishes window.__HALVORNS_IPC__, joining fixed JavaScript with the four
 * pieces of the host's transport. In the page, invoke files a promise under a new id and posts the
 * call, settle finishes it by that id, and receive puts channel messages in order. The pieces are
 * inserted as they stand, so each must be valid JavaScript at its place.
 */
#include "shell/page_api.h"

namespace halvorns {

std::string page_api_script(const PageTransport& transport) {
    // Running the script again in the same document changes nothing. Each channel counts from 0:
    // if message 1 comes first it is held, then 0 arrives and both are delivered; a repeated 0 is
    // dropped.
    std::string script = R"JS((() => {
  if (window.__HALVORNS_IPC__) return;
  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;

  class Channel {
    constructor() {
      const id = nextChannel++;
      Object.defineProperty(this, 'id', { value: id, enumerable: true });
      this.onmessage = null;
      channels.set(id, { channel: this, next: 0, early: new Map() });
    }
    toJSON() { return { __channel: this.id }; }
  }

  const deliver = (entry, message) => {
    const handler = entry.channel.onmessage;
    if (typeof handler !== 'function') return;
    try { handler.call(entry.channel, message); } catch (e) { setTimeout(() => { throw e; }); }
  };

  // A channel's messages reach onmessage in sequence order, each once: one that comes early
  // waits for those before it.
  const receive = (batch) => {
    for (const [id, seq, message] of batch) {
      const entry = channels.get(id);
      if (!entry || seq < entry.next) continue;
      if (seq > entry.next) { entry.early.set(seq, message); continue; }
      deliver(entry, message);
      entry.next++;
      while (entry.early.has(entry.next)) {
        const next = entry.early.get(entry.next);
        entry.early.delete(entry.next);
        deliver(entry, next);
        entry.next++;
      }
    }
  };

  const settle = (answer) => {
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (Object.prototype.hasOwnProperty.call(answer, 'error')) call.reject(answer.error);
    else call.resolve(answer.ok);
  };

)JS";
    // Placed after settle and receive, which are constants and cannot be used before their
    // definitions have run.
    script += transport.setup;
    script += R"JS(

  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const name = String(cmd);
    const refuse = () => reject('Command ' + name + ' not allowed by ACL');
    if (!()JS";
    script += transport.reachable;
    script += R"JS()) { refuse(); return; }
    const id = nextCall++;
    let text;
    try {
      text = JSON.stringify({ )JS";
    // These fields come directly before `id`, so a non-empty value must end with its own comma.
    script += transport.call_fields;
    script += R"JS(id, cmd: name, args: args === undefined ? {} : args });
    } catch (e) {
      reject(String((e && e.message) || e));
      return;
    }
    pending.set(id, { resolve, reject });
    if (!()JS";
    // The call is already in `pending` here, so an answer that arrives during the post still finds
    // it; a false result takes it out again.
    script += transport.post;
    script += R"JS()) {
      pending.delete(id);
      refuse();
    }
  });

  Object.defineProperty(window, '__HALVORNS_IPC__', {
    value: Object.freeze({ invoke, Channel }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";
    return script;
}

}  // namespace halvorns
