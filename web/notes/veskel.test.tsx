import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { Editor } from '@tiptap/core';
import type { Editor as ReactEditor } from '@tiptap/react';
import StarterKit from '@tiptap/starter-kit';
import TextStyle from '@tiptap/extension-text-style';
import Color from '@tiptap/extension-color';
import { invoke } from '../webshell';
import { veskelNode } from './veskelNode';
import { sha256Hex } from './sha256Hex';
import { RadarProvider } from './RadarProvider';
import { SealDialog } from './SealDialog';
import { installDomShims, note, renderScreen, i18n } from '../test/editorHarness';
import { render } from '@testing-library/react';

vi.mock('../webshell', () => ({ invoke: vi.fn(), save: vi.fn() }));
vi.mock('@tiptap/react', async (orig) => ({ ...(await orig<object>()), ...(await import('../test/bubbleMenuStub')) }));

const invokeMock = vi.mocked(invoke);
// SHA-256 of the UTF-8 bytes, from an independent tool.
const DIGESTS: Record<string, string> = {
  '': 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855',
  abc: 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
  '密码 é': '320f4589f25f007486ed6987943b2f99acbf1dbef491d84c9a6215ca383622e9',
  '  padded  ': '3d4a55719d2ebc89e0e90d5c6ca663ba4871cb0aa98603cf716bf343db149465',
  key: '2c70e12b7a0646f92279f427c7b38e7334d8e5389cff167a1dc30e73f826b683',
  right: '27042f4e6eca7d0b2a7ee4026df2ecfa51d3339e6d122aa099118ecd8563bad9',
  k: '8254c329a92850f6d539dd376f4816ee2764517da5e0235514af433164480d7a',
  first: 'a7937b64b8caa58f03721bb6bacf5c78cb235febe0e70b1b84cd99541461a08e',
};
const hex = (text: string) => DIGESTS[text];
const SECRET = 'v1:c2VhbGVk';
const span = (cover: string, secret: string) =>
  `<span data-cover="${cover}" data-secret="${secret}" class="veskel-mark" data-type="veskelNode" contenteditable="false">${cover}</span>`;

beforeAll(installDomShims);
beforeEach(() => {
  invokeMock.mockReset();
});
afterEach(() => vi.useRealTimers());

describe('veskel node in note HTML', () => {
  const headless = (content: string) => new Editor({ extensions: [StarterKit, veskelNode, TextStyle, Color], content });

  it.each([
    ['writes the five attributes in order', `<p>a${span('cover', SECRET)}b</p>`, `<p>a${span('cover', SECRET)}b</p>`],
    ['reads the attributes only: own text ignored, other classes allowed, missing ones empty', '<p><span class="x veskel-mark" data-cover="c">other</span></p>', `<p>${span('c', '')}</p>`],
    ['keeps marks applied over it', `<p><strong>${span('c', SECRET)}</strong></p>`, `<p><strong>${span('c', SECRET)}</strong></p>`],
  ])('%s', (_name, input, output) => {
    const ed = headless(input);
    expect(ed.getHTML()).toBe(output);
    // What was written reads back to the same node.
    expect(headless(ed.getHTML()).getHTML()).toBe(output);
    ed.destroy();
  });

  it('carries characters that need escaping through write and read', () => {
    const ed = headless('<p>x</p>');
    const attrs = { coverText: '<b> & "q" \'s', encryptedSecret: 'v1:a+b/c==' };
    ed.chain().setTextSelection({ from: 1, to: 2 }).setVeskelNode(attrs).run();
    const back = headless(ed.getHTML());
    expect(back.state.doc.firstChild?.firstChild?.attrs).toEqual(attrs);
    expect(back.getHTML()).toBe(ed.getHTML());
    ed.destroy();
    back.destroy();
  });

  it('setVeskelNode replaces the selection, joining blocks around it', () => {
    const ed = headless('<p>ab</p><p>cd</p>');
    ed.chain().setTextSelection({ from: 2, to: 6 }).setVeskelNode({ coverText: 'b c', encryptedSecret: SECRET }).run();
    expect(ed.getHTML()).toBe(`<p>a${span('b c', SECRET)}d</p>`);
    ed.destroy();
  });
});

