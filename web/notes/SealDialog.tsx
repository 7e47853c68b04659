// The dialog that seals a selected stretch as a veskel under the note's pass phrase.
import { useTranslation } from 'react-i18next';
import { Modal } from '../ui/Modal';
import { noAssist } from '../ui/secretField';

export interface SealDialogProps {
  coverText: string;
  sealKey: string;
  onSealKeyChange: (value: string) => void;
  confirmKey: string;
  onConfirmKeyChange: (value: string) => void;
  secret: string;
  onSecretChange: (value: string) => void;
  error: string;
  /** The note already has a pass phrase (its hash is set): verify instead of set. */
  hasKeyHash: boolean;
  /** The pass phrase was proven in this unlock: no pass-phrase fields. */
  hasSessionKey: boolean;
  onCancel: () => void;
  onSeal: () => void;
}

const keyFieldClass =
  'w-full px-3 py-2 border border-gray-200 rounded-md text-sm tracking-widest focus:outline-none focus:ring-1 focus:ring-gray-400';

export function SealDialog(props: SealDialogProps) {
  const { t } = useTranslation();
  const { hasKeyHash, hasSessionKey } = props;
  const blank = (s: string) => s.trim() === '';
  const disabled =
    blank(props.secret) || (!hasSessionKey && (blank(props.sealKey) || (!hasKeyHash && blank(props.confirmKey))));
  const errorLine = props.error ? <p className="text-xs text-red-500 mt-2">{props.error}</p> : null;

  return (
    <Modal
      dialogOn="overlay"
      overlayClassName="fixed inset-0 z-50 flex items-center justify-center bg-black/20"
      panelClassName="w-[480px] bg-white border border-gray-200 rounded-xl shadow-xl p-6 font-sans not-prose"
    >
      <h3 className="text-lg font-semibold text-gray-900 mb-4">{t('modal.title')}</h3>
      <div className="bg-gray-50 rounded-md p-3 mb-4">
        <div className="text-[10px] text-gray-400 uppercase mb-1">{t('modal.coverText')}</div>
        <div className="text-sm text-gray-700 break-words">{props.coverText}</div>
      </div>
      {hasSessionKey ? (
        errorLine
      ) : (
        <div className="mb-4 space-y-2">
          <input
            type="password"
            className={keyFieldClass}
            value={props.sealKey}
            onChange={(e) => props.onSealKeyChange(e.target.value)}
            placeholder={hasKeyHash ? t('modal.keyPlaceholder') : t('veskel.setKey')}
            {...noAssist}
          />
          <p className="text-xs text-gray-400">{hasKeyHash ? t('veskel.verifyKey') : t('veskel.setKey')}</p>
          {!hasKeyHash && (
            <input
              type="password"
              className={keyFieldClass}
              value={props.confirmKey}
              onChange={(e) => props.onConfirmKeyChange(e.target.value)}
              placeholder={t('veskel.confirmKey')}
              {...noAssist}
            />
          )}
          {errorLine}
        </div>
      )}
      {/* The label's grey is for its caption only: the secret takes the colour the pass-phrase fields
          inherit from the editor column (its slate body text), so a prefilled secret reads as text. */}
      <label className="block text-xs text-gray-500 mb-1">
        {t('modal.veskel')}
        <textarea
          rows={4}
          autoFocus
          className="mt-1 w-full px-3 py-2 border border-gray-200 rounded-md text-sm text-slate-700 resize-none focus:outline-none focus:ring-1 focus:ring-gray-400"
          value={props.secret}
          onChange={(e) => props.onSecretChange(e.target.value)}
          placeholder={t('modal.secretPlaceholder')}
          {...noAssist}
        />
      </label>
      <div className="flex justify-end gap-2 mt-4">
        <button
          type="button"
          className="px-4 py-2 text-sm bg-white border border-gray-200 rounded-md text-gray-700 hover:bg-gray-50"
          onClick={props.onCancel}
        >
          {t('modal.cancel')}
        </button>
        <button
          type="button"
          className="px-4 py-2 text-sm bg-gray-800 text-white rounded-md hover:bg-gray-900 disabled:opacity-50 disabled:cursor-not-allowed"
          disabled={disabled}
          onClick={props.onSeal}
        >
          {t('modal.seal')}
        </button>
      </div>
    </Modal>
  );
}

export default SealDialog;
