// Lines for the host's standard output. Never awaited; a failure is of no interest to the page.
// Only paths and fixed texts go through here, never a password or a note's text.
import { invoke } from '../webshell';

export function logToVorn(message: string): void {
  void invoke('log_to_vorn', { message }).catch(() => undefined);
}
