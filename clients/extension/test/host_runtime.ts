// A runtime whose ports and one-shot messages run the real host binary over pipes, the way
// Chromium does (as measured with Chromium 156): the manifest is looked up in the profile's
// NativeMessagingHosts directory for every connection, the host gets the caller's origin as
// its argument, frames are a 4-byte native-order length and UTF-8 JSON, and failures are
// reported through `lastError` with Chromium's texts.
import { type ChildProcess, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import type { NativePort, NativeRuntime } from '../src/runtime.js';

export const NOT_FOUND = 'Specified native messaging host not found.';
export const FORBIDDEN = 'Access to the specified native messaging host is forbidden.';
export const EXITED = 'Native host has exited.';
export const COMMUNICATION = 'Error when communicating with the native messaging host.';
// The most a browser takes from a host in one message; a host that exits is killed this long
// after its input ends.
const MAX_FROM_HOST = 1_048_576;
const KILL_AFTER_MS = 2000;
const littleEndian = os.endianness() === 'LE';

export function encodeFrame(message: object): Buffer {
  const text = Buffer.from(JSON.stringify(message), 'utf8');
  const length = Buffer.alloc(4);
  if (littleEndian) length.writeUInt32LE(text.length);
  else length.writeUInt32BE(text.length);
  return Buffer.concat([length, text]);
}

// Cuts the host's output into messages; gives COMMUNICATION for a frame the browser refuses.
function frameReader(onMessage: (message: unknown) => void, onRefused: () => void) {
  let pending = Buffer.alloc(0);
  return (chunk: Buffer) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 4) {
      const length = littleEndian ? pending.readUInt32LE(0) : pending.readUInt32BE(0);
      if (length > MAX_FROM_HOST) return onRefused();
      if (pending.length < 4 + length) return;
      const text = pending.subarray(4, 4 + length).toString('utf8');
      pending = pending.subarray(4 + length);
      onMessage(JSON.parse(text));
    }
  };
}

export interface HostRuntimeOptions {
  /** The browser profile: manifests are read from its NativeMessagingHosts directory. */
  readonly profile: string;
  /** The calling extension's origin, `chrome-extension://<id>/`. */
  readonly origin: string;
  /** The environment the host runs in. */
  readonly env: NodeJS.ProcessEnv;
}

export class HostRuntime implements NativeRuntime {
  lastError: { message: string } | undefined;
  /** The host processes still running. */
  readonly running = new Set<ChildProcess>();

  constructor(readonly options: HostRuntimeOptions) {}

  connectNative(name: string): NativePort {
    return new HostPort(this, name);
  }

  sendNativeMessage(name: string, message: object, callback?: (response: unknown) => void): void {
    if (callback === undefined) throw new Error('this runtime answers through callbacks, as chrome.runtime does');
    let done = false;
    const finish = (failure: string | undefined, response?: unknown) => {
      if (done) return;
      done = true;
      if (failure === undefined) callback(response);
      else this.report(failure, () => callback(undefined));
    };
    const host = this.start(name);
    if (typeof host === 'string') {
      setImmediate(() => finish(host));
      return;
    }
    const read = frameReader(
      (response) => {
        finish(undefined, response);
        stop(host);
      },
      () => {
        finish(COMMUNICATION);
        host.kill('SIGKILL');
      },
    );
    host.stdout?.on('data', read);
    host.on('close', () => finish(EXITED));
    host.stdin?.write(encodeFrame(message));
  }

  /** Runs `listener` with `text` as lastError, as Chromium reports a failure. */
  report(text: string, listener: () => void): void {
    this.lastError = { message: text };
    try {
      listener();
    } finally {
      this.lastError = undefined;
    }
  }

  /** The host process for `name`, started as Chromium starts it, or the text Chromium fails with. */
  start(name: string): ChildProcess | string {
    const { profile, origin, env } = this.options;
    let manifest: { name?: unknown; path?: unknown; allowed_origins?: unknown };
    try {
      manifest = JSON.parse(fs.readFileSync(path.join(profile, 'NativeMessagingHosts', `${name}.json`), 'utf8'));
    } catch {
      return NOT_FOUND;
    }
    const program = manifest.path;
    if (manifest.name !== name || typeof program !== 'string' || !path.isAbsolute(program) || !fs.existsSync(program)) {
      return NOT_FOUND;
    }
    if (!Array.isArray(manifest.allowed_origins) || !manifest.allowed_origins.includes(origin)) return FORBIDDEN;
    const host = spawn(program, [origin], { cwd: path.dirname(program), env, stdio: ['pipe', 'pipe', 'inherit'] });
    host.on('error', () => {}); // a program that cannot start closes as one that exited
    host.stdin?.on('error', () => {}); // a host gone shows as its exit
    this.running.add(host);
    host.on('close', () => this.running.delete(host));
    return host;
  }
}

// Ends the host's input; a host still running after that is killed, as Chromium kills it.
function stop(host: ChildProcess): void {
  host.stdin?.end();
  setTimeout(() => host.exitCode === null && host.signalCode === null && host.kill('SIGKILL'), KILL_AFTER_MS).unref();
}

class HostPort implements NativePort {
  readonly #runtime: HostRuntime;
  readonly #host: ChildProcess | undefined;
  readonly #onMessage: ((message: unknown) => void)[] = [];
  readonly #onDisconnect: (() => void)[] = [];
  #closed = false;
  readonly onMessage = { addListener: (listener: (message: unknown) => void) => void this.#onMessage.push(listener) };
  readonly onDisconnect = { addListener: (listener: () => void) => void this.#onDisconnect.push(listener) };

  constructor(runtime: HostRuntime, name: string) {
    this.#runtime = runtime;
    const host = runtime.start(name);
    if (typeof host === 'string') {
      setImmediate(() => this.#end(host));
      return;
    }
    this.#host = host;
    const read = frameReader(
      (message) => {
        if (!this.#closed) for (const listener of this.#onMessage) listener(message);
      },
      () => this.#end(COMMUNICATION),
    );
    host.stdout?.on('data', read);
    host.on('close', () => this.#end(EXITED));
  }

  postMessage(message: object): void {
    if (this.#closed) throw new Error('Attempting to use a disconnected port object');
    this.#host?.stdin?.write(encodeFrame(message));
  }

  disconnect(): void {
    if (this.#closed) return;
    this.#closed = true;
    if (this.#host) stop(this.#host);
  }

  #end(reason: string): void {
    if (this.#closed) return;
    this.#closed = true;
    if (this.#host) {
      this.#host.stdout?.removeAllListeners('data');
      this.#host.kill('SIGKILL');
    }
    this.#runtime.report(reason, () => {
      for (const listener of this.#onDisconnect) listener();
    });
  }
}
