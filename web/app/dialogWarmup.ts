// Without a GPU the web view composites with a software rasteriser, which prepares the drawing
// of a backdrop blur (its shaders, compiled on the CPU) the first time one is on screen: the
// first dialog with a blurred background held the window on the old frame for most of a
// second, and every later one showed within a frame or two. So once compositing is on, no
// password is being asked for (the lock screen, or a dialog that asks for one) and the page has
// been quiet for a moment, a layer like those dialogs' (full-window, over everything, with the
// same backdrop blur) is shown for a few frames, and the compositor prepares the blur then,
// while nobody waits for it. That preparation holds the frames for its time, so it never comes
// while a password is typed or while the page is busy drawing (an unlock).
//
// The layer shows nothing: its backdrop is blurred and then made fully transparent (a second
// backdrop filter, opacity 0), so the compositor draws the blur and puts none of it on screen;
// it takes no pointer and is hidden from assistive technology. Being over everything, as the
// dialogs are, it moves nothing else of the page into layers of its own. It lives inside the
// page's root element and is gone after the frames, once per page load.
//
// The blur is not all a dialog's first drawing waits for: its card (rounded, with a wide soft
// shadow) and its texts at sizes and weights the page shows nowhere else are drawn for the first
// time too, their glyphs rasterised and the bold faces loaded then. So the layer holds a card
// like the dialogs', with a line of text in each of their text styles. The card is a layer of
// its own at opacity 0: the web view paints it into its own backing (which draws the glyphs and
// the shadow once) and the compositor puts none of it on screen.

/** The backdrop blur of the page's blurred dialogs; the warm-up layer uses the same one. */
export const DIALOG_BACKDROP_BLUR = 'backdrop-blur-sm';

/** True while the web view composites its layers (a backdrop blur is drawn only then). */
export const COMPOSITING_QUERY = '(-webkit-transform-3d)';

/** How long the page must see no input and no change before the warm-up runs, in ms. */
export const QUIET_MS = 500;

/** While the page holds one of these, a password is being asked for: no warm-up then. */
const ASKS_PASSWORD = 'input[type="password"]';

/** The card of the page's blurred dialogs, as the warm-up draws it (never visible). */
export const CARD_CLASSES = 'w-[500px] rounded-xl border border-gray-200 bg-white p-8 font-sans shadow-xl';

/** The text styles of the blurred dialogs: each is drawn once in the card. */
export const DIALOG_TEXT_STYLES = [
  'text-lg font-semibold',
  'text-base font-bold',
  'text-sm',
  'text-sm font-medium',
  'text-sm tracking-widest',
  'text-xs',
  'text-[10px] font-semibold uppercase tracking-wider',
] as const;

/** The glyphs drawn in each text style: letters, digits and the common marks of the dialogs. */
const SAMPLE = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 .,:;!?\'"()-/…•';

/** Frames the layer stays for: the compositor has drawn it by the second. */
export const WARMUP_FRAMES = 3;

const INPUT_EVENTS = ['keydown', 'pointerdown', 'wheel', 'input'] as const;

/**
 * Starts the warm-up for the page whose content React renders into `root`. Returns a function
 * that stops it (a layer already shown is taken away).
 */
export function startDialogWarmup(root: HTMLElement, win: Window = window): () => void {
  let stopped = false;
  let quietTimer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined;
  let layer: HTMLElement | undefined;
  let observer: MutationObserver | undefined;
  const compositing = win.matchMedia(COMPOSITING_QUERY);

  const stopWatching = () => {
    compositing.removeEventListener('change', onCompositing);
    for (const name of INPUT_EVENTS) win.removeEventListener(name, restartQuiet, true);
    observer?.disconnect();
    observer = undefined;
    if (quietTimer !== undefined) win.clearTimeout(quietTimer);
    quietTimer = undefined;
  };

  const finish = () => {
    if (frame !== undefined) win.cancelAnimationFrame(frame);
    frame = undefined;
    layer?.remove();
    layer = undefined;
  };

  const show = () => {
    quietTimer = undefined;
    // The page's next change (the lock screen or the dialog going away) starts the wait anew.
    if (root.querySelector(ASKS_PASSWORD)) return;
    stopWatching();
    layer = win.document.createElement('div');
    layer.className = `pointer-events-none fixed inset-0 z-[2147483647] ${DIALOG_BACKDROP_BLUR} backdrop-opacity-0`;
    layer.setAttribute('aria-hidden', 'true');
    layer.dataset.dialogWarmup = '';
    const card = win.document.createElement('div');
    card.className = `mx-auto mt-24 opacity-0 will-change-transform ${CARD_CLASSES}`;
    for (const style of DIALOG_TEXT_STYLES) {
      const line = win.document.createElement('p');
      line.className = `${style} text-gray-900`;
      line.textContent = SAMPLE;
      card.appendChild(line);
    }
    layer.appendChild(card);
    root.appendChild(layer);
    let left = WARMUP_FRAMES;
    const tick = () => {
      left -= 1;
      if (left > 0) frame = win.requestAnimationFrame(tick);
      else finish();
    };
    frame = win.requestAnimationFrame(tick);
  };

  function restartQuiet() {
    if (quietTimer !== undefined) win.clearTimeout(quietTimer);
    quietTimer = win.setTimeout(show, QUIET_MS);
  }

  // Compositing is on: wait for the page to be quiet (no typing, no pointer, nothing changing
  // in it, such as an unlock drawing the notes) for a moment, then show the layer.
  const whenQuiet = () => {
    compositing.removeEventListener('change', onCompositing);
    for (const name of INPUT_EVENTS) win.addEventListener(name, restartQuiet, true);
    observer = new MutationObserver(restartQuiet);
    observer.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
    restartQuiet();
  };

  function onCompositing() {
    if (!stopped && compositing.matches) whenQuiet();
  }

  if (compositing.matches) whenQuiet();
  else compositing.addEventListener('change', onCompositing);

  return () => {
    stopped = true;
    stopWatching();
    finish();
  };
}
