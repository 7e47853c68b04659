// The overlay every hand-written dialog of the page opens in: a full-window layer that centres
// one panel. Each dialog brings its own classes for both, so each looks as it always has.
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

export function Modal({ overlayClassName, panelClassName, dialogOn, children, after }: ModalProps) {
  return (
    <div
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