describe('sha256Hex', () => {
  it.each(['', 'abc', '密码 é', '  padded  '])('hashes %j over its UTF-8 bytes', async (text) => {
    expect(await sha256Hex(text)).toBe(hex(text));
  });
});

// --- Seal and reveal through the screen ---------------------------------------------------------

function selectAndSeal(editor: ReactEditor, from: number, to: number) {
  act(() => {
    editor.commands.setTextSelection({ from, to });
  });
  fireEvent.click(screen.getByRole('button', { name: 'Veskel' }));
}

const dialogButton = (name: string) => within(screen.getByRole('dialog')).getByRole('button', { name });
const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const type = (placeholder: string, value: string) => fireEvent.change(field(placeholder), { target: { value } });

function clickVeskel(editor: ReactEditor, index = 0) {
  const el = editor.view.dom.querySelectorAll('span.veskel-mark')[index] as HTMLElement;
  const pos = editor.view.posAtDOM(el, 0);
  const event = new MouseEvent('click', { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'target', { value: el });
  let handled = false;
  act(() => {
    handled = Boolean(editor.view.someProp('handleClick', (f) => f(editor.view, pos, event)));
  });
  return handled;
}

describe('seal', () => {
  it('first seal asks twice and fixes the hash; the next seal in the unlock asks nothing', async () => {
    invokeMock.mockImplementation(async (cmd, args) => (cmd === 'encrypt_secret' ? `v1:${(args as { plaintext: string }).plaintext}` : ''));
    const { host, editor } = await renderScreen([note('1', '<p>Hello world</p>')]);
    selectAndSeal(editor(), 1, 6);
    expect(screen.getByPlaceholderText('Enter veskel...')).toHaveValue('Hello');
    type('Veskel Key (immutable)', 'key');
    type('Confirm Veskel Key', 'kez');
    fireEvent.click(dialogButton('Save'));
    await screen.findByText('Keys do not match!');
    expect(host().docs[0].veskelKeyHash).toBeUndefined();
    type('Confirm Veskel Key', 'key');
    type('Enter veskel...', 'the secret');
    fireEvent.click(dialogButton('Save'));
    await waitFor(() => expect(screen.queryByText('Seal Veskel')).toBeNull());
    expect(invokeMock).toHaveBeenCalledWith('encrypt_secret', { plaintext: 'the secret', key: 'key' });
    expect(editor().getHTML()).toBe(`<p>${span('Hello', 'v1:the secret')} world</p>`);
    expect(host().docs[0].veskelKeyHash).toBe(hex('key'));
    expect(host().sessionKeys.get('1')).toBe('key');

    selectAndSeal(editor(), 3, 8);
    expect(screen.queryByPlaceholderText('Veskel Key...')).toBeNull();
    expect(screen.queryByPlaceholderText('Confirm Veskel Key')).toBeNull();
    fireEvent.click(dialogButton('Save'));
    await waitFor(() => expect(editor().view.dom.querySelectorAll('span.veskel-mark')).toHaveLength(2));
    expect(invokeMock).toHaveBeenLastCalledWith('encrypt_secret', { plaintext: 'world', key: 'key' });
  });

  it('on a note with a hash a different pass phrase is refused without a host call', async () => {
    const { editor } = await renderScreen([note('1', '<p>Hello</p>', { veskelKeyHash: hex('right') })]);
    selectAndSeal(editor(), 1, 6);
    expect(screen.queryByPlaceholderText('Confirm Veskel Key')).toBeNull();
    expect(screen.getByText('Verify your Veskel Key')).toBeInTheDocument();
    type('Veskel Key...', 'wrong');
    fireEvent.click(dialogButton('Save'));
    await screen.findByText('Incorrect Key.');
    expect(invokeMock).not.toHaveBeenCalled();
  });

  it('a host failure shows "Encryption failed", inserts nothing and keeps the new hash and session pass phrase', async () => {
    invokeMock.mockRejectedValue('Key derivation failed: out of memory');
    const { host, editor } = await renderScreen([note('1', '<p>Hello</p>')]);
    selectAndSeal(editor(), 1, 6);
    type('Veskel Key (immutable)', 'k');
    type('Confirm Veskel Key', 'k');
    fireEvent.click(dialogButton('Save'));
    await screen.findByText('Encryption failed');
    expect(editor().getHTML()).toBe('<p>Hello</p>');
    expect(host().docs[0].veskelKeyHash).toBe(hex('k'));
    expect(host().sessionKeys.get('1')).toBe('k');
  });

  it('a double press of Save seals and inserts once', async () => {
    let resolve: (v: string) => void = () => {};
    invokeMock.mockImplementation(() => new Promise((r) => (resolve = r as (v: string) => void)));
    const { editor } = await renderScreen([note('1', '<p>Hello</p>', { veskelKeyHash: hex('k') })]);
    selectAndSeal(editor(), 1, 6);
    type('Veskel Key...', 'k');
    const save = dialogButton('Save');
    fireEvent.click(save);
    fireEvent.click(save);
    await waitFor(() => expect(invokeMock).toHaveBeenCalledTimes(1));
    await act(async () => resolve(SECRET));
    await waitFor(() => expect(screen.queryByText('Seal Veskel')).toBeNull());
    expect(invokeMock).toHaveBeenCalledTimes(1);
    expect(editor().view.dom.querySelectorAll('span.veskel-mark')).toHaveLength(1);
  });

  // Positions: the paragraph opens at 0, so its first character is at 1; a veskel or an image is
  // one position wide.
  it.each([
    ['only veskels or images', `<p>${span('c', SECRET)}<img src="data:image/png;base64,AA=="></p>`, 1, 3],
    ['text around a veskel', `<p>ab${span('c', SECRET)}cd</p>`, 2, 5],
    ['a veskel at its end', `<p>ab${span('c', SECRET)}</p>`, 1, 4],
    ['a veskel in a second paragraph', `<p>ab</p><p>${span('c', SECRET)}x</p>`, 1, 7],
    ['a veskel inside bold text', `<p><strong>a${span('c', SECRET)}b</strong></p>`, 1, 4],
  ])('the veskel button does nothing for a selection holding %s', async (_name, html, from, to) => {
    const { editor } = await renderScreen([note('1', html)]);
    const before = editor().getHTML();
    selectAndSeal(editor(), from, to);
    expect(screen.queryByText('Seal Veskel')).toBeNull();
    expect(editor().getHTML()).toBe(before);
    expect(invokeMock).not.toHaveBeenCalled();
  });

  it('a selection that ends just before a veskel still seals', async () => {
    const { editor } = await renderScreen([note('1', `<p>ab${span('c', SECRET)}</p>`)]);
    selectAndSeal(editor(), 1, 3);
    expect(screen.getByPlaceholderText('Enter veskel...')).toHaveValue('ab');
  });
});

describe('seal dialog', () => {
  it('writes the secret in the colour of the other fields, not in its label\'s grey', () => {
    const noop = () => undefined;
    render(
      <SealDialog coverText="c" sealKey="" onSealKeyChange={noop} confirmKey="" onConfirmKeyChange={noop}
        secret="prefilled" onSecretChange={noop} error="" hasKeyHash={false} hasSessionKey={false}
        onCancel={noop} onSeal={noop} />,
    );
    const secret = screen.getByPlaceholderText('Enter veskel...');
    expect(secret.closest('label')).toHaveClass('text-gray-500');
    // The pass-phrase fields inherit the editor column's slate body colour; the secret names it.
    expect(secret).toHaveClass('text-slate-700');
    expect(secret.className).not.toMatch(/text-gray-/);
  });
});

describe('reveal', () => {
  type Case = {
    name: string;
    hash?: string;
    reply: { ok: string } | { error: string };
    key: string;
    shown: string | null;
    error: string | null;
    notice: boolean;
    counted: boolean;
    host: number;
    storedHash?: string;
  };
  const cases: Case[] = [
    { name: 'wrong pass phrase on a note with a hash', hash: hex('right'), reply: { ok: 'x' }, key: 'wrong', shown: null, error: 'Incorrect Key.', notice: false, counted: true, host: 0, storedHash: hex('right') },
    { name: 'right pass phrase on a note with a hash', hash: hex('right'), reply: { ok: 'the secret' }, key: 'right', shown: 'the secret', error: null, notice: false, counted: false, host: 2, storedHash: hex('right') },
    { name: 'host refusal on a note without a hash', reply: { error: 'Decryption failed: Incorrect password or corrupted data' }, key: 'k', shown: null, error: 'Incorrect Key.', notice: false, counted: true, host: 1, storedHash: undefined },
    { name: 'newer version', reply: { error: 'ERROR_NEWER_VERSION: v2' }, key: 'k', shown: null, error: null, notice: true, counted: false, host: 1, storedHash: undefined },
    { name: 'first opening pass phrase becomes the hash', reply: { ok: 'line one\nline two' }, key: 'first', shown: 'line one\nline two', error: null, notice: false, counted: false, host: 2, storedHash: hex('first') },
  ];

  it.each(cases)('$name', async (c) => {
    invokeMock.mockImplementation(async () => {
      if ('error' in c.reply) throw c.reply.error;
      return c.reply.ok;
    });
    const { host, editor } = await renderScreen([note('1', `<p>a${span('cover', SECRET)}</p>`, c.hash ? { veskelKeyHash: c.hash } : {})]);
    expect(clickVeskel(editor())).toBe(true);
    expect(screen.getByText('Reveal Veskel')).toBeInTheDocument();
    type('Veskel Key...', c.key);
    fireEvent.keyDown(field('Veskel Key...'), { key: 'Enter' });
    if (c.shown !== null) {
      await waitFor(() => expect(screen.getByTestId('revealed').lastChild?.textContent).toBe(c.shown));
      // Line breaks show as single blanks.
      expect(screen.getByTestId('revealed').lastChild).toHaveClass('whitespace-normal');
      // The text shows before the pass phrase's hash is computed and the pass phrase kept.
      await waitFor(() => expect(host().sessionKeys.get('1')).toBe(c.key));
    } else if (c.notice) {
      await screen.findByText(/newer version/);
      expect(field('Veskel Key...')).toBeDisabled();
    } else {
      await screen.findByText(c.error as string);
    }
    if (c.error === null) expect(screen.queryByText('Incorrect Key.')).toBeNull();
    // A successful manual reveal sets the session pass phrase, which opens the veskel once more.
    await waitFor(() => expect(invokeMock).toHaveBeenCalledTimes(c.host));
    if (c.host) expect(invokeMock).toHaveBeenCalledWith('decrypt_secret', { ciphertext: SECRET, key: c.key });
    expect(host().docs[0].veskelKeyHash).toBe(c.storedHash);
    // Two more counted failures start the lockout exactly when this attempt was counted.
    if (!c.shown) {
      invokeMock.mockRejectedValue('Decryption failed: Incorrect password or corrupted data');
      for (let i = 0; i < 2; i += 1) {
        fireEvent.click(dialogButton('Close'));
        clickVeskel(editor());
        type('Veskel Key...', 'bad');
        fireEvent.click(dialogButton('Reveal'));
        await waitFor(() => expect(field('Veskel Key...').disabled || screen.queryByText('Incorrect Key.') !== null).toBe(true));
      }
      expect(field('Veskel Key...').disabled).toBe(c.counted);
    }
  });

  it('opens automatically with the session pass phrase, and forgets one that does not open it', async () => {
    invokeMock.mockImplementation(async (_cmd, args) => {
      if ((args as { ciphertext: string }).ciphertext === 'v1:other') throw 'Decryption failed: Incorrect password or corrupted data';
      return 'opened';
    });
    const { host, editor } = await renderScreen([note('1', `<p>${span('mine', SECRET)}${span('pasted', 'v1:other')}</p>`, { veskelKeyHash: hex('k') })]);
    clickVeskel(editor());
    type('Veskel Key...', 'k');
    fireEvent.click(dialogButton('Reveal'));
    await screen.findByText('opened');
    fireEvent.click(dialogButton('Close'));
    // Automatic: no typing.
    invokeMock.mockClear();
    clickVeskel(editor(), 0);
    await screen.findByText('opened');
    expect(invokeMock).toHaveBeenCalledWith('decrypt_secret', { ciphertext: SECRET, key: 'k' });
    fireEvent.click(dialogButton('Close'));
    clickVeskel(editor(), 1);
    await waitFor(() => expect(host().sessionKeys.has('1')).toBe(false));
    expect(field('Veskel Key...')).toHaveValue('');
    expect(screen.queryByText('Incorrect Key.')).toBeNull();
  });

  it('a double press of Reveal asks the host and counts once', async () => {
    let reject: (e: string) => void = () => {};
    invokeMock.mockImplementation(() => new Promise((_r, j) => (reject = j)));
    const { editor } = await renderScreen([note('1', `<p>${span('c', SECRET)}</p>`)]);
    clickVeskel(editor());
    type('Veskel Key...', 'k');
    fireEvent.click(dialogButton('Reveal'));
    fireEvent.click(dialogButton('Reveal'));
    await waitFor(() => expect(invokeMock).toHaveBeenCalledTimes(1));
    await act(async () => reject('Decryption failed: Incorrect password or corrupted data'));
    await screen.findByText('Incorrect Key.');
    expect(invokeMock).toHaveBeenCalledTimes(1);
  });
});

describe('seal and reveal keep the note they were opened for', () => {
  // The other note became the active one before Save or Reveal, or while the host worked.
  it.each([['before the press'], ['while the host works']])('seal: another note active %s gets nothing', async (when) => {
    let resolve: (v: string) => void = () => {};
    invokeMock.mockImplementation(() => new Promise((r) => (resolve = r as (v: string) => void)));
    const { host, editor } = await renderScreen([note('1', '<p>Hello</p>'), note('2', '<p>Other</p>')]);
    selectAndSeal(editor(), 1, 6);
    type('Veskel Key (immutable)', 'k');
    type('Confirm Veskel Key', 'k');
    if (when === 'before the press') {
      act(() => host().select('2'));
      fireEvent.click(dialogButton('Save'));
      await act(async () => {});
      expect(invokeMock).not.toHaveBeenCalled();
      expect(host().docs.map((d) => d.veskelKeyHash)).toEqual([undefined, undefined]);
    } else {
      fireEvent.click(dialogButton('Save'));
      await waitFor(() => expect(invokeMock).toHaveBeenCalledTimes(1));
      act(() => host().select('2'));
      await act(async () => resolve(SECRET));
      // The hash and the pass phrase went to the note while it was still the one sealed in.
      expect(host().docs.map((d) => d.veskelKeyHash)).toEqual([hex('k'), undefined]);
    }
    expect(host().sessionKeys.has('2')).toBe(false);
    expect(editor().getHTML()).toBe('<p>Other</p>');
    act(() => host().select('1'));
    expect(editor().getHTML()).toBe('<p>Hello</p>');
  });

  it.each([['before the press'], ['while the host works']])('reveal: another note active %s gets nothing', async (when) => {
    let resolve: (v: string) => void = () => {};
    invokeMock.mockImplementation(() => new Promise((r) => (resolve = r as (v: string) => void)));
    const { host, editor } = await renderScreen([note('1', `<p>${span('c', SECRET)}</p>`), note('2', '<p>Other</p>')]);
    clickVeskel(editor());
    type('Veskel Key...', 'k');
    if (when === 'before the press') {
      act(() => host().select('2'));
      fireEvent.click(dialogButton('Reveal'));
      await act(async () => {});
      expect(invokeMock).not.toHaveBeenCalled();
    } else {
      fireEvent.click(dialogButton('Reveal'));
      await waitFor(() => expect(invokeMock).toHaveBeenCalledTimes(1));
      act(() => host().select('2'));
      await act(async () => resolve('the secret'));
      expect(screen.queryByText('the secret')).toBeNull();
    }
    expect(host().docs.map((d) => d.veskelKeyHash)).toEqual([undefined, undefined]);
    expect(host().sessionKeys.size).toBe(0);
  });
});

describe('reveal lockout', () => {
  const flush = () =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
  it.each([
    [1, 0],
    [2, 0],
    [3, 30],
    [4, 30],
    [5, 60],
    [9, 60],
    [10, 300],
    [11, 300],
  ])('failure %i locks for %i s, shared across notes and openings', async (n, seconds) => {
    vi.useFakeTimers();
    invokeMock.mockRejectedValue('Decryption failed: Incorrect password or corrupted data');
    const content = `<p>${span('c', SECRET)}</p>`;
    const { host, editor } = await renderScreen([note('1', content), note('2', content)]);
    for (let i = 1; i <= n; i += 1) {
      if (i > 1) {
        // Wait out any lockout, close, and try again in the other note: the count is the screen's.
        await act(async () => {
          await vi.advanceTimersByTimeAsync(300_000);
        });
        fireEvent.click(dialogButton('Close'));
        act(() => host().select(i % 2 ? '1' : '2'));
      }
      clickVeskel(editor());
      type('Veskel Key...', 'bad');
      fireEvent.click(dialogButton('Reveal'));
      await flush();
    }
    expect(field('Veskel Key...').disabled).toBe(seconds > 0);
    expect(screen.queryByText(/Too many attempts/)).toBeNull();
    if (seconds > 0) {
      expect(screen.queryByText('Incorrect Key.')).toBeNull();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1000);
      });
      expect(screen.getByText(`Too many attempts. Retry in ${seconds - 1}s.`)).toBeInTheDocument();
      // Closing and opening another veskel keeps the lockout.
      fireEvent.click(dialogButton('Close'));
      clickVeskel(editor());
      expect(field('Veskel Key...')).toBeDisabled();
      await act(async () => {
        await vi.advanceTimersByTimeAsync((seconds - 1) * 1000);
      });
      expect(field('Veskel Key...')).not.toBeDisabled();
    } else {
      expect(screen.getByText('Incorrect Key.')).toBeInTheDocument();
    }
    expect(invokeMock).toHaveBeenCalledTimes(n);
  });
});

