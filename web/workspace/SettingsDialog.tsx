// The settings overlay: the space path with its Change button, the change of password, the idle
// time, the UI language and the version line.
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronDown, Info, KeyRound } from 'lucide-react';
import { getVersion, open } from '../webshell';
import { useLatestRef } from '../model/latestState';
import { LANG_KEY } from '../model/storageKeys';
import { Modal } from '../ui/Modal';
import { ChangePasswordDialog } from './ChangePasswordDialog';

export interface SettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  currentVaultPath: string;
  onVaultPathChange: (path: string) => void;
  onChangePassword: (current: string, next: string) => Promise<void>;
  autoLockMin: number;
  onAutoLockChange: (minutes: number) => void;
}

const SUCCESS_SHOWN_MS = 1500;

function SectionLabel({ children }: { children: ReactNode }) {
  return <div className="mb-2 text-[11px] font-bold uppercase tracking-widest text-gray-400">{children}</div>;
}

function SelectRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between py-3">
      <span className="text-sm text-gray-700">{label}</span>
      <div className="relative w-48">{children}
        <ChevronDown size={14} className="pointer-events-none absolute right-3 top-1/2 -translate-y-1/2 text-gray-400" />
      </div>
    </div>
  );
}

const selectClass =
  'w-full appearance-none rounded-lg border border-gray-200 bg-white py-1.5 pl-3 pr-8 text-sm text-gray-700 outline-none focus:border-gray-400';

