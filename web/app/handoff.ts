// The start-up hand-off: which space file the lock screen opens first, and the two listeners that
// hand over space files opened later (a second launch, or a file dropped on the window).
import { useEffect } from 'react';
import type { TFunction } from 'i18next';
import { FILE_DROP_EVENT, documentDir, invoke, join, listen, type UnlistenFn } from '../webshell';
import { VAULT_PATH_KEY } from '../model/storageKeys';
import { logToVorn } from './log';

export const FILE_OPENED_EVENT = 'vspace-file-opened';

// Once per page load. The host empties its queue on every ready call, so there must be exactly
// one, shared by every run of the effect (strict mode runs it twice; a language change once more).
let coldStartPath: string | null | undefined;
let readyPromise: Promise<unknown> | null = null;
let handoffEnded = false;

/** Forgets the page-load state, as a reload would (component tests start each case afresh). */
export function resetStartupHandoff(): void {
  coldStartPath = undefined;
  readyPromise = null;
  handoffEnded = false;
}

export interface HandoffTargets {
  t: TFunction;
  switchSpace: (path: string) => Promise<void> | void;
  setVaultPath: (path: string) => void;
  setIsVaultExists: (exists: boolean) => void;
  setHandshakeDone: (done: boolean) => void;
  setIsLoading: (loading: boolean) => void;
}

function storedVaultPath(): string | null {
  try {
    return window.localStorage.getItem(VAULT_PATH_KEY);
  } catch {
    return null;
  }
}

function droppedPaths(payload: unknown): unknown[] {
  if (Array.isArray(payload)) return payload;
  if (payload && typeof payload === 'object' && Array.isArray((payload as { paths?: unknown }).paths)) {
    return (payload as { paths: unknown[] }).paths;
  }
  return [];
}

function endsInVspace(value: unknown): value is string {
  return typeof value === 'string' && value.endsWith('.vspace');
}

/**
 * The effect itself. `t` changes with the UI language, and so does `switchSpace` (its dialogs
 * speak that language): each change renews the listeners, and only the first runs ever choose the
 * space.
 */
export function useStartupHandoff(targets: HandoffTargets): void {
  const { t, switchSpace, setVaultPath, setIsVaultExists, setHandshakeDone, setIsLoading } = targets;

  useEffect(() => {
    console.log('🟡 [React] App mounted, 准备注册监听与拉取...');
    let handoffActive = true;
    let gotPath = false;
    let unlistenFileDrop: UnlistenFn | undefined;
    let unlistenFileOpened: UnlistenFn | undefined;

    const endHandoff = () => {
      handoffEnded = true;
      setHandshakeDone(true);
      setIsLoading(false);
    };

    const applyColdStart = (path: string) => {
      gotPath = true;
      setVaultPath(path);
      setIsVaultExists(true);
      endHandoff();
      logToVorn(`🔴 [React] 最终决定加载的空间路径: ${path}`);
    };

    const handleFileDrop = (event: { payload: unknown }) => {
      const paths = droppedPaths(event?.payload);
      if (paths.length === 0) return;
      if (endsInVspace(paths[0])) {
        gotPath = true;
        void switchSpace(paths[0]);
      }
    };

    const handleFileOpened = (event: { payload: unknown }) => {
      const path = event?.payload;
      logToVorn(`🟣 [React] 监听器捕获到 Vorn 广播的路径: ${String(path)}`);
      if (endsInVspace(path)) {
        gotPath = true;
        void switchSpace(path);
      }
    };

    const runHandshake = async () => {
      // A run cleaned up before a registration completed stops what it registered at once, so
      // that no stale listener outlives it. A registration that fails is logged and the other
      // one still made: the start-up choice does not depend on them, and later opened files
      // then reach the page through the next page load's ready call.
      const register = async (event: string, handler: (e: { payload: unknown }) => void) => {
        try {
          const stop = await listen(event, handler);
          if (!handoffActive) {
            stop();
            return undefined;
          }
          return stop;
        } catch (e) {
          console.error(`Failed to listen to ${event}`, e);
          return undefined;
        }
      };
      unlistenFileDrop = await register(FILE_DROP_EVENT, handleFileDrop);
      if (!handoffActive) return;
      unlistenFileOpened = await register(FILE_OPENED_EVENT, handleFileOpened);
      if (!handoffActive) return;
      logToVorn('🟢 [React] vspace-file-opened 监听器已就位');

      if (handoffEnded) return;

      let path: string;
      try {
        if (coldStartPath !== undefined) {
          logToVorn(`🔵 [React] 命中内存缓存的冷启动路径: ${coldStartPath === null ? 'null' : coldStartPath}`);
          if (coldStartPath !== null) {
            applyColdStart(coldStartPath);
            return;
          }
        } else {
          logToVorn('🔵 [React] 正在向 Vorn 请求初始冷启动路径...');
          if (!readyPromise) readyPromise = invoke('frontend_is_ready', {});
          const reply = await readyPromise;
          if (!Array.isArray(reply)) throw new Error('The ready reply is not a list');
          let last: string | null = null;
          for (const entry of reply) if (endsInVspace(entry)) last = entry;
          coldStartPath = last;
          if (last !== null) {
            applyColdStart(last);
            return;
          }
        }
        if (gotPath) {
          endHandoff();
          return;
        }
        if (!handoffActive) return;
        const stored = storedVaultPath();
        path = stored ? stored : await join(await documentDir(), 'Tolvasse.vspace');
      } catch (e) {
        console.error('Failed to run handshake sequence', e);
        path = 'tolvasse.vspace';
      }

      if (!handoffActive) return;
      if (gotPath) {
        endHandoff();
        return;
      }
      setVaultPath(path);
      logToVorn(`🔴 [React] 最终决定加载的空间路径: ${path}`);
      let exists = false;
      try {
        exists = (await invoke<boolean>('check_vault_exists', { path })) === true;
      } catch {
        exists = false;
      }
      if (!gotPath) setIsVaultExists(exists);
      endHandoff();
    };

    void runHandshake();

    return () => {
      handoffActive = false;
      unlistenFileDrop?.();
      unlistenFileOpened?.();
    };
    // The setters are stable; `t` and `switchSpace` change with the language.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [t, switchSpace]);
}
