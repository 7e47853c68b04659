// The form between the user and a space: unlock mode for an existing file, create mode otherwise.
// It never talks to the host itself; it hands the typed password to App and reads the result.
import { useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, Lock } from 'lucide-react';
import type { UnlockResult } from '../model/types';
import { useFailedAttemptLockout } from './failedAttemptLockout';

export interface LockScreenProps {
  onUnlock: (password: string) => Promise<UnlockResult>;
  onCreate: (password: string) => Promise<UnlockResult>;
  isVaultExists: boolean;
  error: string;
}

const NEWER_VERSION_MARK = 'ERROR_NEWER_VERSION';

const fieldClass =
  'w-full rounded-lg border border-gray-200 bg-gray-50 px-4 py-3 text-center tracking-widest text-gray-900 outline-none transition focus:border-gray-400 focus:bg-white disabled:cursor-not-allowed disabled:opacity-60';

export function LockScreen({ onUnlock, onCreate, isVaultExists, error }: LockScreenProps) {
  const { t } = useTranslation();
  const [passwordInput, setPasswordInput] = useState('');
  const [confirmInput, setConfirmInput] = useState('');
  const [localError, setLocalError] = useState('');
  const [newerVersion, setNewerVersion] = useState(false);
  const { lockoutUntil, secondsLeft, registerFailure, isLockedOut } = useFailedAttemptLockout();
  // One attempt at a time: a second Enter while the host is still deriving the key is ignored,
  // so each failure counts once and a new space is never written twice.
  const attemptRunning = useRef(false);

  const lockedOut = lockoutUntil !== null;
  const formDisabled = lockedOut || newerVersion;

  const handleSubmit = async (e: FormEvent) => {
    e.preventDefault();
    if (isLockedOut()) return;
    setLocalError('');
    if (passwordInput.trim() === '') return;
    if (attemptRunning.current) return;

    if (!isVaultExists && passwordInput !== confirmInput) {
      setLocalError(t('unlock.passwordMismatch'));
      return;
    }
    attemptRunning.current = true;
    let result: UnlockResult;
    try {
      result = isVaultExists ? await onUnlock(passwordInput) : await onCreate(passwordInput);
    } catch {
      result = { success: false };
    } finally {
      attemptRunning.current = false;
    }
    if (result.success) return;
    if (isVaultExists && result.error?.includes(NEWER_VERSION_MARK)) {
      setNewerVersion(true);
      return;
    }
    registerFailure();
  };

  const shownError = localError || error;

  return (
    <div className="fixed inset-0 z-[99999] flex items-center justify-center bg-white">
      <div className="w-full max-w-sm px-6">
        <div className="mb-8 flex flex-col items-center">
          <div className="flex items-center gap-3">
            <img src="/logo.png" alt="Tolvasse Logo" width={40} height={40} className="h-10 w-10 opacity-90" />
            <h1 className="text-2xl font-bold text-gray-800">{t('window.title')}</h1>
          </div>
          {!isVaultExists && <p className="mt-2 text-sm text-gray-500">{` ${t('unlock.createTitle')}`}</p>}
        </div>

        <form onSubmit={handleSubmit} className="flex flex-col gap-4">
          <input
            type="password"
            autoFocus
            value={passwordInput}
            onChange={(e) => setPasswordInput(e.target.value)}
            placeholder={t('unlock.placeholder')}
            disabled={formDisabled}
            className={fieldClass}
          />
          {!isVaultExists && (
            <input
              type="password"
              value={confirmInput}
              onChange={(e) => setConfirmInput(e.target.value)}
              placeholder={t('unlock.confirmPlaceholder')}
              className={fieldClass}
            />
          )}

          {shownError && !lockedOut && !newerVersion && (
            <p role="alert" className="animate-pulse text-center text-sm text-red-500">
              {shownError}
            </p>
          )}

          {lockedOut && secondsLeft > 0 && !newerVersion && (
            <div className="flex items-center justify-center gap-2 rounded-lg border border-red-100 bg-red-50 px-3 py-2 text-sm text-red-600">
              <Lock size={16} />
              <span>{t('unlock.lockout', { time: secondsLeft })}</span>
            </div>
          )}

          {newerVersion && (
            <div className="flex items-center justify-center gap-2 rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-sm text-amber-700">
              <AlertTriangle size={16} className="shrink-0" />
              <span>{t('unlock.newerVersion')}</span>
            </div>
          )}

          <button
            type="submit"
            disabled={formDisabled}
            className="w-full rounded-lg bg-gray-800 py-3 font-medium text-white transition-colors hover:bg-gray-900 disabled:bg-gray-300 disabled:hover:bg-gray-300"
          >
            {isVaultExists ? t('unlock.button') : t('unlock.createButton')}
          </button>
        </form>
      </div>
    </div>
  );
}

export default LockScreen;
