// Seal and reveal state of the editor screen. It lives as long as the screen: the reveal
// lockout is shared by every veskel of every note and ends only when the space is locked.
import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import type { MutableRefObject } from 'react';
import { useTranslation } from 'react-i18next';
import type { Editor } from '@tiptap/react';
import type { EditorView } from '@tiptap/pm/view';
import { invoke } from '../webshell';
import { useLatestRef } from '../model/latestState';
import type { NoteRecord } from '../model/types';
import { sha256Hex } from './sha256Hex';
import { useFailedAttemptLockout } from '../workspace/failedAttemptLockout';
import { createVeskelPressGuard, VESKEL_SELECTOR } from './veskelPress';

/** The seal error line for a host failure, in every UI language. */
export const ENCRYPTION_FAILED = 'Encryption failed';

export interface RevealTarget {
  coverText: string;
  encryptedSecret: string;
}

interface Options {
  editorRef: MutableRefObject<Editor | null>;
  activeDoc: NoteRecord;
  sessionVeskelKey: string | null;
  /** Sets or forgets the session pass phrase of `noteId`, which must still be the active note. */
  onSetSessionVeskelKey: (key: string | null, noteId?: string) => void;
  onUpdateDocHash: (id: string, hash: string) => void;
}

function isNewerVersion(error: unknown): boolean {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  return text.includes('ERROR_NEWER_VERSION');
}

