#include "page_bridge.h"

namespace halvorns::windows {

std::string page_api_script() {
    return R"JS((() => {
  if (window.__HALVORNS_IPC__) return;
  const webview = window.top === window && window.chrome && window.chrome.webview;
  const pending = new Map();
  const channels = new Map();
  let nextCall = 1;
  let nextChannel = 1;
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const doc = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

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

  if (webview) {
    webview.addEventListener('message', (event) => {
      const m = event.data;
      if (!m || typeof m !== 'object' || m.doc !== doc) return;
      if (Array.isArray(m.channels)) { receive(m.channels); return; }
      const call = pending.get(m.id);
      if (!call) return;
      pending.delete(m.id);
      if (Object.prototype.hasOwnProperty.call(m, 'error')) call.reject(m.error);
      else call.resolve(m.ok);
    });
  }

  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const name = String(cmd);
    if (!webview) { reject('Command ' + name + ' not allowed by ACL'); return; }
    const id = nextCall++;
    let text;
    try {
      text = JSON.stringify({ doc, id, cmd: name, args: args === undefined ? {} : args });
    } catch (e) {
      reject(String((e && e.message) || e));
      return;
    }
    pending.set(id, { resolve, reject });
    webview.postMessage(text);
  });

  Object.defineProperty(window, '__HALVORNS_IPC__', {
    value: Object.freeze({ invoke, Channel }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";
}

std::string top_level_only(const std::string& script) {
    return "if (window.top === window) {\n" + script + "\n}";
}

}  // namespace halvorns::windows
