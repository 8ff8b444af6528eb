// What the host accepts, checked before a request is sent: the host answers a frame over
// its input limit only with an id-0 refusal, which the library could not tell apart from
// another request's failure as well as it can tell it here; and a request JSON cannot write
// would make the browser throw.
import { libraryError } from './error_table.js';
import type { NativeHostError } from './native_host_error.js';
import { failureText } from './runtime.js';

/** The longest JSON text, in UTF-8 bytes, the host reads in one message. */
export const MAX_REQUEST_BYTES = 1_048_576;

/** The number of bytes `text` takes in UTF-8 (a lone surrogate as U+FFFD's three). */
export function utf8Length(text: string): number {
  let bytes = text.length;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) continue;
    if (unit < 0x800) {
      bytes += 1;
    } else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      // A pair: four bytes for its two units.
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 2;
        i += 1;
        continue;
      }
      bytes += 2;
    } else {
      bytes += 2;
    }
  }
  return bytes;
}

/**
 * Why `message` (with its id) may not be sent: `UNENCODABLE_REQUEST` when JSON.stringify cannot
 * write it, `REQUEST_TOO_LARGE` when its JSON text is over the host's limit; undefined when it
 * may be sent. Never throws: one request that cannot go fails alone.
 */
export function unsendableError(message: { readonly action: string }): NativeHostError | undefined {
  const text = jsonText(message);
  if (typeof text !== 'string') {
    return libraryError('UNENCODABLE_REQUEST', `the ${message.action} request cannot be written as JSON: ${text.why}`);
  }
  const bytes = utf8Length(text);
  if (bytes <= MAX_REQUEST_BYTES) return undefined;
  return libraryError(
    'REQUEST_TOO_LARGE',
    `the ${message.action} request is ${bytes} bytes of JSON, over the host's limit of ${MAX_REQUEST_BYTES}`,
  );
}

// The JSON text of `message`, or why there is none (the first line of what JSON.stringify threw).
function jsonText(message: object): string | { why: string } {
  let text: string | undefined;
  try {
    text = JSON.stringify(message);
  } catch (thrown) {
    return { why: failureText(thrown).split('\n')[0] ?? '' };
  }
  return typeof text === 'string' ? text : { why: 'it gives no JSON text' };
}
