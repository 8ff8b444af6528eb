// What a call of the library came to, as one value a test compares whole.
import { NativeHostError } from '../src/native_host_error.js';

export type Outcome =
  | { readonly data: unknown }
  | { readonly error: { readonly code: string; readonly message: string; readonly status?: number } };

/** `{data}` when `call` resolves, `{error: {code, message, status?}}` when it fails with a NativeHostError. */
export async function outcome(call: Promise<unknown>): Promise<Outcome> {
  try {
    return { data: await call };
  } catch (error) {
    if (!(error instanceof NativeHostError)) throw error;
    const { code, message, status } = error;
    return { error: status === undefined ? { code, message } : { code, message, status } };
  }
}

/** Lets every promise the library has settled run its reactions. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setImmediate(resolve));
}
