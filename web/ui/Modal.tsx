// The overlay every hand-written dialog of the page opens in: a full-window layer that centres
// one panel. Each dialog brings its own classes for both, so each looks as it always has.
//
// While it is open the dialog holds the keyboard and the pointer: everything in the page that is
// neither the layer nor one of its ancestors is inert (no focus, no clicks, no typing into the
// note behind), and Tab goes round the dialog's own controls. The window's own key listeners
// (Ctrl+S, Escape, the Alt marker) still hear every key, since the focus stays in the page.
import { useLayoutEffect, useRef } from 'react';
import type { ReactNode } from 'react';

export interface ModalProps {
  /** Classes of the full-window layer (fixed, covering the window, centring its panel). */
  overlayClassName: string;
  /** Classes of the centred panel. */
  panelClassName: string;
  /** The element that is the dialog for assistive technology: the layer or the panel. */
  dialogOn: 'overlay' | 'panel';
  children: ReactNode;
  /** Shown inside the layer after the panel: a dialog opened from this one, over it. */
  after?: ReactNode;
}

const dialogAttributes = { role: 'dialog', 'aria-modal': true } as const;

// How many open dialogs hold each element inert. An element that was inert before any dialog
// opened is someone else's and is left alone.
const holds = new Map<Element, number>();

function hold(element: Element) {
  const count = holds.get(element) ?? 0;
  if (count === 0 && element.hasAttribute('inert')) return false;
  holds.set(element, count + 1);
  if (count === 0) element.setAttribute('inert', '');
  return true;
}

function release(element: Element) {
  const count = holds.get(element) ?? 0;
  if (count <= 1) {
    holds.delete(element);
    element.removeAttribute('inert');
  } else {
    holds.set(element, count - 1);
  }
}

// The open dialogs' layers. The one on top, the last in the page (a dialog opened from another
// sits inside its layer, after its panel), is the one that takes Tab.
const open = new Set<HTMLElement>();

function onTop(layer: HTMLElement): boolean {
  for (const other of open) {
    if (other !== layer && layer.compareDocumentPosition(other) & Node.DOCUMENT_POSITION_FOLLOWING) return false;
  }
  return true;
}

const CONTROLS = 'a[href], button, input, select, textarea, iframe, [tabindex], [contenteditable]:not([contenteditable="false"])';

/** The dialog's controls that Tab reaches, in the page's order. */
function controlsOf(layer: HTMLElement): HTMLElement[] {
  return [...layer.querySelectorAll<HTMLElement>(CONTROLS)].filter(
    (e) =>
      e.tabIndex >= 0 &&
      !(e as HTMLButtonElement).disabled &&
      !(e instanceof HTMLInputElement && e.type === 'hidden') &&
      !e.closest('[inert], [hidden]'),
  );
}

export function Modal({ overlayClassName, panelClassName, dialogOn, children, after }: ModalProps) {
  const layerRef = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const layer = layerRef.current;
    if (!layer) return;
    const held = new Set<Element>();
    const holdBeside = (element: Element, keep: Element) => {
      if (element !== keep && !held.has(element) && element.tagName !== 'SCRIPT' && hold(element)) held.add(element);
    };
    // Every ancestor's other children, up to the body: that covers the whole page but the path.
    const path: Element[] = [];
    for (let node: Element = layer; node.parentElement && node !== document.body; node = node.parentElement) {
      path.push(node);
      for (const sibling of node.parentElement.children) holdBeside(sibling, node);
    }
    // What joins the page beside the path while the dialog is open is held too.
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        const keep = path.find((node) => node.parentElement === record.target);
        if (!keep) continue;
        for (const added of record.addedNodes) if (added instanceof Element) holdBeside(added, keep);
      }
    });
    for (const node of path) if (node.parentElement) observer.observe(node.parentElement, { childList: true });

    // A focus left on what is now inert is let go; the dialog sets its own first focus, if any.
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused !== document.body && !layer.contains(focused)) focused.blur();

    open.add(layer);
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
      if (!onTop(layer)) return;
      const controls = controlsOf(layer);
      if (controls.length === 0) {
        e.preventDefault();
        return;
      }
      const first = controls[0];
      const last = controls[controls.length - 1];
      const at = controls.indexOf(document.activeElement as HTMLElement);
      // From the dialog's ends the focus goes round; from the body or anything that is no control
      // of the dialog it goes in. Between two controls the page's own order applies.
      let next: HTMLElement | null = null;
      if (at === -1) next = e.shiftKey ? last : first;
      else if (e.shiftKey && at === 0) next = last;
      else if (!e.shiftKey && at === controls.length - 1) next = first;
      if (next) {
        e.preventDefault();
        next.focus();
      }
    };
    window.addEventListener('keydown', onKeyDown);

    return () => {
      window.removeEventListener('keydown', onKeyDown);
      open.delete(layer);
      observer.disconnect();
      for (const element of held) release(element);
    };
  }, []);

  return (
    <div
      ref={layerRef}
      className={overlayClassName}
      {...(dialogOn === 'overlay' ? dialogAttributes : {})}
    >
      <div {...(dialogOn === 'panel' ? dialogAttributes : {})} className={panelClassName}>
        {children}
      </div>
      {after}
    </div>
  );
}

export default Modal;
