// A click on a veskel opens its reveal dialog, and the user types the pass phrase right after it.
// Two things must not happen to the note meanwhile. The editor puts its selection on what a
// press lands on, which for a veskel is the veskel itself; and the web view may hand the page
// keys typed right after a quick click before the release it is still holding back. Those keys
// would replace the selected veskel by the pass phrase as text.
//
// So the press that lands on a veskel selects nothing (the editor still sees it, and its click
// handling opens the dialog on the release), and every key from that press until the dialog has
// the focus is held from the page: handed to the dialog's field, in the order typed, when the
// press ends as a click on the veskel; dropped when it ends otherwise (released elsewhere,
// dragged), the editor getting the keys again from that release on. A drag that starts on a
// veskel still selects the range it covers, as any drag does.
import { Plugin, PluginKey } from '@tiptap/pm/state';

/** A key held for the dialog's field. */
export type HeldKey = { text: string } | { key: 'Enter' | 'Backspace' };

export const VESKEL_SELECTOR = 'span[data-type="veskelNode"]';

function heldKey(e: KeyboardEvent): HeldKey | null {
  if (e.isComposing || e.ctrlKey || e.metaKey || e.altKey) return null;
  if (e.key === 'Enter' || e.key === 'Backspace') return { key: e.key };
  return Array.from(e.key).length === 1 ? { text: e.key } : null;
}

const onVeskel = (e: MouseEvent) => e.button === 0 && e.target instanceof Element && e.target.closest(VESKEL_SELECTOR) !== null;

/**
 * The editor's selection stays where it is while a press on a veskel is handled: the selection
 * the editor makes for the press point is refused. Moves after the press select as ever.
 */
export function veskelPressPlugin(): Plugin {
  let pressing = false;
  return new Plugin({
    key: new PluginKey('veskelPress'),
    view(view) {
      // Around the editor's own press handler: set before it (capturing), cleared after it.
      const before = (e: MouseEvent) => {
        pressing = onVeskel(e);
      };
      const after = () => {
        pressing = false;
      };
      view.dom.addEventListener('mousedown', before, true);
      view.dom.addEventListener('mousedown', after);
      return {
        destroy() {
          view.dom.removeEventListener('mousedown', before, true);
          view.dom.removeEventListener('mousedown', after);
          pressing = false;
        },
      };
    },
    filterTransaction: (tr) => !(pressing && tr.getMeta('pointer') === true && !tr.docChanged),
  });
}

export interface VeskelPressGuard {
  /** Watches presses in the editor's element; listens after the editor's own handler. */
  attach(dom: HTMLElement): () => void;
  /** The editor took the release as a click on a veskel: the keys wait for the dialog. */
  clicked(): void;
  /** The dialog's field has the focus: the hold ends, and the keys typed meanwhile are returned. */
  take(): HeldKey[];
}

export function createVeskelPressGuard(): VeskelPressGuard {
  let state: 'idle' | 'pressed' | 'clicked' = 'idle';
  let keys: HeldKey[] = [];
  let win: Window | null = null;

  const onKey = (e: KeyboardEvent) => {
    e.preventDefault();
    e.stopImmediatePropagation();
    const key = heldKey(e);
    if (key) keys.push(key);
  };
  const onRelease = () => {
    if (state === 'clicked') stopWatchingPointer();
    else end();
  };
  const onBlur = (e: Event) => {
    if (e.target === win) end();
  };
  // Any press after the one that opened the hold (a second click, a press in the dialog) ends it.
  const onLaterPress = () => {
    if (state === 'clicked') end();
  };

  function stopWatchingPointer() {
    win?.removeEventListener('mouseup', onRelease);
    win?.removeEventListener('dragstart', end, true);
  }

  function end() {
    if (win) {
      stopWatchingPointer();
      win.removeEventListener('keydown', onKey, true);
      win.removeEventListener('blur', onBlur);
      win.removeEventListener('mousedown', onLaterPress, true);
    }
    win = null;
    state = 'idle';
    keys = [];
  }

  function start(w: Window) {
    end();
    win = w;
    state = 'pressed';
    w.addEventListener('keydown', onKey, true);
    // In the bubbling phase on the window: after the editor's own release handler (on the
    // document), which has told whether the press ended as a click on the veskel.
    w.addEventListener('mouseup', onRelease);
    w.addEventListener('dragstart', end, true);
    w.addEventListener('blur', onBlur);
    w.addEventListener('mousedown', onLaterPress, true);
  }

  const onPress = (e: MouseEvent) => {
    if (state !== 'idle') end();
    const view = e.target instanceof Element ? e.target.ownerDocument.defaultView : null;
    if (onVeskel(e) && view) start(view);
  };

  return {
    attach(dom) {
      dom.addEventListener('mousedown', onPress);
      return () => {
        dom.removeEventListener('mousedown', onPress);
        end();
      };
    },
    clicked() {
      if (state === 'pressed') state = 'clicked';
    },
    take() {
      if (state !== 'clicked') return [];
      const taken = keys;
      end();
      return taken;
    },
  };
}
