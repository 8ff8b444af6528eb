// Requests over one `connectNative` port: one host process answers them all, one at a time,
// in the order they were sent. A port that closes takes its unanswered requests with it, and
// so does one whose host let a request time out; the next request opens a new one.
import { Backoff } from './backoff.js';
import { errorFromText, libraryError } from './error_table.js';
import type { NativeHostError } from './native_host_error.js';
import { unsendableError } from './request_limits.js';
import { type NativePort, disconnectReason, failureText } from './runtime.js';
import {
  type HostAnswer,
  type HostMessage,
  type Transport,
  type TransportSettings,
  deferred,
  nextRequestId,
  readAnswer,
  timeoutText,
  timers,
} from './transport.js';

interface Pending {
  readonly action: string;
  /** Until it is posted: the browser keeps its own copy. */
  message: HostMessage | undefined;
  readonly resolve: (answer: HostAnswer) => void;
  readonly reject: (error: NativeHostError) => void;
  timer: unknown;
  /** 0 until the request is posted. */
  id: number;
}

// A request and the promise of its answer. Made apart from `send`, so that the timer's
// callback does not keep the message alive with it.
function pending(message: HostMessage): { entry: Pending; answer: Promise<HostAnswer> } {
  const { promise, resolve, reject } = deferred<HostAnswer>();
  return { entry: { action: message.action, message, resolve, reject, timer: undefined, id: 0 }, answer: promise };
}

export class PortTransport implements Transport {
  readonly #settings: TransportSettings;
  readonly #backoff: Backoff;
  #port: NativePort | undefined;
  #lastId = 0;
  /** Whether the open port has given anything: a port that closes without is a failure to connect. */
  #answered = false;
  /** Posted and unanswered, oldest first: the host answers in this order. */
  readonly #posted = new Map<number, Pending>();
  /** Not posted yet: held while a failed connection's back-off pause runs. */
  #waiting: Pending[] = [];
  #flushScheduled = false;
  #idleTimer: unknown;

  constructor(settings: TransportSettings) {
    this.#settings = settings;
    this.#backoff = new Backoff(settings.backoff);
  }

  send(message: HostMessage): Promise<HostAnswer> {
    const { entry, answer } = pending(message);
    entry.timer = timers.setTimeout(() => this.#timedOut(entry), this.#settings.timeoutMs);
    this.#stopIdleTimer();
    this.#waiting.push(entry);
    this.#flush();
    return answer;
  }

  close(): void {
    this.#stopIdleTimer();
    const entries = [...this.#waiting, ...this.#posted.values()];
    this.#waiting = [];
    if (this.#port !== undefined) {
      this.#settings.log('closing the port');
      this.#disconnect();
    }
    for (const entry of entries) {
      this.#fail(entry, libraryError('CLOSED', `the ${entry.action} request was waiting when the client was closed`));
    }
  }

  // Posts the waiting requests, in order, until a back-off pause holds the rest.
  #flush(): void {
    while (this.#waiting.length > 0) {
      const pause = this.#backoff.pause();
      if (pause !== undefined) {
        if (!this.#flushScheduled) {
          this.#flushScheduled = true;
          void pause.then(() => {
            this.#flushScheduled = false;
            this.#flush();
          });
        }
        return;
      }
      this.#post(this.#waiting.shift() as Pending);
    }
  }

  #post(entry: Pending): void {
    // Ids start again on each port.
    const id = this.#port === undefined ? 1 : nextRequestId(this.#lastId);
    const message = { ...entry.message, action: entry.action, id };
    entry.message = undefined;
    const refused = unsendableError(message);
    if (refused !== undefined) return this.#fail(entry, refused);
    const port = this.#port ?? this.#open();
    if (typeof port === 'string') {
      this.#backoff.failed();
      return this.#fail(entry, errorFromText(port));
    }
    this.#lastId = id;
    entry.id = id;
    this.#posted.set(id, entry);
    try {
      port.postMessage(message);
    } catch (thrown) {
      this.#posted.delete(id);
      this.#fail(entry, errorFromText(failureText(thrown)));
    }
  }

