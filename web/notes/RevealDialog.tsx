// The dialog that opens a veskel with the note's pass phrase.
import { useLayoutEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { CircleAlert, Lock } from 'lucide-react';
import { Modal } from '../ui/Modal';
import { noAssist } from '../ui/secretField';

/** The notice for a veskel sealed by a newer version; the Chinese text is the product's own. */
export const NEWER_VERSION_NOTICE_ZH = '此Veskel由更高版本的加密算法生成，请升级软件。';
export const NEWER_VERSION_NOTICE_EN =
  'This veskel was sealed by a newer version of the encryption algorithm. Please update the software.';

export function newerVersionNotice(language: string | undefined): string {
  return language && language.toLowerCase().startsWith('zh') ? NEWER_VERSION_NOTICE_ZH : NEWER_VERSION_NOTICE_EN;
}

export interface RevealDialogProps {
  coverText: string;
  revealKey: string;
  onRevealKeyChange: (value: string) => void;
  revealedText: string | null;
  error: string;
  newerVersion: boolean;
  lockoutUntil: number | null;
  secondsLeft: number;
  onReveal: () => void;
  onClose: () => void;
  /** Runs once the field has taken the focus on opening. */
  onFocusTaken?: () => void;
}

export function RevealDialog(props: RevealDialogProps) {
  const { t, i18n } = useTranslation();
  const field = useRef<HTMLInputElement>(null);
  const lockedOut = props.lockoutUntil !== null;
  const revealed = props.revealedText !== null && props.revealedText !== '';
  const blocked = props.revealKey.trim() === '' || lockedOut || props.newerVersion;

  // Before the page handles any further event: a key typed next goes to the field, after the
  // keys that the opening click held for it.
  const onFocusTaken = useRef(props.onFocusTaken);
  useLayoutEffect(() => {
    field.current?.focus();
    onFocusTaken.current?.();
  }, []);

  return (
    <Modal
      dialogOn="overlay"
      overlayClassName="fixed inset-0 z-50 flex items-center justify-center bg-black/5 backdrop-blur-sm"
      panelClassName="w-[500px] bg-white border border-gray-200 rounded-xl shadow-xl p-8 font-sans not-prose"
    >
      <h3 className="text-lg font-semibold text-gray-900 mb-4">{t('reveal.title')}</h3>
      <div className="bg-gray-50 rounded-md p-3 mb-4">
        <div className="text-[10px] font-semibold text-gray-400 uppercase tracking-wider mb-1">{t('modal.coverText')}</div>
        <div className="text-sm text-gray-700 break-words">{props.coverText}</div>
      </div>
      {revealed ? (
        <div className="bg-blue-50 rounded-md p-3 mb-4" data-testid="revealed">
          <div className="text-[10px] font-semibold text-blue-400 uppercase tracking-wider mb-1">{t('modal.decryptedText')}</div>
          <div className="text-sm text-gray-800 break-words whitespace-normal">{props.revealedText}</div>
        </div>
      ) : (
        <div className="mb-4 space-y-2">
          <input
            ref={field}
            type="password"
            className="w-full px-3 py-2 border border-gray-200 rounded-md text-sm tracking-widest focus:outline-none focus:ring-1 focus:ring-gray-400 disabled:bg-gray-50"
            value={props.revealKey}
            onChange={(e) => props.onRevealKeyChange(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !blocked) props.onReveal();
            }}
            placeholder={t('reveal.placeholder')}
            disabled={lockedOut || props.newerVersion}
            {...noAssist}
          />
          {props.error && !lockedOut && !props.newerVersion && <p className="text-xs text-red-500">{props.error}</p>}
          {lockedOut && props.secondsLeft > 0 && !props.newerVersion && (
            <div className="flex items-center gap-2 bg-red-50 text-red-600 text-xs rounded-md px-3 py-2">
              <Lock size={14} />
              <span>{t('unlock.lockout', { time: props.secondsLeft })}</span>
            </div>
          )}
          {props.newerVersion && (
            <div className="flex items-center gap-2 bg-amber-50 text-amber-700 text-xs rounded-md px-3 py-2">
              <CircleAlert size={14} />
              <span>{newerVersionNotice(i18n.language)}</span>
            </div>
          )}
        </div>
      )}
      <div className="flex justify-end gap-2">
        <button
          type="button"
          className="px-4 py-2 text-sm bg-white border border-gray-200 rounded-md text-gray-700 hover:bg-gray-50"
          onClick={props.onClose}
        >
          {t('reveal.close')}
        </button>
        {!revealed && (
          <button
            type="button"
            className="px-4 py-2 text-sm bg-gray-800 text-white rounded-md hover:bg-gray-900 disabled:bg-gray-200 disabled:text-gray-400"
            disabled={blocked}
            onClick={props.onReveal}
          >
            {t('reveal.reveal')}
          </button>
        )}
      </div>
    </Modal>
  );
}

export default RevealDialog;
