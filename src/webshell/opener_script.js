// The opener's link rule: a primary-button click that nothing else handled, without Meta or
// Alt, on a link that opens a new window (target "_blank", or Ctrl/Shift held) to an http,
// https, mailto or tel address, opens that address outside the window.
(() => {
  'use strict';
  const outside = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const path = typeof e.composedPath === 'function' ? e.composedPath() : [e.target];
    const link = path.find((n) => n instanceof HTMLAnchorElement || n instanceof SVGAElement);
    if (!link) return;
    const href = link instanceof SVGAElement ? link.href.baseVal : link.href;
    if (!href) return;
    const target = link instanceof SVGAElement ? link.target.baseVal : link.target;
    if (!(target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch {
      return;
    }
    if (!outside.has(url.protocol)) return;
    e.preventDefault();
    const ipc = window.__TOLVASSE_IPC__;
    if (ipc) ipc.invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();
