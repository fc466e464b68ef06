#include "platform/shell/bridge_scripts.hpp"

#include "orvane/base/encoding.hpp"

namespace orvane::platform::shell {

namespace {

std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

constexpr std::string_view kPageBridge = R"JS((() => {
  if (window.__ORVANE_BRIDGE__) return;
  const doc = document;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  // What the program tells the page while it starts up, before the page listens for it (its
  // views listen once they have mounted, after the document's load; a page loaded again is
  // told at its load what it was told meanwhile), waits for a listener of its name until two
  // seconds after the load, in the order it was told; the newest 64 events.
  let early = [];
  window.addEventListener("load", () => setTimeout(() => { early = null; }, 2000), { once: true });
  let flushing = false;
  const flushEarly = () => {
    if (flushing || !early || early.length === 0) return;
    flushing = true;
    queueMicrotask(() => {
      flushing = false;
      if (!early) return;
      const waiting = early;
      early = [];
      for (const told of waiting) {
        const set = listeners.get(told.event);
        if (!set || set.size === 0) {
          if (early) early.push(told);
          continue;
        }
        for (const callback of [...set]) {
          try { callback(told.payload, told.event); } catch (err) { console.error(err); }
        }
      }
    });
  };
  // The carrier may start before or after this script: calls wait until it says it is ready.
  let ready = false;
  const queue = [];
  const send = (detail) => {
    if (ready) doc.dispatchEvent(new CustomEvent("orvane:call", { detail }));
    else queue.push(detail);
  };
  doc.addEventListener("orvane:ready", () => {
    if (ready) return;
    ready = true;
    for (const detail of queue.splice(0)) send(detail);
  });
  doc.addEventListener("orvane:answer", (e) => {
    if (typeof e.detail !== "string") return;
    let m;
    try { m = parse(e.detail); } catch { return; }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.raw === true) {
      const text = atob(m.body);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
      p.resolve(bytes.buffer);
      return;
    }
    let value = null;
    try { value = m.body === "" ? null : parse(m.body); } catch { value = m.body; }
    if (m.ok) p.resolve(value); else p.reject(value);
  });
  const bridge = {
    label: __LABEL__,
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        let detail;
        try {
          detail = stringify({ id, cmd: String(command), args: args === undefined ? {} : args });
        } catch (err) {
          reject(String(err));
          return;
        }
        pending.set(id, { resolve, reject });
        send(detail);
      });
    },
    listen(event, callback) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(callback);
      flushEarly();
      return () => { set.delete(callback); };
    },
    __event(event, payload) {
      const set = listeners.get(event);
      if (!set || set.size === 0) {
        if (early && early.push({ event, payload }) > 64) early.shift();
        return;
      }
      for (const callback of [...set]) {
        try { callback(payload, event); } catch (err) { console.error(err); }
      }
    },
  };
  Object.defineProperty(window, "__ORVANE_BRIDGE__", {
    value: Object.freeze(bridge), writable: false, configurable: false,
  });
  doc.dispatchEvent(new CustomEvent("orvane:hello"));
})();)JS";

constexpr std::string_view kCarrier = R"JS((() => {
  const handler = window.webkit.messageHandlers.orvane;
  const doc = document;
  doc.addEventListener("orvane:call", (e) => {
    if (typeof e.detail !== "string") return;
    let m;
    try { m = JSON.parse(e.detail); } catch { return; }
    if (typeof m !== "object" || m === null || typeof m.cmd !== "string") return;
    const id = m.id;
    let args;
    try { args = JSON.stringify(m.args === undefined ? {} : m.args); } catch { return; }
    const answer = (ok, body, raw) => {
      doc.dispatchEvent(new CustomEvent("orvane:answer", {
        detail: JSON.stringify({ id, ok, body, raw }),
      }));
    };
    handler.postMessage({ cmd: m.cmd, args, origin: location.origin }).then(
      (r) => { const s = String(r); answer(s[0] !== "0", s.slice(1), s[0] === "2"); },
      (err) => { answer(false, JSON.stringify(String((err && err.message) || err))); });
  });
  const announce = () => doc.dispatchEvent(new CustomEvent("orvane:ready"));
  doc.addEventListener("orvane:hello", announce);
  announce();
})();)JS";

constexpr std::string_view kLinkOpener = R"JS((() => {
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const a = e.composedPath().find((n) => n instanceof HTMLAnchorElement);
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    window.__ORVANE_BRIDGE__.invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });
})();)JS";

}  // namespace

std::string page_bridge_script(std::string_view window_label) {
  std::string s(kPageBridge);
  const std::string_view marker = "__LABEL__";
  s.replace(s.find(marker), marker.size(), js_string(window_label));
  return s;
}

std::string carrier_script() {
  return std::string(kCarrier);
}

std::string link_opener_script() {
  return std::string(kLinkOpener);
}

std::string encode_reply(bool ok, std::string_view body) {
  std::string s(ok ? "1" : "0");
  s += body;
  return s;
}

std::string encode_bytes_reply(std::string_view bytes) {
  return "2" + base::base64_encode(bytes);
}

}  // namespace orvane::platform::shell
