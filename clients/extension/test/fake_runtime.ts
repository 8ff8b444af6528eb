// A browser runtime the test scripts: it records what the library sends and makes the
// browser's answers and failures happen when the test says so. Chromium's way (callbacks,
// `lastError`) or Firefox's (promises, `port.error`).
import type { NativePort, NativeRuntime } from '../src/runtime.js';

export type Style = 'chrome' | 'firefox';
type Listener = (...args: unknown[]) => void;

export class FakePort implements NativePort {
  readonly posted: unknown[] = [];
  /** Set when the library closed the port. */
  disconnected = false;
  error: { message: string } | null = null;
  readonly #runtime: FakeRuntime;
  readonly #onMessage: Listener[] = [];
  readonly #onDisconnect: Listener[] = [];
  readonly onMessage = { addListener: (listener: Listener) => void this.#onMessage.push(listener) };
  readonly onDisconnect = { addListener: (listener: Listener) => void this.#onDisconnect.push(listener) };

  constructor(runtime: FakeRuntime, readonly name: string) {
    this.#runtime = runtime;
  }

  postMessage(message: object): void {
    if (this.disconnected) throw new Error('Attempting to use a disconnected port object');
    this.posted.push(structuredClone(message));
    const host = this.#runtime.host;
    if (host !== undefined) queueMicrotask(() => this.answer(host(structuredClone(message) as Record<string, unknown>)));
  }

  disconnect(): void {
    this.disconnected = true;
  }

  /** The host sends `message`. */
  answer(message: unknown): void {
    for (const listener of this.#onMessage) listener(message, this);
  }

  /**
   * The browser closes the port for `reason`, as its runtime reports reasons; Firefox gives
   * none when the host ended.
   */
  close(reason?: string): void {
    if (this.#runtime.style === 'firefox') {
      this.error = reason === undefined ? null : { message: reason };
      for (const listener of this.#onDisconnect) listener(this);
      return;
    }
    if (reason === undefined) throw new Error('Chromium always gives the reason a port closed');
    this.#runtime.lastError = { message: reason };
    for (const listener of this.#onDisconnect) listener(this);
    this.#runtime.lastError = undefined;
  }
}

export interface OneShot {
  readonly name: string;
  readonly message: Record<string, unknown>;
  /** The host's answer arrives. */
  answer(response: unknown): void;
  /** The browser fails the message with `text`. */
  fail(text: string): void;
}

export class FakeRuntime implements NativeRuntime {
  lastError: { message: string } | undefined;
  readonly ports: FakePort[] = [];
  readonly oneShots: OneShot[] = [];
  /** When set, a scripted host that answers each message posted on a port. */
  host: ((message: Record<string, unknown>) => unknown) | undefined;

  constructor(readonly style: Style = 'chrome') {}

  connectNative(name: string): FakePort {
    const port = new FakePort(this, name);
    this.ports.push(port);
    return port;
  }

  sendNativeMessage(name: string, message: object, callback?: (response: unknown) => void): Promise<unknown> | void {
    // A copy, as the browser takes: what waits for the host keeps nothing of the caller's.
    const copy = structuredClone(message) as Record<string, unknown>;
    const record = (answer: (response: unknown) => void, fail: (text: string) => void) =>
      this.oneShots.push({ name, message: copy, answer, fail });
    if (this.style === 'firefox') {
      if (callback !== undefined) throw new Error('browser.runtime.sendNativeMessage takes no callback');
      return new Promise((resolve, reject) => record(resolve, (text) => reject(new Error(text))));
    }
    if (callback === undefined) throw new Error('this fake chrome.runtime answers through callbacks');
    record(callback, (text) => {
      this.lastError = { message: text };
      callback(undefined);
      this.lastError = undefined;
    });
  }

  /** The one port opened so far. */
  onlyPort(): FakePort {
    if (this.ports.length !== 1) throw new Error(`${this.ports.length} ports were opened, not 1`);
    return this.ports[0] as FakePort;
  }

  /** The last port opened. */
  lastPort(): FakePort {
    const port = this.ports.at(-1);
    if (port === undefined) throw new Error('no port was opened');
    return port;
  }
}
