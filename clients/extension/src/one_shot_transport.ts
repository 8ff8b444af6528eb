// Requests through `sendNativeMessage`: the browser starts a host process for each one, which
// answers it and exits. Nothing stays open between requests.
import { Backoff } from './backoff.js';
import { errorFromText, libraryError } from './error_table.js';
import type { NativeHostError } from './native_host_error.js';
import { oversizeError } from './request_limits.js';
import { BrowserFailure, failureText, sendNativeMessage } from './runtime.js';
import {
  type HostAnswer,
  type HostMessage,
  type Transport,
  type TransportSettings,
  nextRequestId,
  readAnswer,
  timeoutText,
  timers,
} from './transport.js';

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
    const { timeoutMs, log } = this.#settings;
    const { action } = message;
    this.#lastId = nextRequestId(this.#lastId);
    const id = this.#lastId;
    return new Promise((resolve, reject) => {
      let settled = false;
      // Settles the request once; false when it was settled already.
      const settle = (outcome: () => void): boolean => {
        if (settled) return false;
        settled = true;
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
      this.#exchange({ ...message, id }, () => settled).then(
        (answer) => {
          if (!settle(() => resolve(answer))) log(`dropped the late answer to request ${id} (${action})`);
        },
        (error: NativeHostError) => {
          settle(() => reject(error));
        },
      );
    });
  }

  close(): void {
    for (const close of [...this.#inFlight]) close();
  }

  // The answer to `message`, sent unless it was settled (timed out, closed) while a back-off
  // pause held it.
  async #exchange(message: HostMessage & { id: number }, settled: () => boolean): Promise<HostAnswer> {
    const tooLarge = oversizeError(message);
    if (tooLarge !== undefined) throw tooLarge;
    const pause = this.#backoff.pause();
    if (pause !== undefined) await pause;
    if (settled()) throw libraryError('CLOSED', 'not sent');
    let response: unknown;
    try {
      response = await sendNativeMessage(this.#settings.runtime, this.#settings.name, message);
    } catch (failure) {
      this.#settings.log(`waiting ${this.#backoff.failed()} ms before the next request`);
      throw failure instanceof BrowserFailure ? errorFromText(failure.text) : errorFromText(failureText(failure));
    }
    this.#backoff.succeeded();
    const read = readAnswer(response);
    if (read === undefined) throw libraryError('HOST_ERROR', `the host's answer to the ${message.action} request is not an answer`);
    // A frame that gave the host no request is answered with id 0.
    if (read.id !== message.id && read.id !== 0) {
      throw libraryError('HOST_ERROR', `the host answered request ${read.id} to request ${message.id}`);
    }
    return read.answer;
  }
}
