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

  // A text that is not well-formed UTF-16 (a lone surrogate) has no UTF-8 form: the host's
  // read of it would stop at the surrogate and a command would get the text cut short. Such
  // an argument travels as an empty string with its key in `notUnicode`, and the host refuses
  // the call before any command sees it.
  const wellFormed = typeof String.prototype.isWellFormed === 'function'
    ? (text) => text.isWellFormed()
    : (() => {
        const lone = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/;
        return (text) => !lone.test(text);
      })();

  // A long text goes as a list of pieces, so the host turns one piece at a time into UTF-8
  // and never holds a second whole copy of it. A piece never ends between the two halves of
  // a surrogate pair.
  const PIECE = 1 << 20;
  const pieces = (text) => {
    if (text.length <= PIECE) return text;
    const out = [];
    for (let at = 0; at < text.length;) {
      let end = Math.min(at + PIECE, text.length);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      out.push(text.slice(at, end));
      at = end;
    }
    return out;
  };

  // One message per call: the JSON header alone when no argument is a string (most calls,
  // and the cheapest value to carry), else {h: header, s: [strings]}, whose strings the host
  // reads straight from the script value.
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
      return JSON.stringify({ cmd: name, args: args === undefined ? {} : args });
    const names = Object.keys(args);
    if (names.length === 0) return '{"cmd":' + JSON.stringify(name) + '}';
    const rest = {};
    const keys = [];
    const strings = [];
    let notUnicode;
    for (const key of names) {
      const value = args[key];
      if (typeof value === 'string') {
        keys.push(key);
        if (wellFormed(value)) {
          strings.push(value.length > PIECE ? pieces(value) : value);
        } else {
          (notUnicode || (notUnicode = [])).push(key);
          strings.push('');
        }
      } else {
        rest[key] = value;
      }
    }
    if (keys.length === 0) return JSON.stringify({ cmd: name, args: rest });
    const header = { cmd: name, args: rest, strings: keys };
    if (notUnicode) header.notUnicode = notUnicode;
    return { h: JSON.stringify(header), s: strings };
  };

  // A reply is the status character, then the JSON value, the string value itself or the
  // failure text: one string when short, [status, piece, ...] when long.
  const decodeReply = (reply) => {
    let status;
    let text;
    if (typeof reply === 'string' && reply.length > 0) {
      status = reply[0];
      text = reply.slice(1);
    } else if (Array.isArray(reply) && reply.length >= 1 && typeof reply[0] === 'string') {
      status = reply[0];
      text = reply.length === 2 ? reply[1] : reply.slice(1).join('');
    } else {
      throw 'The shell sent an empty reply';
    }
    switch (status) {
      case '0': return JSON.parse(text);
      case '1': return text;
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
