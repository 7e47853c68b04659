// The shared overlay keeps the keyboard: what stands beside it is inert while it is open, and Tab
// goes round inside it. (jsdom ignores `inert` itself; the real program's end-to-end case shows
// that nothing behind takes the focus.)
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Modal } from './Modal';

/** A window like the unlocked one: a sidebar, a column with a bar and an editor, and the dialog
 * in the column; an optional second dialog opened from the first, over it. */
function Page({ open, inner, lastDisabled = false }: { open: boolean; inner: boolean; lastDisabled?: boolean }) {
  return (
    <div id="layout">
      <aside id="sidebar">
        <button type="button">New Note</button>
      </aside>
      <main id="main">
        <div id="column">
          <div id="bar">
            <button type="button">Save</button>
          </div>
          <div id="editor" contentEditable suppressContentEditableWarning tabIndex={0}>
            text
          </div>
          {open && (
            <Modal
              dialogOn="overlay"
              overlayClassName="layer"
              panelClassName="panel"
              after={
                inner && (
                  <Modal dialogOn="panel" overlayClassName="inner-layer" panelClassName="inner-panel">
                    <input aria-label="inner field" />
                    <button type="button">Inner done</button>
                  </Modal>
                )
              }
            >
              <input aria-label="first" />
              <div id="text">no control here</div>
              <button type="button" tabIndex={-1}>
                Not in the order
              </button>
              <button type="button">Cancel</button>
              <button type="button" disabled={lastDisabled}>
                Seal
              </button>
            </Modal>
          )}
        </div>
      </main>
    </div>
  );
}

const inertIds = () => [...document.querySelectorAll('[inert]')].map((e) => e.id || e.className);

describe('Modal', () => {
  it('makes what stands beside the dialog and its ancestors inert, and only while it is open', () => {
    const outside = document.createElement('section');
    outside.id = 'outside';
    document.body.appendChild(outside);
    const foreign = document.createElement('div');
    foreign.id = 'foreign';
    foreign.setAttribute('inert', '');
    document.body.appendChild(foreign);
    try {
      const view = render(<Page open={false} inner={false} />);
      expect(inertIds()).toEqual(['foreign']);

      view.rerender(<Page open inner={false} />);
      expect(inertIds().sort()).toEqual(['bar', 'editor', 'foreign', 'outside', 'sidebar']);
      for (const id of ['layout', 'main', 'column']) expect(document.getElementById(id)).not.toHaveAttribute('inert');
      expect(document.querySelector('.layer')?.closest('[inert]')).toBeNull();

      // The dialog opened over it: the first dialog's own card goes inert too, and comes back.
      view.rerender(<Page open inner />);
      expect(inertIds().sort()).toEqual(['bar', 'editor', 'foreign', 'outside', 'panel', 'sidebar']);
      view.rerender(<Page open inner={false} />);
      expect(inertIds().sort()).toEqual(['bar', 'editor', 'foreign', 'outside', 'sidebar']);

      // Closing leaves the page as it was, an element made inert by someone else included.
      view.rerender(<Page open={false} inner={false} />);
      expect(inertIds()).toEqual(['foreign']);

      // Closing both at once (the outer one takes the inner one with it).
      view.rerender(<Page open inner />);
      view.rerender(<Page open={false} inner={false} />);
      expect(inertIds()).toEqual(['foreign']);
    } finally {
      outside.remove();
      foreign.remove();
    }
  });

  it('makes an element that joins the page behind it while it is open inert too', async () => {
    function Growing() {
      const [more, setMore] = useState(false);
      return (
        <div>
          <button type="button" id="grow" onClick={() => setMore(true)}>
            grow
          </button>
          {more && <div id="late">late</div>}
          <Modal dialogOn="overlay" overlayClassName="layer" panelClassName="panel">
            <button type="button" onClick={() => setMore(true)}>
              Add behind
            </button>
          </Modal>
        </div>
      );
    }
    render(<Growing />);
    await userEvent.setup().click(screen.getByRole('button', { name: 'Add behind' }));
    await act(async () => {});
    expect(document.getElementById('late')).toHaveAttribute('inert');
  });

  type Case = [name: string, start: string | null, key: string, focused: string, lastDisabled?: boolean];
  const cases: Case[] = [
    ['Tab from the last control goes to the first', 'Seal', '{Tab}', 'first'],
    ['Shift+Tab from the first control goes to the last', 'first', '{Shift>}{Tab}{/Shift}', 'Seal'],
    ['Tab between controls keeps the dialog\'s order', 'first', '{Tab}', 'Cancel'],
    ['Tab from the body lands on the first control', null, '{Tab}', 'first'],
    ['Shift+Tab from the body lands on the last control', null, '{Shift>}{Tab}{/Shift}', 'Seal'],
    ['a disabled control is not the last one', 'Cancel', '{Tab}', 'first', true],
    ['Shift+Tab from the first skips a disabled last control', 'first', '{Shift>}{Tab}{/Shift}', 'Cancel', true],
  ];
  it.each(cases)('%s', async (_name, start, key, focused, lastDisabled = false) => {
    const user = userEvent.setup();
    render(<Page open inner={false} lastDisabled={lastDisabled} />);
    const byName = (name: string) =>
      name === 'first' ? screen.getByRole('textbox', { name: 'first' }) : screen.getByRole('button', { name });
    if (start === null) (document.activeElement as HTMLElement | null)?.blur();
    else byName(start).focus();
    expect(document.activeElement).toBe(start === null ? document.body : byName(start));
    await user.keyboard(key);
    expect(document.activeElement).toBe(byName(focused));
  });

  it('a focus on something in the dialog that is no control goes on to its first control', async () => {
    const user = userEvent.setup();
    render(<Page open inner={false} />);
    const text = document.getElementById('text') as HTMLElement;
    text.tabIndex = -1;
    text.focus();
    await user.keyboard('{Tab}');
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'first' }));
  });

  it('only the dialog on top takes Tab round', async () => {
    const user = userEvent.setup();
    render(<Page open inner />);
    const innerDone = screen.getByRole('button', { name: 'Inner done' });
    innerDone.focus();
    await user.keyboard('{Tab}');
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'inner field' }));
    await user.keyboard('{Shift>}{Tab}{/Shift}');
    expect(document.activeElement).toBe(innerDone);
    (document.activeElement as HTMLElement).blur();
    await user.keyboard('{Tab}');
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'inner field' }));
  });

  it('a focus left behind the dialog when it opens is let go, not moved into it', () => {
    const view = render(<Page open={false} inner={false} />);
    screen.getByRole('button', { name: 'New Note' }).focus();
    view.rerender(<Page open inner={false} />);
    expect(document.activeElement).toBe(document.body);
    view.rerender(<Page open={false} inner={false} />);
    // Nothing is focused again on closing.
    expect(document.activeElement).toBe(document.body);
  });
});
