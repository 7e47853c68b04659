import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { Modal } from './Modal';

describe('Modal', () => {
  it.each([
    ['overlay', '<div class="layer" role="dialog" aria-modal="true"><div class="panel"><p>body</p></div><i>over</i></div>'],
    ['panel', '<div class="layer"><div role="dialog" aria-modal="true" class="panel"><p>body</p></div><i>over</i></div>'],
  ] as const)('the %s is the dialog; the classes are the caller\'s, unchanged', (dialogOn, markup) => {
    const { container } = render(
      <Modal dialogOn={dialogOn} overlayClassName="layer" panelClassName="panel" after={<i>over</i>}>
        <p>body</p>
      </Modal>,
    );
    expect(container.innerHTML).toBe(markup);
  });
});
