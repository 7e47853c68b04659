// The one hash the page computes itself: a note's veskel pass phrase is checked against the
// stored hash before the host is asked to derive a key from it.

/** Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes (64 characters). */
export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  let hex = '';
  for (const byte of new Uint8Array(digest)) hex += byte.toString(16).padStart(2, '0');
  return hex;
}
