// What the client asks of a way to reach the host (a port, or one-shot messages), and what
// both ways share: the answer's shape, request ids, timers.
import type { NativeRuntime } from './runtime.js';

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

/** A request without its id: the transport gives it one. */
export interface HostMessage {
  readonly action: string;
  readonly [field: string]: JsonValue;
}

export type HostAnswer = { readonly ok: true; readonly data: JsonValue } | { readonly ok: false; readonly error: string };

export interface Transport {
  /**
   * Sends `message` with an id of its own and gives the host's answer to it. Rejects with a
   * NativeHostError when there is none: the browser's failure, a timeout, a request over the
   * host's limit, or `close()`.
   */
  send(message: HostMessage): Promise<HostAnswer>;
  /** Ends the conversation: requests still waiting fail with `CLOSED`. */
  close(): void;
}

export interface BackoffSettings {
  /** The wait after the first failure to reach the host; it doubles with each further one. */
  readonly initialMs: number;
  readonly maxMs: number;
}

export interface TransportSettings {
  readonly runtime: NativeRuntime;
  readonly name: string;
  readonly timeoutMs: number;
  readonly idleMs: number;
  readonly backoff: BackoffSettings;
  readonly log: (line: string) => void;
}

/** The id after `previous`: ids run from 1 up to the largest safe integer, then start again. */
export function nextRequestId(previous: number): number {
  return previous >= Number.MAX_SAFE_INTEGER ? 1 : previous + 1;
}

/**
 * `message` read as an answer of the host: its id and outcome, or undefined when it is none.
 * Id 0 answers a message the host could not take as a request, so it is only ever a failure.
 */
export function readAnswer(message: unknown): { id: number; answer: HostAnswer } | undefined {
  if (typeof message !== 'object' || message === null) return undefined;
  const { id, ok, data, error } = message as { id?: unknown; ok?: unknown; data?: unknown; error?: unknown };
  if (typeof id !== 'number' || !Number.isSafeInteger(id) || id < 0) return undefined;
  if (ok === true && id > 0) return { id, answer: { ok: true, data: data === undefined ? null : (data as JsonValue) } };
  if (ok === false && typeof error === 'string') return { id, answer: { ok: false, error } };
  return undefined;
}

/**
 * A promise and what settles it. Made apart from any request, so that whoever keeps the
 * settling functions (a timer, a browser waiting on a host) keeps nothing of the request.
 */
export function deferred<T>(): { promise: Promise<T>; resolve: (value: T) => void; reject: (reason: unknown) => void } {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** The library's TIMEOUT text. */
export function timeoutText(action: string, timeoutMs: number): string {
  return `no answer to the ${action} request within ${timeoutMs} ms`;
}

// Looked up at each call: the environment (a test's mocked clock included) owns them.
interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}
export const timers = globalThis as unknown as Timers;
