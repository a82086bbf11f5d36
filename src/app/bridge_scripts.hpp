#pragma once
// The page side of the bridge, injected into the app's top frame before any
// page script runs.
//
// Two scripts share the work. `kPageScript` runs with the page's own
// scripts and defines the frozen `window.__ZINTH__`; it cannot reach the
// shell by itself. `kBridgeWorldScript` runs in the shell's private script
// world, the only place where the message handler exists, and forwards each
// request to it. Requests and replies cross between the two as DOM events
// on the top document carrying plain strings, so no other frame (and no
// page of another origin, where neither script is injected) can post to the
// handler at all.
namespace app {

inline constexpr const char* kBridgeWorld = "zinth-bridge";
inline constexpr const char* kMessageHandler = "zinth";

inline constexpr const char* kPageScript = R"JS((() => {
  "use strict";
  if (location.protocol !== "zinth:" || location.host !== "app" || window.top !== window) return;
  const REQUEST = "zinth-bridge-request";
  const REPLY = "zinth-bridge-reply";
  const pending = new Map();
  // Ids no other script can predict, so a stray reply never settles a call.
  const nonce = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join("");
  let counter = 0;
  const send = (message) => new Promise((resolve, reject) => {
    let text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      reject(String((e && e.message) || e));
      return;
    }
    const id = nonce + "-" + ++counter;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent(REQUEST, { detail: id + "\n" + text }));
  });
  document.addEventListener(REPLY, (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const cut = detail.indexOf("\n");
    const id = detail.slice(0, cut);
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    let reply;
    try {
      reply = JSON.parse(detail.slice(cut + 1));
    } catch (e) {
      entry.reject(String(e));
      return;
    }
    if (reply.ok) entry.resolve(reply.value);
    else entry.reject(reply.error);
  });
  const eventListeners = new Map();
  const dropListeners = new Set();
  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const api = {
    invoke(cmd, args) {
      if (isBytes(args)) return send({ kind: "invoke", cmd: String(cmd), bytes: true });
      let text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        return Promise.reject(String((e && e.message) || e));
      }
      return send({ kind: "invoke", cmd: String(cmd), args: text === undefined ? "null" : text });
    },
    listen(event, cb) {
      const name = String(event);
      if (!eventListeners.has(name)) eventListeners.set(name, new Set());
      const set = eventListeners.get(name);
      const entry = (payload) => cb(payload);
      set.add(entry);
      return () => { set.delete(entry); };
    },
    assetUrl(absPath) {
      return "zinth-asset://localhost" +
        String(absPath).split("/").map((part) => encodeURIComponent(part)).join("/");
    },
    openDialog(opts) { return send({ kind: "dialog", opts: opts || {} }); },
    openUrl(url) { return send({ kind: "openUrl", url: String(url) }).then(() => undefined); },
    version() { return send({ kind: "version" }); },
    startDragging() { send({ kind: "drag" }).catch(() => {}); },
    onDragDrop(cb) {
      const entry = (e) => cb(e);
      dropListeners.add(entry);
      return () => { dropListeners.delete(entry); };
    },
    __emit(name, payload) {
      const set = eventListeners.get(name);
      if (!set) return;
      for (const cb of Array.from(set)) {
        try { cb(payload); } catch (e) { console.error(e); }
      }
    },
    __drop(event) {
      for (const cb of Array.from(dropListeners)) {
        try { cb(event); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, "__ZINTH__", {
    value: Object.freeze(api), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

inline constexpr const char* kBridgeWorldScript = R"JS((() => {
  "use strict";
  if (location.protocol !== "zinth:" || location.host !== "app" || window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.zinth;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  document.addEventListener("zinth-bridge-request", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const cut = detail.indexOf("\n");
    if (cut < 1) return;
    const id = detail.slice(0, cut);
    const reply = (text) =>
      document.dispatchEvent(new CustomEvent("zinth-bridge-reply", { detail: id + "\n" + text }));
    post(detail.slice(cut + 1)).then(
      (text) => reply(String(text)),
      (err) => reply(JSON.stringify({ ok: false, error: String((err && err.message) || err) })));
  });
})();)JS";

}  // namespace app
