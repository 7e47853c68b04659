// The second overlay of the settings: seal the space under a new password. All its state is the
// settings dialog's, so it survives closing and reopening.
import type { KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../ui/Modal';
import { noAssist } from '../ui/secretField';

export interface ChangePasswordDialogProps {
  currentPassword: string;
  newPassword: string;
  confirmNewPassword: string;
  onCurrentPasswordChange: (value: string) => void;
  onNewPasswordChange: (value: string) => void;
  onConfirmNewPasswordChange: (value: string) => void;
  pwdError: string;
  pwdSuccess: string;
  isUpdating: boolean;
  onCancel: () => void;
  onUpdate: () => void;
}

const fieldClass =
  'w-full rounded-lg border border-gray-200 bg-gray-50 px-3 py-2 text-sm tracking-widest text-gray-900 outline-none focus:border-gray-400 focus:bg-white';

export function ChangePasswordDialog(props: ChangePasswordDialogProps) {
  const { t } = useTranslation();
  const {
    currentPassword,
    newPassword,
    confirmNewPassword,
    pwdError,
    pwdSuccess,
    isUpdating,
  } = props;
  const anyEmpty = currentPassword === '' || newPassword === '' || confirmNewPassword === '';

  const onConfirmKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      props.onUpdate();
    }
  };

  return (
    <Modal
      dialogOn="panel"
      overlayClassName="fixed inset-0 z-[60] flex items-center justify-center bg-black/20 backdrop-blur-sm"
      panelClassName="w-[400px] rounded-xl border border-gray-200 bg-white p-6 shadow-xl"
    >
      <h3 className="text-base font-bold text-gray-900">{t('settings.changePwdTitle')}</h3>
      <p className="mt-1 text-xs text-amber-600">{t('settings.changePwdNote')}</p>

      <div className="mt-4 flex flex-col gap-3">
        <input
          type="password"
          autoFocus
          {...noAssist}
          value={currentPassword}
          onChange={(e) => props.onCurrentPasswordChange(e.target.value)}
          placeholder={t('settings.currentPwd')}
          className={fieldClass}
        />
        <input
          type="password"
          {...noAssist}
          value={newPassword}
          onChange={(e) => props.onNewPasswordChange(e.target.value)}
          placeholder={t('settings.newPwd')}
          className={fieldClass}
        />
        <input
          type="password"
          {...noAssist}
          value={confirmNewPassword}
          onChange={(e) => props.onConfirmNewPasswordChange(e.target.value)}
          onKeyDown={onConfirmKeyDown}
          placeholder={t('settings.confirmNewPwd')}
          className={fieldClass}
        />
      </div>

      <div className="mt-2 min-h-[20px] text-xs">
        {pwdError && <p className="text-red-500">{pwdError}</p>}
        {pwdSuccess && <p className="text-green-600">{pwdSuccess}</p>}
      </div>

      <div className="mt-4 flex justify-end gap-2">
        <button
          type="button"
          onClick={props.onCancel}
          className="rounded-lg px-4 py-2 text-sm text-gray-600 transition-colors hover:bg-gray-100"
        >
          {t('settings.cancel')}
        </button>
        <button
          type="button"
          onClick={props.onUpdate}
          disabled={isUpdating || anyEmpty}
          className="rounded-lg bg-gray-800 px-4 py-2 text-sm font-medium text-white transition-colors hover:bg-gray-900 disabled:opacity-50"
        >
          {isUpdating ? t('settings.updating') : t('settings.updatePwd')}
        </button>
      </div>
    </Modal>
  );
}

export default ChangePasswordDialog;
