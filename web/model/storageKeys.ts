// The browser-storage keys the page keeps between runs. Users already hold values under these
// names, so they never change.

/** The space file the lock screen opens first. */
export const VAULT_PATH_KEY = 'tolvasse-vault-path';
/** The idle time before the space locks itself, in minutes ("0" never). */
export const AUTOLOCK_KEY = 'tolvasse-autolock-time';
/** The UI language. */
export const LANG_KEY = 'tolvasse-lang';
