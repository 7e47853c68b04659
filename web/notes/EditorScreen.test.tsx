import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from '@testing-library/react';
import { installDomShims, note, renderScreen, i18n } from '../test/editorHarness';

vi.mock('../webshell', () => ({ invoke: vi.fn(), save: vi.fn() }));
vi.mock('@tiptap/react', async (orig) => ({ ...(await orig<object>()), ...(await import('../test/bubbleMenuStub')) }));

beforeAll(installDomShims);
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const advance = (ms: number) => act(async () => {
  await vi.advanceTimersByTimeAsync(ms);
});

describe('content debounce', () => {
  it('reports a burst once, 500 ms after the last edit, with the whole HTML and the first block as title', async () => {
    const { host, editor } = await renderScreen([note('1', '<p>Hello</p>')]);
    await act(async () => {
      editor().commands.setTextSelection(6);
      editor().commands.insertContent(' wo');
    });
    await advance(300);
    await act(async () => {
      editor().commands.insertContent('rld');
    });
    await advance(499);
    expect(host().reports).toEqual([]);
    await advance(1);
    expect(host().reports).toEqual([['1', '<p>Hello world</p>', 'Hello world', true]]);
    expect(host().unsaved.has('1')).toBe(true);
  });

  it.each([
    ['an edit undone inside the window', '<p>Hi</p>', 'x', true, []],
    ['a blank-only first block', '<p></p>', '   ', false, [['1', '<p>   </p>', '', true]]],
  ])('%s', async (_name, content, text, undo, expected) => {
    const { host, editor } = await renderScreen([note('1', content)]);
    await act(async () => {
      editor().commands.setTextSelection(1);
      editor().commands.insertContent(text);
      if (undo) editor().commands.undo();
    });
    await advance(600);
    expect(host().reports).toEqual(expected);
  });

  it('titles a first block without text (an image only) with the untitled text', async () => {
    const { host, editor } = await renderScreen([note('1', '')]);
    await act(async () => {
      editor().commands.setImage({ src: 'data:image/png;base64,AAAA' });
    });
    await advance(500);
    expect(host().reports[0][2]).toBe('Untitled Note');
  });

  it('loading a note with empty stored content shows the placeholder and reports nothing', async () => {
    const { host, container } = await renderScreen([note('1', '<p>a</p>'), note('2', '')]);
    await act(async () => host().select('2'));
    await advance(1000);
    expect(host().reports).toEqual([]);
    expect(container.querySelector('p.is-editor-empty')?.getAttribute('data-placeholder')).toBe('Write...');
  });
});

describe('no edit is lost inside the debounce window', () => {
  it('switching notes reports the edit for the note it was made in, and loads the other note', async () => {
    const { host, editor } = await renderScreen([note('1', '<p>one</p>'), note('2', '<p>two</p>')]);
    await act(async () => {
      editor().commands.setTextSelection(4);
      editor().commands.insertContent('!');
    });
    await act(async () => host().select('2'));
    expect(host().reports).toEqual([['1', '<p>one!</p>', 'one!', true]]);
    expect(editor().getHTML()).toBe('<p>two</p>');
    await advance(1000);
    expect(host().reports).toHaveLength(1);
    expect(host().docs.map((d) => d.content)).toEqual(['<p>one!</p>', '<p>two</p>']);
  });

  it('undo right after switching notes cannot bring the previous note back', async () => {
    const { host, editor } = await renderScreen([note('1', '<p>one</p>'), note('2', '<p>two</p>')]);
    await act(async () => {
      editor().commands.insertContent('typed ');
    });
    await advance(600);
    await act(async () => host().select('2'));
    await act(async () => {
      editor().commands.undo();
      editor().commands.undo();
    });
    await advance(600);
    expect(editor().getHTML()).toBe('<p>two</p>');
    expect(host().docs.find((d) => d.id === '2')?.content).toBe('<p>two</p>');
  });

  it('a flush before locking hands over the pending edit', async () => {
    const { host, editor } = await renderScreen([note('1', '<p>one</p>')]);
    await act(async () => {
      editor().commands.setTextSelection(4);
      editor().commands.insertContent('?');
    });
    await act(async () => host().lock());
    await advance(1000);
    expect(host().docs[0].content).toBe('<p>one?</p>');
    expect(host().reports).toEqual([]);
  });

  it('a save takes the pending edit in; an edit made during the save stays marked unsaved', async () => {
    let finishSave = () => {};
    const { host, editor } = await renderScreen([note('1', '<p>one</p>')], () => new Promise<void>((r) => (finishSave = r)));
    await act(async () => {
      editor().commands.setTextSelection(4);
      editor().commands.insertContent('A');
    });
    let saving!: Promise<void>;
    await act(async () => {
      saving = host().save();
    });
    expect(host().docs[0].content).toBe('<p>oneA</p>');
    await act(async () => {
      editor().commands.insertContent('B');
    });
    await act(async () => {
      finishSave();
      await saving;
    });
    expect(host().docs[0].content).toBe('<p>oneAB</p>');
    expect(host().unsaved.has('1')).toBe(true);
    // After the save the next edit is reported again.
    await advance(1000);
    const count = host().reports.length;
    await act(async () => {
      editor().commands.insertContent('C');
    });
    await advance(500);
    expect(host().reports.length).toBe(count + 1);
    expect(host().reports.at(-1)?.[1]).toBe('<p>oneABC</p>');
  });

  it('an earlier report arriving does not overwrite a newer edit', async () => {
    const { host, editor } = await renderScreen([note('1', '<p>a</p>')]);
    await act(async () => {
      editor().commands.setTextSelection(2);
      editor().commands.insertContent('b');
    });
    // The timer fires and, before App's update renders, another key is typed.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(500);
      editor().commands.insertContent('c');
    });
    await advance(500);
    expect(editor().getHTML()).toBe('<p>abc</p>');
    expect(host().docs[0].content).toBe('<p>abc</p>');
  });

  it('a change of language re-creates the editor with the edit, an empty history and the new placeholder', async () => {
    const { host, editor, container } = await renderScreen([note('1', '<p>one</p>'), note('2', '')]);
    const first = editor();
    await act(async () => {
      first.commands.setTextSelection(4);
      first.commands.insertContent('X');
    });
    await act(async () => {
      await i18n.changeLanguage('zh');
    });
    try {
      expect(editor()).not.toBe(first);
      expect(host().docs[0].content).toBe('<p>oneX</p>');
      expect(editor().getHTML()).toBe('<p>oneX</p>');
      expect(editor().can().undo()).toBe(false);
      await act(async () => host().select('2'));
      expect(container.querySelector('p.is-editor-empty')?.getAttribute('data-placeholder')).toBe('写下你的想法...');
    } finally {
      await act(async () => {
        await i18n.changeLanguage('en');
      });
    }
  });
});
