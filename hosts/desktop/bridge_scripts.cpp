#include "bridge_scripts.h"

#include "common/json.h"

namespace halvorns::desktop {

std::string page_api_script() {
    return R"JS((() => {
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

  window.addEventListener('halvorns-ipc-answer', (event) => {
    if (typeof event.detail !== 'string') return;
    let answer;
    try { answer = JSON.parse(event.detail); } catch (e) { return; }
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (Object.prototype.hasOwnProperty.call(answer, 'error')) call.reject(answer.error);
    else call.resolve(answer.ok);
  });

  window.addEventListener('halvorns-ipc-channel', (event) => {
    if (typeof event.detail !== 'string') return;
    let batch;
    try { batch = JSON.parse(event.detail); } catch (e) { return; }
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
  });

  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const name = String(cmd);
    const id = nextCall++;
    let text;
    try {
      text = JSON.stringify({ id, cmd: name, args: args === undefined ? {} : args });
    } catch (e) {
      reject(String((e && e.message) || e));
      return;
    }
    pending.set(id, { resolve, reject });
    const call = new CustomEvent('halvorns-ipc-call', { detail: text, cancelable: true });
    if (window.dispatchEvent(call)) {
      pending.delete(id);
      reject('Command ' + name + ' not allowed by ACL');
    }
  });

  Object.defineProperty(window, '__HALVORNS_IPC__', {
    value: Object.freeze({ invoke, Channel }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";
}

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

std::string channel_delivery_script(const std::vector<ChannelBatch>& batches) {
    std::string script;
    for (const ChannelBatch& batch : batches) {
        script += "window.__halvornsRelay&&window.__halvornsRelay.deliver(" +
                  dump_json(Json(batch.document)) + "," + dump_json(Json(batch.items)) + ");";
    }
    return script;
}

}  // namespace halvorns::desktop