  // The new port, or the text it failed with.
  #open(): NativePort | string {
    const { runtime, name, log } = this.#settings;
    log(`connecting to ${name}`);
    let port: NativePort;
    try {
      port = runtime.connectNative(name);
    } catch (thrown) {
      return failureText(thrown);
    }
    this.#port = port;
    this.#answered = false;
    port.onMessage.addListener((message: unknown) => {
      if (this.#port === port) this.#receive(message);
    });
    port.onDisconnect.addListener(() => {
      // Read inside the listener, where the browser gives it.
      const reason = disconnectReason(runtime, port);
      if (this.#port === port) this.#lost(reason);
    });
    return port;
  }

  #receive(message: unknown): void {
    if (!this.#answered) {
      this.#answered = true;
      this.#backoff.succeeded();
    }
    const read = readAnswer(message);
    if (read === undefined) {
      this.#settings.log('dropped a message that is not an answer');
      return;
    }
    // The host answers a frame that gave it no request with id 0, in that frame's turn.
    const entry = read.id === 0 ? this.#posted.values().next().value : this.#posted.get(read.id);
    if (entry === undefined) {
      this.#settings.log(`dropped an answer with the id ${read.id}, which no request has`);
      return;
    }
    this.#posted.delete(entry.id);
    timers.clearTimeout(entry.timer);
    entry.resolve(read.answer);
    this.#idleIfQuiet();
  }

  #timedOut(entry: Pending): void {
    const { timeoutMs, log } = this.#settings;
    const at = this.#waiting.indexOf(entry);
    if (at >= 0) this.#waiting.splice(at, 1);
    const stuck = this.#posted.get(entry.id) === entry;
    if (stuck) this.#posted.delete(entry.id);
    log(`request ${entry.id === 0 ? '(not sent)' : entry.id} (${entry.action}) timed out after ${timeoutMs} ms`);
    this.#fail(entry, libraryError('TIMEOUT', timeoutText(entry.action, timeoutMs)));
    if (stuck) this.#replacePort();
    else this.#idleIfQuiet();
  }

  // The host answers in order, so one that let a request time out holds every later one, and
  // may never answer again: its port closes (and the host with it), the requests posted behind
  // fail now rather than each at its own timeout, and the next request starts a new host.
  // They are not sent again: the stuck host may still act on them before it ends.
  #replacePort(): void {
    const { log } = this.#settings;
    log('closing the port: its host stopped answering');
    if (!this.#answered) log(`waiting ${this.#backoff.failed()} ms before connecting again`);
    this.#stopIdleTimer();
    const behind = [...this.#posted.values()];
    this.#disconnect();
    for (const entry of behind) {
      this.#fail(entry, libraryError('TIMEOUT', `no answer to the ${entry.action} request: its host stopped answering`));
    }
  }

  #lost(reason: string | undefined): void {
    const { log } = this.#settings;
    this.#port = undefined;
    this.#stopIdleTimer();
    log(`the port closed: ${reason ?? 'no reason given'}`);
    if (!this.#answered) log(`waiting ${this.#backoff.failed()} ms before connecting again`);
    const entries = [...this.#posted.values()];
    this.#posted.clear();
    for (const entry of entries) {
      this.#fail(
        entry,
        reason === undefined ? libraryError('HOST_EXITED', 'the native host closed the port') : errorFromText(reason),
      );
    }
  }

  #fail(entry: Pending, error: NativeHostError): void {
    timers.clearTimeout(entry.timer);
    entry.message = undefined;
    entry.reject(error);
  }

  // Lets the host exit once nothing waits for it: an open port keeps it (and an MV3 service
  // worker) running.
  #idleIfQuiet(): void {
    const { idleMs, log } = this.#settings;
    if (idleMs <= 0 || this.#port === undefined || this.#waiting.length > 0 || this.#posted.size > 0) return;
    this.#stopIdleTimer();
    this.#idleTimer = timers.setTimeout(() => {
      this.#idleTimer = undefined;
      log(`closing the port after ${idleMs} ms without requests`);
      this.#disconnect();
    }, idleMs);
  }

  #stopIdleTimer(): void {
    if (this.#idleTimer === undefined) return;
    timers.clearTimeout(this.#idleTimer);
    this.#idleTimer = undefined;
  }

  // Closes the port from this side; the browser reports no disconnect for it.
  #disconnect(): void {
    const port = this.#port;
    this.#port = undefined;
    this.#posted.clear();
    try {
      port?.disconnect();
    } catch {
      // Already closed by the other side: nothing left to close.
    }
  }
}
