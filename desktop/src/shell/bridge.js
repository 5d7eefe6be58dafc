// The desktop bridge: the one object through which the page reaches native code.
//
// The shell injects this file at document start into the top frame of window `main`. It defines
// `window.__TESSARY_BRIDGE__`, frozen; the page treats its presence as "running inside the desktop".
//
//   const bridge = window.__TESSARY_BRIDGE__;
//   await bridge.invoke("get_device_name", {});        // resolves with the answer; rejects with a text
//   const ch = new bridge.Channel((msg) => ...);        // a progress channel, passed as an argument:
//   await bridge.invoke("pull_workspace_files", { payload, onProgress: ch, pin: null });
//   await bridge.window.minimize() / toggleMaximize() / close(); await bridge.window.isMaximized();
//   await bridge.dialog.openFolder({ title, recursive, canCreateDirectories }); // path or null
//   await bridge.opener.openPath(path); await bridge.opener.revealItem(path);
//   const stop = await bridge.listen("resized", ({ width, height }) => ...);      // physical pixels
//   const stop = await bridge.listen("drag", ({ type, paths, x, y }) => ...);     // device pixels
//
// Transport. Every call leaves as one JSON text:
//   {"doc": token, "id": n, "kind": "invoke", "cmd": name, "args": {...}}
//   {"doc": token, "id": n, "kind": "shell", "op": name, "args": {...}}
// A channel inside `args` is written as {"channel": id}. `doc` is a random token of this
// document, so traffic meant for a page that has since reloaded is dropped.
// Inside the desktop the text goes to WebKit's script message handler "tessary". A test rig (a
// plain browser) installs, before this file runs, an object
//   window.__TESSARY_TEST_TRANSPORT__ = { send(text) { ... } }
// and the bridge sends through it instead.
// Answers come back through one function, in the order the native side sends them:
//   window.__tessaryDeliver(doc, kind, id, payload)
//     kind "resolve": id of the call, payload the answer as JSON text
//     kind "reject":  id of the call, payload the error as JSON text (a string)
//     kind "channel": id of the channel, payload the message as JSON text
//     kind "event":   id 0, payload {"event": name, "payload": value} as JSON text
// A test transport answers by calling the same function with the same arguments.
(() => {
  "use strict";
  if (window.__TESSARY_BRIDGE__ !== undefined) return;

  const testTransport = window.__TESSARY_TEST_TRANSPORT__;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessary;
  if (!testTransport && !handler) return;
  const post = testTransport
    ? (text) => testTransport.send(text)
    : (text) => handler.postMessage(text);

  const randomToken = () => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  };
  const doc = randomToken();

  // Channel ids are random, so a task still running for a page that has since reloaded can never
  // reach a channel of the new page.
  const randomChannelId = () => {
    const words = new Uint32Array(2);
    crypto.getRandomValues(words);
    return (words[0] & 0x1fffff) * 0x100000000 + words[1] || 1;
  };

  let nextCallId = 1;
  const pending = new Map();   // call id -> { resolve, reject, channels }
  const channels = new Map();  // channel id -> Channel
  const listeners = new Map(); // event name -> Set of handlers

  class Channel {
    #id;
    #handler;
    constructor(onmessage) {
      let id = randomChannelId();
      while (channels.has(id)) id = randomChannelId();
      this.#id = id;
      this.#handler = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.#id, this);
    }
    get id() { return this.#id; }
    set onmessage(fn) { this.#handler = typeof fn === "function" ? fn : () => {}; }
    get onmessage() { return this.#handler; }
    toJSON() { return { channel: this.#id }; }
    deliver(message) {
      try { this.#handler(message); } catch (e) { console.error(e); }
    }
  }
  Object.freeze(Channel.prototype);
  Object.freeze(Channel);

  const channelsIn = (args) => {
    const found = [];
    if (args && typeof args === "object") {
      for (const value of Object.values(args)) {
        if (value instanceof Channel) found.push(value.id);
      }
    }
    return found;
  };

  const errorText = (payload) => {
    try {
      const value = JSON.parse(payload);
      return typeof value === "string" ? value : JSON.stringify(value);
    } catch {
      return String(payload);
    }
  };

  const send = (kind, nameKey, name, args) =>
    new Promise((resolve, reject) => {
      const id = nextCallId++;
      const message = { doc, id, kind, [nameKey]: String(name), args: args === undefined ? {} : args };
      let text;
      try {
        text = JSON.stringify(message);
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      pending.set(id, { resolve, reject, channels: channelsIn(args) });
      try {
        post(text);
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });

  const settle = (id, ok, payload) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    // A call's progress always arrives before its answer, so its channels are done now.
    for (const channelId of call.channels) channels.delete(channelId);
    if (!ok) {
      call.reject(errorText(payload));
      return;
    }
    let value;
    try {
      value = JSON.parse(payload);
    } catch {
      call.reject("The native answer is not valid JSON.");
      return;
    }
    call.resolve(value);
  };

  const deliver = (token, kind, id, payload) => {
    if (token !== doc) return;
    if (kind === "resolve" || kind === "reject") {
      settle(Number(id), kind === "resolve", String(payload));
    } else if (kind === "channel") {
      const channel = channels.get(Number(id));
      if (!channel) return;
      let message;
      try { message = JSON.parse(String(payload)); } catch { return; }
      channel.deliver(message);
    } else if (kind === "event") {
      let event;
      try { event = JSON.parse(String(payload)); } catch { return; }
      const set = listeners.get(event && event.event);
      if (!set) return;
      for (const fn of Array.from(set)) {
        try { fn(event.payload); } catch (e) { console.error(e); }
      }
    }
  };

  const shell = (op, args) => send("shell", "op", op, args);

  const listen = async (event, fn) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
      try {
        await shell("event.listen", { event: name });
      } catch (e) {
        listeners.delete(name);
        throw e;
      }
    }
    set.add(fn);
    return () => { set.delete(fn); };
  };

  const bridge = {
    platform: "linux",
    invoke: (cmd, args) => send("invoke", "cmd", cmd, args),
    Channel,
    listen,
    window: Object.freeze({
      minimize: () => shell("window.minimize", {}),
      toggleMaximize: () => shell("window.toggleMaximize", {}),
      close: () => shell("window.close", {}),
      isMaximized: () => shell("window.isMaximized", {}),
    }),
    dialog: Object.freeze({
      openFolder: (options) => shell("dialog.openFolder", options || {}),
    }),
    opener: Object.freeze({
      openPath: (path) => shell("opener.openPath", { path }),
      revealItem: (path) => shell("opener.revealItem", { path }),
    }),
    // Reaches the native side with an operation of any name: the shell refuses those outside its
    // allow-list, so a page cannot do more than the named operations above.
    shell,
  };

  Object.defineProperty(window, "__tessaryDeliver", {
    value: deliver, writable: false, enumerable: false, configurable: false,
  });
  Object.defineProperty(window, "__TESSARY_BRIDGE__", {
    value: Object.freeze(bridge), writable: false, enumerable: false, configurable: false,
  });
})();
