// The warm-up of the dialogs' backdrop blur: one layer, only once compositing is on, no password
// is asked for and the page has been quiet, inside the root element, for a few frames, once; and
// the same blur as every blurred dialog of the page.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { COMPOSITING_QUERY, DIALOG_BACKDROP_BLUR, QUIET_MS, WARMUP_FRAMES, startDialogWarmup } from './dialogWarmup';

/** A window whose compositing can be switched on, with animation frames run by hand. */
function fakeWindow(compositingOn: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: compositingOn,
    media: COMPOSITING_QUERY,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  let frames = new Map<number, FrameRequestCallback>();
  let next = 1;
  const win = {
    matchMedia: vi.fn((media: string) => {
      if (media !== COMPOSITING_QUERY) throw new Error(`unexpected query ${media}`);
      return query;
    }),
    requestAnimationFrame: (fn: FrameRequestCallback) => {
      frames.set(next, fn);
      return next++;
    },
    cancelAnimationFrame: (id: number) => frames.delete(id),
    setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
    clearTimeout: (id: ReturnType<typeof setTimeout>) => clearTimeout(id),
    addEventListener: window.addEventListener.bind(window),
    removeEventListener: window.removeEventListener.bind(window),
    document,
  } as unknown as Window;
  return {
    win,
    compositingListeners: listeners,
    turnCompositingOn() {
      query.matches = true;
      for (const fn of [...listeners]) fn();
    },
    /** Runs the frame callbacks now due; returns how many ran. */
    frame() {
      const due = frames;
      frames = new Map();
      for (const fn of due.values()) fn(0);
      return due.size;
    },
  };
}

const layers = (root: HTMLElement) => root.querySelectorAll('[data-dialog-warmup]');

describe('startDialogWarmup', () => {
  let root: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    root = document.createElement('div');
    root.id = 'root';
    root.innerHTML = '<div class="flex h-screen"><aside>Notes</aside><main><input aria-label="title"></main></div>';
    document.body.appendChild(root);
  });
  afterEach(() => {
    root.remove();
    vi.useRealTimers();
  });

  it('waits for compositing, then for a quiet page, shows one hidden layer for a few frames, once', async () => {
    const w = fakeWindow(false);
    const bodyBefore = document.body.children.length;
    startDialogWarmup(root, w.win);
    await vi.advanceTimersByTimeAsync(QUIET_MS * 5);
    expect(layers(root)).toHaveLength(0);

    w.turnCompositingOn();
    await vi.advanceTimersByTimeAsync(QUIET_MS - 1);
    expect(layers(root)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const [layer] = layers(root) as NodeListOf<HTMLElement>;
    expect(layer).toBeDefined();
    expect(layer.parentElement).toBe(root);
    expect(document.body.children.length).toBe(bodyBefore);
    expect(layer.className.split(' ')).toEqual(
      expect.arrayContaining([DIALOG_BACKDROP_BLUR, 'backdrop-opacity-0', 'fixed', 'inset-0', 'pointer-events-none', 'z-[2147483647]']),
    );
    expect(layer.getAttribute('aria-hidden')).toBe('true');
    // Its only content is the card, which the compositor never puts on screen.
    expect(layer.children).toHaveLength(1);
    expect(layer.firstElementChild!.className.split(' ')).toEqual(expect.arrayContaining(['opacity-0', 'will-change-transform']));
    expect(layer.querySelectorAll('input, button, a, [tabindex]')).toHaveLength(0);

    for (let i = 1; i < WARMUP_FRAMES; i += 1) {
      expect(w.frame()).toBe(1);
      expect(layers(root)).toHaveLength(1);
    }
    expect(w.frame()).toBe(1);
    expect(layers(root)).toHaveLength(0);
    expect(w.frame()).toBe(0);

    // Once per page load: later changes, input or compositing news bring no second layer.
    w.turnCompositingOn();
    root.firstElementChild!.appendChild(document.createElement('span'));
    await vi.advanceTimersByTimeAsync(QUIET_MS * 5);
    expect(layers(root)).toHaveLength(0);
    expect(w.compositingListeners.size).toBe(0);
  });

  it.each([
    ['a key', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }))],
    ['a pointer press', () => root.dispatchEvent(new Event('pointerdown', { bubbles: true }))],
    ['typing into a field', () => root.querySelector('input')!.dispatchEvent(new Event('input', { bubbles: true }))],
    ['the page changing', () => root.firstElementChild!.appendChild(document.createElement('p'))],
    ['an attribute changing', () => root.firstElementChild!.setAttribute('data-x', '1')],
  ])('%s during the quiet time puts the layer off by a whole quiet time', async (_, act) => {
    const w = fakeWindow(true);
    startDialogWarmup(root, w.win);
    await vi.advanceTimersByTimeAsync(QUIET_MS - 100);
    act();
    await vi.advanceTimersByTimeAsync(QUIET_MS - 1);
    expect(layers(root)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(layers(root)).toHaveLength(1);
  });

  it('holds off while a password is asked for: the lock screen, then a dialog asking for one', async () => {
    const w = fakeWindow(true);
    const lock = document.createElement('form');
    lock.innerHTML = '<input type="password" placeholder="Space password...">';
    root.appendChild(lock);
    startDialogWarmup(root, w.win);
    await vi.advanceTimersByTimeAsync(QUIET_MS * 10);
    expect(layers(root)).toHaveLength(0);

    // The unlock: the lock screen goes, the notes are drawn, then the page is quiet.
    lock.remove();
    await vi.advanceTimersByTimeAsync(QUIET_MS / 2);
    root.firstElementChild!.appendChild(document.createElement('p'));
    await vi.advanceTimersByTimeAsync(QUIET_MS - 1);
    expect(layers(root)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(layers(root)).toHaveLength(1);
  });

  it('stops: nothing before compositing, no layer later, and a layer shown goes at once', async () => {
    const early = fakeWindow(false);
    const stopEarly = startDialogWarmup(root, early.win);
    stopEarly();
    early.turnCompositingOn();
    await vi.advanceTimersByTimeAsync(QUIET_MS * 2);
    expect(layers(root)).toHaveLength(0);

    const late = fakeWindow(true);
    const stopLate = startDialogWarmup(root, late.win);
    await vi.advanceTimersByTimeAsync(QUIET_MS);
    expect(layers(root)).toHaveLength(1);
    stopLate();
    expect(layers(root)).toHaveLength(0);
    expect(late.frame()).toBe(0);
  });
});

// The layer warms the blur the dialogs draw only when both use the same one.
describe('the blurred dialogs', () => {
  const texts = import.meta.glob<string>(
    ['../{app,model,ui,notes,workspace,webshell}/*.{ts,tsx}', '../styles/*.css', '!../**/*.test.{ts,tsx}', '!./dialogWarmup.ts'],
    { query: '?raw', import: 'default', eager: true },
  );

  it("use the warm-up layer's backdrop blur and no other backdrop filter", () => {
    const found = new Map<string, string[]>();
    for (const [file, text] of Object.entries(texts)) {
      for (const m of text.matchAll(/\bbackdrop-(?:blur|filter|brightness|contrast|saturate)[\w[\]().-]*/g)) {
        found.set(m[0], [...(found.get(m[0]) ?? []), file]);
      }
    }
    // The change of password and the reveal dialog, at least.
    expect((found.get(DIALOG_BACKDROP_BLUR) ?? []).length).toBeGreaterThanOrEqual(2);
    expect([...found.keys()]).toEqual([DIALOG_BACKDROP_BLUR]);
  });
});
