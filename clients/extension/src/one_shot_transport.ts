// Requests through `sendNativeMessage`: the browser starts a host process for each one, which
// answers it and exits. Nothing stays open between requests.
import { Backoff } from './backoff.js';
import { errorFromText, libraryError } from './error_table.js';
import { unsendableError } from './request_limits.js';
import { BrowserFailure, failureText, sendNativeMessage } from './runtime.js';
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

type Numbered = HostMessage & { readonly id: number };

export class OneShotTransport implements Transport {
  readonly #settings: TransportSettings;
  readonly #backoff: Backoff;
  #lastId = 0;
  /** What ends each request still in flight, for `close()`. */
  readonly #inFlight = new Set<() => void>();

  constructor(settings: TransportSettings) {
    this.#settings = settings;
    this.#backoff = new Backoff(settings.backoff);
  }

  send(message: HostMessage): Promise<HostAnswer> {
    this.#lastId = nextRequestId(this.#lastId);
    const { promise, settle } = this.#settler(message.action, this.#lastId);
    // Handed over, not kept: no function that outlives the call holds the message.
    this.#exchange({ ...message, id: this.#lastId }, settle.isDone).then(settle.answered, settle.failed);
    return promise;
  }

  close(): void {
    for (const close of [...this.#inFlight]) close();
  }

  // The promise of request `id`'s answer, and the ways it settles, each once: its answer, its
  // failure, its timeout, `close()`.
  #settler(action: string, id: number) {
    const { timeoutMs, log } = this.#settings;
    const { promise, resolve, reject } = deferred<HostAnswer>();
    let done = false;
    // Settles the request once; false when it was settled already.
    const settle = (outcome: () => void): boolean => {
      if (done) return false;
      done = true;
      timers.clearTimeout(timer);
      this.#inFlight.delete(close);
      outcome();
      return true;
    };
    const close = () => {
      settle(() => reject(libraryError('CLOSED', `the ${action} request was waiting when the client was closed`)));
    };
    const timer = timers.setTimeout(() => {
      if (settle(() => reject(libraryError('TIMEOUT', timeoutText(action, timeoutMs))))) {
        log(`request ${id} (${action}) timed out after ${timeoutMs} ms`);
      }
    }, timeoutMs);
    this.#inFlight.add(close);
    const answered = (answer: HostAnswer) => {
      if (!settle(() => resolve(answer))) log(`dropped the late answer to request ${id} (${action})`);
    };
    const failed = (error: unknown) => void settle(() => reject(error));
    return { promise, settle: { answered, failed, isDone: () => done } };
  }

  // The answer to `message`, sent unless it was settled (timed out, closed) while a back-off
  // pause held it.
  async #exchange(message: Numbered, settled: () => boolean): Promise<HostAnswer> {
    const refused = unsendableError(message);
    if (refused !== undefined) throw refused;
    const pause = this.#backoff.pause();
    if (pause !== undefined) await pause;
    if (settled()) throw libraryError('CLOSED', 'not sent');
    return this.#deliver(message);
  }

  // Sends `message` and reads what comes back; keeps only its action and id while it waits.
  #deliver(message: Numbered): Promise<HostAnswer> {
    const { runtime, name, log } = this.#settings;
    const { action, id } = message;
    return sendNativeMessage(runtime, name, message).then(
      (response) => {
        this.#backoff.succeeded();
        return answerTo(response, action, id);
      },
      (failure: unknown) => {
        log(`waiting ${this.#backoff.failed()} ms before the next request`);
        throw failure instanceof BrowserFailure ? errorFromText(failure.text) : errorFromText(failureText(failure));
      },
    );
  }
}

// The host's answer to request `id` in `response`.
function answerTo(response: unknown, action: string, id: number): HostAnswer {
  const read = readAnswer(response);
  if (read === undefined) throw libraryError('HOST_ERROR', `the host's answer to the ${action} request is not an answer`);
  // A frame that gave the host no request is answered with id 0.
  if (read.id !== id && read.id !== 0) {
    throw libraryError('HOST_ERROR', `the host answered request ${read.id} to request ${id}`);
  }
  return read.answer;
}
