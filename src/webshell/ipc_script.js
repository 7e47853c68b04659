// The shell's transport object, injected before any page script runs. Every call travels as
// one message on one channel (the "tolvasse" script message handler), so the host answers
// calls in the order the page made them. Strings in the argument object travel as plain
// strings beside a small header, so a large text is neither stringified nor parsed.
(() => {
  'use strict';
  if (window.__TOLVASSE_IPC__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvasse;
  if (!channel) return;
  const post = (message) => channel.postMessage(message);

  // One object per call: a small JSON header and the string arguments as plain strings,
  // which the host reads straight from the script value.
  const frame = (cmd, args) => {
    const name = String(cmd);
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer
        ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      const parts = [];
      for (let i = 0; i < bytes.length; i += 0x8000)
        parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
      return { h: JSON.stringify({ cmd: name, bytes: true }), s: [parts.join('')] };
    }
    if (args === null || typeof args !== 'object' || Array.isArray(args))
      return { h: JSON.stringify({ cmd: name, args: args === undefined ? {} : args }), s: [] };
    const rest = {};
    const keys = [];
    const strings = [];
    for (const key of Object.keys(args)) {
      const value = args[key];
      if (typeof value === 'string') {
        keys.push(key);
        strings.push(value);
      } else {
        rest[key] = value;
      }
    }
    return { h: JSON.stringify({ cmd: name, args: rest, strings: keys }), s: strings };
  };

  // A reply is one string: a status character, then the JSON value, the string value
  // itself or the failure text.
  const decodeReply = (reply) => {
    if (typeof reply !== 'string' || reply.length === 0) throw 'The shell sent an empty reply';
    switch (reply.charCodeAt(0)) {
      case 0x30: return JSON.parse(reply.slice(1));
      case 0x31: return reply.slice(1);
      default: throw reply.slice(1);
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
