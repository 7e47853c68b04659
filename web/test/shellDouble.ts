// A stand-in for the shell's page-side interface. Component tests replace the module with it:
//   vi.mock('../webshell', async () => (await import('../test/shellDouble')).shellModule);
// Host commands are answered by `shell.commands[name]`; events are sent with `shell.emit`.
import { vi } from 'vitest';

type Handler = (event: { event: string; id: number; payload: unknown }) => void;
type Command = (args: Record<string, unknown>) => unknown;

const listeners = new Map<string, Set<Handler>>();

export const shell = {
  commands: {} as Record<string, Command>,
  /** Sends a host event to every listener. */
  emit(event: string, payload: unknown) {
    for (const h of [...(listeners.get(event) ?? [])]) h({ event, id: 0, payload });
  },
  listenerCount(event: string) {
    return listeners.get(event)?.size ?? 0;
  },
  /** The argument objects of every call of one host command, in order. */
  callsOf(cmd: string): Record<string, unknown>[] {
    return shellModule.invoke.mock.calls.filter((c) => c[0] === cmd).map((c) => (c[1] ?? {}) as Record<string, unknown>);
  },
};

export const shellModule = {
  FILE_DROP_EVENT: 'tolvasse://file-drop',
  invoke: vi.fn(),
  listen: vi.fn(),
  setWindowTitle: vi.fn(),
  documentDir: vi.fn(),
  join: vi.fn(),
  open: vi.fn(),
  save: vi.fn(),
  ask: vi.fn(),
  confirm: vi.fn(),
  message: vi.fn(),
  getVersion: vi.fn(),
};

/** Back to a quiet host: empty queue, no file, every dialog answered yes / cancelled. */
export function resetShell() {
  listeners.clear();
  shell.commands = {
    frontend_is_ready: () => [],
    log_to_vorn: () => null,
    check_vault_exists: () => false,
    save_vault: () => true,
  };
  for (const fn of Object.values(shellModule)) if (typeof fn === 'function') fn.mockReset();
  shellModule.invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    const command = shell.commands[cmd];
    if (!command) throw `Command ${cmd} not found`;
    return command(args);
  });
  shellModule.listen.mockImplementation(async (event: string, handler: Handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event)!.add(handler);
    return () => listeners.get(event)?.delete(handler);
  });
  shellModule.setWindowTitle.mockResolvedValue(undefined);
  shellModule.documentDir.mockResolvedValue('/home/user/Documents');
  shellModule.join.mockImplementation(async (...parts: string[]) => parts.join('/'));
  shellModule.open.mockResolvedValue(null);
  shellModule.save.mockResolvedValue(null);
  shellModule.ask.mockResolvedValue(true);
  shellModule.confirm.mockResolvedValue(true);
  shellModule.message.mockResolvedValue(undefined);
  shellModule.getVersion.mockResolvedValue('1.0.4');
}

/** A promise with its settle functions, for holding a host reply back. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
