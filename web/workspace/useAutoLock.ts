// Locks an open space after the chosen idle time. Unsaved notes are written first; when that write
// fails the space stays open and the user is told, so nothing is lost to an idle timer.
import { useEffect, useRef, type MutableRefObject } from 'react';
import i18n from 'i18next';
import { message } from '../webshell';
import type { SaveSpace } from '../model/space';
import type { AutoLockSnapshot } from '../model/types';

export const ACTIVITY_THROTTLE_MS = 1000;
export const CHECK_INTERVAL_MS = 2000;
/** Keeps the following checks quiet while one of them saves or waits for its dialog. */
export const PUSH_MS = 9_999_999;

export interface AutoLockArgs {
  autoLockRef: MutableRefObject<AutoLockSnapshot>;
  forceLock: () => void;
  /**
   * The session as it stands now, with an edit still pending in the editor taken in. Without it
   * the snapshot of the last render is used.
   */
  takeSession?: () => AutoLockSnapshot;
  /**
   * The session's save queue: writes the open space as it stands when the save's turn comes, false
   * when it was locked or switched before that; it throws the host's failure.
   */
  saveSpace: SaveSpace;
}

export function useAutoLock({ autoLockRef, forceLock, takeSession, saveSpace }: AutoLockArgs): void {
  // The idle time counts from the moment the hook is mounted.
  const lastActivity = useRef(0);
  const lastActivityMark = useRef(0);
  const forceLockRef = useRef(forceLock);
  const takeSessionRef = useRef(takeSession);
  const saveSpaceRef = useRef(saveSpace);
  useEffect(() => {
    forceLockRef.current = forceLock;
    takeSessionRef.current = takeSession;
    saveSpaceRef.current = saveSpace;
  });

  useEffect(() => {
    lastActivity.current = Date.now();
    const markActivity = () => {
      const now = Date.now();
      if (now - lastActivityMark.current > ACTIVITY_THROTTLE_MS) {
        lastActivity.current = now;
        lastActivityMark.current = now;
      }
    };

    const autoLockTick = async () => {
      const snap = autoLockRef.current;
      if (snap.isLocked || snap.min === 0) return;
      // A value that is not a number never reaches the limit.
      if (!(Date.now() - lastActivity.current >= snap.min * 60 * 1000)) return;
      lastActivity.current = Date.now() + PUSH_MS;

      const session = takeSessionRef.current ? takeSessionRef.current() : snap;
      if (session.isLocked) return;
      if (session.hasUnsaved) {
        console.log('🔒 [Auto-Lock] 检测到未保存数据，正在安全落盘...');
        let written: boolean;
        try {
          written = await saveSpaceRef.current();
        } catch (e) {
          console.error('🚨 [Auto-Lock] 自动保存失败！', e);
          try {
            await message(i18n.t('app.autoSaveFailedMsg'), {
              title: `${i18n.t('window.title')} - ${i18n.t('app.autoSaveFailedTitle')}`,
              kind: 'error',
            });
          } catch {
            return;
          }
          lastActivity.current = Date.now();
          return;
        }
        // Locked or switched while the save waited its turn: nothing of this space is left open.
        if (!written) {
          lastActivity.current = Date.now();
          return;
        }
        // An edit that came in while the notes were written is not in the file: stay open, the
        // next idle period saves it.
        const after = takeSessionRef.current ? takeSessionRef.current() : autoLockRef.current;
        if (after.isLocked) return;
        if (takeSessionRef.current && after.hasUnsaved) {
          lastActivity.current = Date.now();
          return;
        }
      }
      forceLockRef.current();
    };

    const events = ['mousemove', 'keydown', 'click'] as const;
    for (const name of events) window.addEventListener(name, markActivity);
    const timer = window.setInterval(() => void autoLockTick(), CHECK_INTERVAL_MS);
    return () => {
      for (const name of events) window.removeEventListener(name, markActivity);
      window.clearInterval(timer);
    };
  }, [autoLockRef]);
}
