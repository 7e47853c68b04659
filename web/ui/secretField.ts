// Attributes for a field that takes a password or a secret: no spelling check, autocorrection
// or capitalisation, which would offer the typed text to the engine's dictionaries and change it.
export const noAssist = { spellCheck: false, autoCorrect: 'off', autoCapitalize: 'off' } as const;
