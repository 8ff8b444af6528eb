// Turning what the extension received into text for people, with the bridge token masked:
// the token never appears in a report, a test failure or the demo's transcript.
import { isDeepStrictEqual } from 'node:util';

export const TOKEN_MASK = '<bridge token>';

// `value` as compact JSON with every occurrence of each secret replaced by the mask, and any
// other "token" value described rather than shown; strings longer than `maxString` are
// shortened, so that a megabyte answer stays readable.
export function show(value, secrets = [], maxString = 200) {
  const text = JSON.stringify(value, (key, v) => {
    if (typeof v !== 'string') return v;
    if (key === 'token' && !secrets.includes(v)) return `<a token of ${v.length} characters, not the bridge token>`;
    return v.length > maxString ? `${v.slice(0, 40)}... (${v.length} characters)` : v;
  });
  return mask(text === undefined ? String(value) : text, secrets);
}

// `text` with every occurrence of each secret replaced by the mask.
export function mask(text, secrets) {
  for (const secret of secrets) {
    if (secret) text = text.split(secret).join(TOKEN_MASK);
  }
  return text;
}

// Thrown when the extension (or `who` else) received something other than what was
// expected. Its message names the action and shows both sides, masked.
export class ReceivedMismatch extends Error {
  constructor(action, received, expected, secrets, who = 'the extension') {
    super(`${action}: ${who} received ${show(received, secrets)}\n  expected ${show(expected, secrets)}`);
    this.name = 'ReceivedMismatch';
  }
}

// Checks that what the extension received for `action` equals `expected`.
export function expectReceived(action, received, expected, secrets = []) {
  if (!isDeepStrictEqual(received, expected)) throw new ReceivedMismatch(action, received, expected, secrets);
}

// Checks what the action made reach `who` (the Desktop bridge, the desktop program).
export function expectReached(action, who, received, expected) {
  if (!isDeepStrictEqual(received, expected)) throw new ReceivedMismatch(action, received, expected, [], who);
}

// Fails with `what` about `action`, showing what the extension received.
export function failAbout(action, what, received, secrets = []) {
  throw new Error(`${action}: ${what}; the extension received ${show(received, secrets)}`);
}