describe('newer-version notice text', () => {
  it('is the fixed Chinese text in Chinese', async () => {
    invokeMock.mockRejectedValue('ERROR_NEWER_VERSION: v9');
    await act(async () => {
      await i18n.changeLanguage('zh');
    });
    try {
      const { editor } = await renderScreen([note('1', `<p>${span('c', SECRET)}</p>`)]);
      clickVeskel(editor());
      type('输入Veskel口令...', 'k');
      fireEvent.click(dialogButton('查看'));
      await screen.findByText('此Veskel由更高版本的加密算法生成，请升级软件。');
    } finally {
      await act(async () => {
        await i18n.changeLanguage('en');
      });
    }
  });
});

describe('RadarProvider', () => {
  it.each([
    ['Alt released', () => fireEvent.keyUp(window, { key: 'Alt' })],
    ['window blurred', () => fireEvent.blur(window)],
  ])('marks the body while Alt is held, until %s', (_name, end) => {
    render(<RadarProvider />);
    fireEvent.keyDown(window, { key: 'Alt' });
    fireEvent.keyDown(window, { key: 'Alt' });
    expect(document.body).toHaveClass('radar-active');
    fireEvent.keyUp(window, { key: 'Shift' });
    expect(document.body).toHaveClass('radar-active');
    end();
    expect(document.body).not.toHaveClass('radar-active');
  });
});
