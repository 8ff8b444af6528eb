// The part of a browser's extension runtime that native messaging uses, as Chromium's
// `chrome.runtime` (callbacks; promises too in MV3) and Firefox's `browser.runtime`
// (promises) both provide it, and the two ways of calling it.
import { deferred } from './transport.js';

export interface NativeEvent<Listener> {
  addListener(listener: Listener): void;
}

/** A `connectNative` port: `chrome.runtime.Port` or `browser.runtime.Port`. */
export interface NativePort {
  postMessage(message: object): void;
  disconnect(): void;
  readonly onMessage: NativeEvent<(message: unknown) => void>;
  readonly onDisconnect: NativeEvent<() => void>;
  /** Firefox: why the port closed. */
  readonly error?: { readonly message?: string } | null | undefined;
}

/** `chrome.runtime` or `browser.runtime`, or anything that behaves like them. */
export interface NativeRuntime {
  connectNative(application: string): NativePort;
  sendNativeMessage(
    application: string,
    message: object,
    callback?: (response: unknown) => void,
  ): Promise<unknown> | void;
  /** Chromium: the failure of the call whose callback or listener is running. */
  readonly lastError?: { readonly message?: string } | null | undefined;
}

interface ExtensionGlobals {
  browser?: { runtime?: NativeRuntime };
  chrome?: { runtime?: NativeRuntime };
}

const extensionGlobals = (): ExtensionGlobals => globalThis as ExtensionGlobals;

/** Firefox's (or a polyfill's) `browser.runtime`, else `chrome.runtime`, else undefined. */
export function defaultRuntime(): NativeRuntime | undefined {
  const g = extensionGlobals();
  return g.browser?.runtime ?? g.chrome?.runtime;
}

// `browser.runtime` answers with promises (Firefox's, a polyfill's, and Chromium's where it
// offers `browser` as well) and may refuse a callback it does not expect; `chrome.runtime`
// takes a callback everywhere, in MV2 as in MV3, where a Chromium has no promises too.
function answersWithPromises(runtime: NativeRuntime): boolean {
  const browser = extensionGlobals().browser;
  return browser !== undefined && browser.runtime === runtime;
}

/** The text of whatever a browser failed with. */
export function failureText(failure: unknown): string {
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(failure);
}

/** The browser's failure of a one-shot exchange, as its text. */
export class BrowserFailure {
  constructor(readonly text: string) {}
}

/**
 * One message through `sendNativeMessage`: the host's answer, or a rejection with a
 * `BrowserFailure` carrying the browser's text.
 */
export function sendNativeMessage(runtime: NativeRuntime, name: string, message: object): Promise<unknown> {
  const reply = replyFrom(runtime);
  try {
    if (answersWithPromises(runtime)) {
      Promise.resolve(runtime.sendNativeMessage(name, message)).then(reply.resolve, reply.fail);
    } else {
      runtime.sendNativeMessage(name, message, reply.callback);
    }
  } catch (thrown) {
    reply.fail(thrown);
  }
  return reply.promise;
}

// What settles a one-shot exchange. Made apart from the message: the browser keeps the
// callback for as long as the host does not answer, and must not keep the message with it.
function replyFrom(runtime: NativeRuntime) {
  const { promise, resolve, reject } = deferred<unknown>();
  const fail = (failure: unknown) => reject(new BrowserFailure(failureText(failure)));
  const callback = (response: unknown) => {
    // Read inside the callback, or the browser reports it as unchecked.
    const error = runtime.lastError;
    if (error) fail(error);
    else resolve(response);
  };
  return { promise, resolve, fail, callback };
}

/** Why `port` closed, read inside its onDisconnect listener; undefined when no reason is given. */
export function disconnectReason(runtime: NativeRuntime, port: NativePort): string | undefined {
  const error = port.error ?? runtime.lastError;
  return error ? failureText(error) : undefined;
}