export function SettingsDialog({
  isOpen,
  onClose,
  currentVaultPath,
  onVaultPathChange,
  onChangePassword,
  autoLockMin,
  onAutoLockChange,
}: SettingsDialogProps) {
  const { t, i18n } = useTranslation();
  const [currentPassword, setCurrentPassword] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmNewPassword, setConfirmNewPassword] = useState('');
  const [pwdError, setPwdError] = useState('');
  const [pwdSuccess, setPwdSuccess] = useState('');
  const [isUpdating, setIsUpdating] = useState(false);
  const [appVersion, setAppVersion] = useState('');
  const [changePwdOpen, setChangePwdOpen] = useState(false);

  useEffect(() => {
    getVersion()
      .then((v) => setAppVersion(String(v)))
      .catch((e) => console.error(e));
  }, []);

  // Escape closes the inner dialog first, then the settings.
  const escapeState = useLatestRef({ isOpen, changePwdOpen, onClose });
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      const s = escapeState.current;
      if (!s.isOpen) return;
      if (s.changePwdOpen) setChangePwdOpen(false);
      else s.onClose();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [escapeState]);

  const handleChangeSpacePath = async () => {
    try {
      const path = await open({ filters: [{ name: 'VeskelSpace', extensions: ['vspace'] }] });
      if (typeof path === 'string' && path !== '') {
        onVaultPathChange(path);
        onClose();
      }
    } catch (e) {
      console.error('Failed to change space path', e);
    }
  };

  const handleUpdatePassword = useCallback(async () => {
    setPwdError('');
    setPwdSuccess('');
    if (currentPassword === '' || newPassword === '' || confirmNewPassword === '') {
      setPwdError('All password fields are required.');
      return;
    }
    if (newPassword !== confirmNewPassword) {
      setPwdError('New passwords do not match.');
      return;
    }
    setIsUpdating(true);
    try {
      await onChangePassword(currentPassword, newPassword);
      setPwdSuccess('Password successfully updated.');
      setCurrentPassword('');
      setNewPassword('');
      setConfirmNewPassword('');
      window.setTimeout(() => {
        setPwdSuccess('');
        setChangePwdOpen(false);
      }, SUCCESS_SHOWN_MS);
    } catch (e) {
      const text = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
      setPwdError(text || 'Failed to update password.');
    } finally {
      setIsUpdating(false);
    }
  }, [currentPassword, newPassword, confirmNewPassword, onChangePassword]);

  const changeLanguage = (code: string) => {
    void i18n.changeLanguage(code);
    try {
      window.localStorage.setItem(LANG_KEY, code);
    } catch (e) {
      console.error(e);
    }
  };

  if (!isOpen) return null;

  return (
    <Modal
      dialogOn="panel"
      overlayClassName="fixed inset-0 z-50 flex items-center justify-center bg-black/20"
      panelClassName="flex w-[480px] flex-col gap-6 rounded-xl border border-gray-200 bg-white p-6 shadow-xl"
      after={
        changePwdOpen && (
          <ChangePasswordDialog
            currentPassword={currentPassword}
            newPassword={newPassword}
            confirmNewPassword={confirmNewPassword}
            onCurrentPasswordChange={setCurrentPassword}
            onNewPasswordChange={setNewPassword}
            onConfirmNewPasswordChange={setConfirmNewPassword}
            pwdError={pwdError}
            pwdSuccess={pwdSuccess}
            isUpdating={isUpdating}
            onCancel={() => setChangePwdOpen(false)}
            onUpdate={() => void handleUpdatePassword()}
          />
        )
      }
    >
      <h2 className="text-lg font-bold text-gray-900">{t('settings.title')}</h2>

      <section>
        <SectionLabel>{t('settings.spacePath')}</SectionLabel>
        <div className="flex gap-2">
          <input
            type="text"
            readOnly
            value={currentVaultPath}
            className="min-w-0 flex-1 rounded-lg border border-gray-200 bg-gray-50 px-3 py-2 text-xs text-gray-600 outline-none"
          />
          <button
            type="button"
            onClick={() => void handleChangeSpacePath()}
            className="rounded-lg border border-gray-200 bg-white px-3 py-2 text-sm text-gray-700 transition-colors hover:bg-gray-50"
          >
            {t('settings.changeBtn')}
          </button>
        </div>
        <div className="mt-2 flex items-start gap-2 rounded-lg bg-gray-50 p-2 text-xs text-gray-500">
          <Info size={14} className="mt-0.5 shrink-0" />
          <span>{t('settings.pathNote')}</span>
        </div>
      </section>

      <section>
        <SectionLabel>{t('settings.security')}</SectionLabel>
        <button
          type="button"
          onClick={() => setChangePwdOpen(true)}
          className="flex w-full items-center justify-center gap-2 rounded-lg border border-gray-200 bg-white px-3 py-2 text-sm text-gray-700 transition-colors hover:bg-gray-50"
        >
          <KeyRound size={14} />
          <span>{t('settings.modifyPassword')}</span>
        </button>
      </section>

      <section>
        <SectionLabel>{t('settings.preferences')}</SectionLabel>
        <div className="divide-y divide-gray-100">
          <SelectRow label={t('settings.autoLock')}>
            <select
              aria-label={t('settings.autoLock')}
              value={String(autoLockMin)}
              onChange={(e) => onAutoLockChange(Number(e.target.value))}
              className={selectClass}
            >
              <option value="0">{t('settings.never')}</option>
              <option value="1">{t('settings.min1')}</option>
              <option value="5">{t('settings.min5')}</option>
              <option value="15">{t('settings.min15')}</option>
            </select>
          </SelectRow>
          <SelectRow label={t('settings.language')}>
            <select
              aria-label={t('settings.language')}
              value={i18n.language}
              onChange={(e) => changeLanguage(e.target.value)}
              className={selectClass}
            >
              <option value="en">{t('settings.langEn')}</option>
              <option value="zh">{t('settings.langZh')}</option>
            </select>
          </SelectRow>
        </div>
      </section>

      <div className="flex justify-end">
        <button
          type="button"
          onClick={onClose}
          className="rounded-lg bg-gray-800 px-5 py-2 text-sm font-medium text-white transition-colors hover:bg-gray-900"
        >
          {t('settings.doneBtn')}
        </button>
      </div>

      <footer className="text-center">
        <div className="text-sm font-semibold text-gray-700">{t('window.title')}</div>
        <div className="text-xs text-gray-400">{`${t('settings.version')} ${appVersion} ${t('settings.cryptoEngine')}`}</div>
      </footer>
    </Modal>
  );
}

export default SettingsDialog;
