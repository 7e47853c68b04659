// The shell's page-side interface: the calls the front end makes of its host shell, as small
// typed functions over the transport object the shell injects at document start
// (`window.__TOLVASSE_IPC__`). Components import these functions, never the transport;
// component tests replace this module with doubles.

/** The transport object the shell defines before any page script runs. */
export interface TolvasseIpc {
  /** Sends one command; resolves with the reply value, rejects with the failure text. */
  invoke(cmd: string, args?: Record<string, unknown> | ArrayBuffer | ArrayBufferView): Promise<unknown>;
  /** Registers a handler for a host event; resolves with the listener id once the host has it. */
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): Promise<number>;
  /** Stops a listener registered with `listen`. */
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __TOLVASSE_IPC__?: TolvasseIpc;
  }
}

export interface ShellEvent<T> {
  /** The event name. */
  event: string;
  /** The listener id. */
  id: number;
  /** The event's value, parsed from its JSON form. */
  payload: T;
}

export type UnlistenFn = () => void;

/** The shell's own event for files dropped on the window. */
export const FILE_DROP_EVENT = 'tolvasse://file-drop';
export interface FileDropPayload {
  paths: string[];
  position: { x: number; y: number };
}

function ipc(): TolvasseIpc {
  const t = window.__TOLVASSE_IPC__;
  if (!t) throw new Error('The shell transport is not available');
  return t;
}

/** Invokes a host or shell command. */
export function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> | ArrayBuffer | ArrayBufferView = {},
): Promise<T> {
  try {
    return ipc().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Listens to a host event; resolves with a function that stops listening. */
export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const t = ipc();
  const id = await t.listen(event, handler as (event: ShellEvent<unknown>) => void);
  return () => {
    void t.unlisten(event, id).catch(() => undefined);
  };
}

/** Sets the title of the current window. */
export function setWindowTitle(title: string): Promise<void> {
  return invoke<void>('plugin:window|set_title', { label: 'main', value: title });
}

/** The user's Documents folder. */
export function documentDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: 'Document' });
}

/** Joins path parts in the platform's form. */
export function join(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths });
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** Open-file dialog: one path, or null when the user cancels. */
export function open(options: OpenDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|open', { options: { ...options, multiple: false, directory: false } });
}

/** Save-file dialog: the chosen path, or null when the user cancels. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { options });
}

export type DialogKind = 'info' | 'warning' | 'error';

export interface MessageDialogOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
}

export interface ConfirmDialogOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** A yes/no question: true for yes. */
export function ask(message: string, options: ConfirmDialogOptions = {}): Promise<boolean> {
  return invoke<boolean>('plugin:dialog|ask', {
    message,
    title: options.title,
    kind: options.kind,
    yesButtonLabel: options.okLabel,
    noButtonLabel: options.cancelLabel,
  });
}

/** An OK/Cancel confirmation: true for OK. */
export function confirm(message: string, options: ConfirmDialogOptions = {}): Promise<boolean> {
  return invoke<boolean>('plugin:dialog|confirm', {
    message,
    title: options.title,
    kind: options.kind,
    okButtonLabel: options.okLabel,
    cancelButtonLabel: options.cancelLabel,
  });
}

/** A message dialog; resolves when the user closes it. */
export async function message(message: string, options: MessageDialogOptions = {}): Promise<void> {
  await invoke<null>('plugin:dialog|message', {
    message,
    title: options.title,
    kind: options.kind,
    okButtonLabel: options.okLabel,
  });
}

/** The application's version ("1.0.4"). */
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version', {});
}