export function useVeskelFlows({ editorRef, activeDoc, sessionVeskelKey, onSetSessionVeskelKey, onUpdateDocHash }: Options) {
  const { t } = useTranslation();

  // Seal state.
  const [sealOpen, setSealOpen] = useState(false);
  const [sealCoverText, setSealCoverText] = useState('');
  const [sealKey, setSealKey] = useState('');
  const [sealConfirmKey, setSealConfirmKey] = useState('');
  const [sealSecret, setSealSecret] = useState('');
  const [sealError, setSealError] = useState('');

  // Reveal state.
  const [revealOpen, setRevealOpen] = useState(false);
  const [revealTarget, setRevealTarget] = useState<RevealTarget | null>(null);
  const [revealKey, setRevealKey] = useState('');
  const [revealedText, setRevealedText] = useState<string | null>(null);
  const [revealError, setRevealError] = useState('');
  const [revealNewerVersion, setRevealNewerVersion] = useState(false);
  // The lockout counter belongs to the editor screen, not to one opening of the dialog.
  const lockout = useFailedAttemptLockout();
  const revealFailedAttempts = lockout.failedAttempts;
  const revealLockoutUntil = lockout.lockoutUntil;
  const revealSecondsLeft = lockout.secondsLeft;
  const registerRevealFailure = lockout.registerFailure;
  const isLockedOut = lockout.isLockedOut;

  // Handlers awaited across renders read the values of the latest one.
  const live = useLatestRef({ activeDoc, sessionVeskelKey, onSetSessionVeskelKey, onUpdateDocHash, t });
  // A second press while a host call runs would seal twice or count one failure twice.
  const sealBusy = useRef(false);
  const revealBusy = useRef(false);
  // The note each dialog was opened for. A seal or a reveal that completes when another note is
  // the active one stores nothing (no hash, no pass phrase, no veskel) and stops.
  const sealNote = useRef<string | null>(null);
  const revealNote = useRef<string | null>(null);
  const stillActive = useCallback((noteId: string | null) => noteId !== null && live.current.activeDoc.id === noteId, [live]);

  const openSealDialog = useCallback((selectedText: string) => {
    sealNote.current = live.current.activeDoc.id;
    setSealCoverText(selectedText);
    setSealSecret(selectedText);
    setSealError('');
    setSealConfirmKey('');
    setSealKey(live.current.sessionVeskelKey ?? '');
    setSealOpen(true);
  }, [live]);

  const seal = useLatestRef({ sealKey, sealConfirmKey, sealSecret, sealCoverText });

  const handleSeal = useCallback(async () => {
    if (sealBusy.current) return;
    const { sealKey: key, sealConfirmKey: confirmKey, sealSecret: secret, sealCoverText: cover } = seal.current;
    if (key.trim() === '' || secret.trim() === '') return;
    const noteId = sealNote.current;
    if (!stillActive(noteId)) return;
    sealBusy.current = true;
    try {
      const { activeDoc: doc, t: tr } = live.current;
      const hash = await sha256Hex(key);
      if (!stillActive(noteId)) return;
      if (doc.veskelKeyHash) {
        if (hash !== doc.veskelKeyHash) {
          setSealError(tr('veskel.keyIncorrect'));
          return;
        }
      } else {
        if (key !== confirmKey) {
          setSealError(tr('veskel.keyMismatch'));
          return;
        }
        live.current.onUpdateDocHash(doc.id, hash);
      }
      live.current.onSetSessionVeskelKey(key, doc.id);
      let sealed: string;
      try {
        sealed = String(await invoke<string>('encrypt_secret', { plaintext: secret, key }));
      } catch {
        if (stillActive(noteId)) setSealError(ENCRYPTION_FAILED);
        return;
      }
      if (!stillActive(noteId)) return;
      // The dialog goes first: while it is open the editor is inert and cannot take the focus
      // that the insertion gives it.
      flushSync(() => setSealOpen(false));
      const ed = editorRef.current;
      if (ed && !ed.isDestroyed) {
        ed.chain().focus().setVeskelNode({ coverText: cover, encryptedSecret: sealed }).run();
      }
    } finally {
      sealBusy.current = false;
    }
  }, [editorRef, live, seal, stillActive]);

  // Keys typed between a press on a veskel and its dialog taking the focus.
  const [pressGuard] = useState(createVeskelPressGuard);
  // The target as set, for a reveal asked for before the render that shows it has finished.
  const revealTargetNow = useRef<RevealTarget | null>(null);

  const handleClick = useCallback((view: EditorView, pos: number, event: MouseEvent): boolean => {
    const target = event.target;
    if (!(target instanceof Element) || !target.closest(VESKEL_SELECTOR)) return false;
    const $pos = view.state.doc.resolve(pos);
    let node = null;
    for (let depth = $pos.depth; depth >= 0 && !node; depth -= 1) {
      const candidate = $pos.node(depth);
      if (candidate.type.name === 'veskelNode') node = candidate;
    }
    if (!node && $pos.nodeAfter?.type.name === 'veskelNode') node = $pos.nodeAfter;
    if (!node && $pos.nodeBefore?.type.name === 'veskelNode') node = $pos.nodeBefore;
    if (!node) return false;
    event.preventDefault();
    pressGuard.clicked();
    revealNote.current = live.current.activeDoc.id;
    const opened = { coverText: String(node.attrs.coverText ?? ''), encryptedSecret: String(node.attrs.encryptedSecret ?? '') };
    revealTargetNow.current = opened;
    setRevealTarget(opened);
    setRevealOpen(true);
    return true;
  }, [live, pressGuard]);

  // The field's text typed by the keys held for the dialog that is opening.
  const heldTyped = useRef<string | null>(null);

  // Automatic reveal with the session pass phrase: no hash check, no lockout, nothing counted.
  useEffect(() => {
    if (!revealOpen || !revealTarget) return;
    // The pass phrase of another note never opens this one's veskel.
    const noteId = revealNote.current;
    if (!stillActive(noteId)) return;
    // What the opening click's held keys typed into the field is no stale value.
    const typed = heldTyped.current;
    heldTyped.current = null;
    if (!sessionVeskelKey) {
      // Without the session pass phrase the dialog opens on an empty field, never on a stale one.
      setRevealKey(typed ?? '');
      setRevealedText(null);
      return;
    }
    let current = true;
    invoke<string>('decrypt_secret', { ciphertext: revealTarget.encryptedSecret, key: sessionVeskelKey }).then(
      (text) => {
        if (!current || !stillActive(noteId)) return;
        setRevealKey(sessionVeskelKey);
        setRevealedText(String(text));
        setRevealError('');
      },
      () => {
        if (!current || !stillActive(noteId)) return;
        live.current.onSetSessionVeskelKey(null, noteId ?? undefined);
        setRevealKey('');
        setRevealedText(null);
      },
    );
    return () => {
      current = false;
    };
  }, [revealOpen, revealTarget, sessionVeskelKey, live, stillActive]);

  const reveal = useLatestRef({ revealKey, revealLockoutUntil, revealNewerVersion });

  const revealWith = useCallback(async (key: string) => {
    if (revealBusy.current) return;
    if (isLockedOut()) return;
    const target = revealTargetNow.current;
    if (!target || key.trim() === '') return;
    const noteId = revealNote.current;
    if (!stillActive(noteId)) return;
    revealBusy.current = true;
    try {
      setRevealNewerVersion(false);
      const { activeDoc: doc, t: tr } = live.current;
      // A pass phrase that fails the note's hash never reaches the host (no key derivation).
      if (doc.veskelKeyHash) {
        const hash = await sha256Hex(key);
        if (!stillActive(noteId)) return;
        if (hash !== doc.veskelKeyHash) {
          setRevealError(tr('veskel.keyIncorrect'));
          registerRevealFailure();
          return;
        }
      }
      if (target.encryptedSecret === '') return;
      let text: string;
      try {
        text = String(await invoke<string>('decrypt_secret', { ciphertext: target.encryptedSecret, key }));
      } catch (error) {
        if (!stillActive(noteId)) return;
        if (isNewerVersion(error)) {
          setRevealNewerVersion(true);
        } else {
          setRevealError(tr('veskel.keyIncorrect'));
          registerRevealFailure();
        }
        return;
      }
      if (!stillActive(noteId)) return;
      setRevealedText(text);
      setRevealError('');
      if (!doc.veskelKeyHash) {
        const hash = await sha256Hex(key);
        if (!stillActive(noteId)) return;
        live.current.onUpdateDocHash(doc.id, hash);
      }
      live.current.onSetSessionVeskelKey(key, doc.id);
    } finally {
      revealBusy.current = false;
    }
  }, [registerRevealFailure, isLockedOut, live, stillActive]);

  const handleReveal = useCallback(() => revealWith(reveal.current.revealKey), [revealWith, reveal]);

  // The dialog's field has just taken the focus: the keys typed since the press that opened it
  // go in as if typed there, an Enter among them revealing with what was typed before it. A
  // field that is disabled takes none.
  const takeHeldKeys = useCallback(() => {
    const keys = pressGuard.take();
    const { revealKey: typed, revealLockoutUntil: lockedUntil, revealNewerVersion: newer } = reveal.current;
    if (keys.length === 0 || lockedUntil !== null || newer) return;
    let value = typed;
    let submitted: string | null = null;
    for (const k of keys) {
      if ('text' in k) value += k.text;
      else if (k.key === 'Backspace') value = Array.from(value).slice(0, -1).join('');
      else if (submitted === null) submitted = value;
    }
    heldTyped.current = value;
    setRevealKey(value);
    if (submitted !== null && submitted.trim() !== '') void revealWith(submitted);
  }, [pressGuard, reveal, revealWith]);

  const closeReveal = useCallback(() => {
    revealTargetNow.current = null;
    setRevealOpen(false);
    setRevealTarget(null);
    setRevealKey('');
    setRevealedText(null);
    setRevealError('');
    setRevealNewerVersion(false);
  }, []);

  return {
    seal: {
      sealOpen,
      setSealOpen,
      sealCoverText,
      sealKey,
      setSealKey,
      sealConfirmKey,
      setSealConfirmKey,
      sealSecret,
      setSealSecret,
      sealError,
      openSealDialog,
      handleSeal,
    },
    reveal: {
      revealOpen,
      revealTarget,
      revealKey,
      setRevealKey,
      revealedText,
      revealError,
      revealNewerVersion,
      revealFailedAttempts,
      revealLockoutUntil,
      revealSecondsLeft,
      handleClick,
      attachPressGuard: pressGuard.attach,
      takeHeldKeys,
      handleReveal,
      closeReveal,
      registerRevealFailure,
    },
  };
}
