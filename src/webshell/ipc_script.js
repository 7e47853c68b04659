// The shell's transport object, injected before any page script runs. Every call travels as
// one binary message on one channel (the "tolvasse" script message handler), so the host
// answers calls in the order the page made them. Strings in the argument object are sent as
// raw UTF-8 after a small header, so a large text is neither stringified nor parsed.
(() => {
  'use strict';
  if (window.__TOLVASSE_IPC__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvasse;
  if (!channel) return;
  const post = (message) => channel.postMessage(message);
  const encoder = new TextEncoder();
  const decoder = new TextDecoder('utf-8');  // not fatal: bad bytes become U+FFFD

  const putU32 = (out, offset, n) => {
    out[offset] = n & 0xff;
    out[offset + 1] = (n >>> 8) & 0xff;
    out[offset + 2] = (n >>> 16) & 0xff;
    out[offset + 3] = (n >>> 24) & 0xff;
  };

  // Writes a string's UTF-8 bytes at `offset` behind a length; returns the next offset.
  // `room` is the space reserved for it (3 bytes a UTF-16 unit at most).
  const putString = (out, offset, text) => {
    const { written } = encoder.encodeInto(text, out.subarray(offset + 4));
    putU32(out, offset, written);
    return offset + 4 + written;
  };

  const frame = (cmd, args) => {
    const name = encoder.encode(String(cmd));
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer
        ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      const out = new Uint8Array(6 + name.length + bytes.length);
      out[0] = 1;
      out[1] = 1;
      putU32(out, 2, name.length);
      out.set(name, 6);
      out.set(bytes, 6 + name.length);
      return out.buffer;
    }
    let rest = args;
    const strings = [];
    let room = 0;
    if (args !== null && typeof args === 'object' && !Array.isArray(args)) {
      rest = {};
      for (const key of Object.keys(args)) {
        const value = args[key];
        if (typeof value === 'string') {
          strings.push(key, value);
          room += 8 + key.length * 3 + value.length * 3;
        } else {
          rest[key] = value;
        }
      }
    }
    const json = encoder.encode(rest === undefined ? '{}' : JSON.stringify(rest));
    const out = new Uint8Array(2 + 4 + name.length + 4 + json.length + 4 + room);
    out[0] = 1;
    out[1] = 0;
    putU32(out, 2, name.length);
    out.set(name, 6);
    let offset = 6 + name.length;
    putU32(out, offset, json.length);
    out.set(json, offset + 4);
    offset += 4 + json.length;
    putU32(out, offset, strings.length / 2);
    offset += 4;
    for (let i = 0; i < strings.length; i += 2) {
      offset = putString(out, offset, strings[i]);
      offset = putString(out, offset, strings[i + 1]);
    }
    // Only the bytes written travel (the reserve for multi-byte text stays behind).
    return offset === out.length ? out.buffer : out.buffer.slice(0, offset);
  };

  const decodeReply = (reply) => {
    const bytes = reply instanceof ArrayBuffer ? new Uint8Array(reply) : new Uint8Array(0);
    if (bytes.length === 0) throw 'The shell sent an empty reply';
    const text = decoder.decode(bytes.subarray(1));
    switch (bytes[0]) {
      case 0: return JSON.parse(text);
      case 1: return text;
      default: throw text;
    }
  };

  const invoke = (cmd, args) => {
    let message;
    try {
      message = frame(cmd, args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).then(decodeReply);
  };

  // Listener ids are the page's; the host keeps which events this page listens to, so an
  // event reaches a page only while it has a listener for it.
  const listeners = new Map();
  let nextId = 1;

  const listen = (event, handler) => {
    const id = nextId++;
    listeners.set(id, { event: String(event), handler });
    return invoke('plugin:event|listen', { event: String(event), handler: id }).then(
      () => id,
      (e) => { listeners.delete(id); throw e; });
  };

  const unlisten = (event, id) => {
    listeners.delete(id);
    return invoke('plugin:event|unlisten', { event: String(event), eventId: id }).then(() => undefined);
  };

  // The host's entry point for events: the payload arrives as JSON text in an argument,
  // never inside script source.
  const deliver = (event, payloadJson) => {
    const payload = JSON.parse(payloadJson);
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== event) continue;
      try {
        l.handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  const ipc = Object.freeze(Object.defineProperties({ invoke, listen, unlisten }, {
    __deliver: { value: deliver },
  }));
  Object.defineProperty(window, '__TOLVASSE_IPC__', { value: ipc, enumerable: false });
})();
