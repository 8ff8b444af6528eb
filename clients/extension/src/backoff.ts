// The pause between attempts to reach a host that keeps failing: each attempt starts a
// host process (or fails to find one), and a caller that retries at once would start them
// in a loop.
import { type BackoffSettings, timers } from './transport.js';

export class Backoff {
  readonly #settings: BackoffSettings;
  #failures = 0;
  #pause: Promise<void> | undefined;

  constructor(settings: BackoffSettings) {
    this.#settings = settings;
  }

  /** The pause the next failure starts: none before the first, then initialMs doubling to maxMs. */
  nextDelayMs(): number {
    const { initialMs, maxMs } = this.#settings;
    return Math.min(maxMs, initialMs * 2 ** Math.min(this.#failures, 32));
  }

  /** An attempt got no answer: later ones wait. Gives the pause now begun, in ms. */
  failed(): number {
    const delay = this.nextDelayMs();
    this.#failures += 1;
    const pause = new Promise<void>((resolve) => {
      timers.setTimeout(() => {
        if (this.#pause === pause) this.#pause = undefined;
        resolve();
      }, delay);
    });
    this.#pause = pause;
    return delay;
  }

  /** The host answered: the next failure pauses for initialMs again. */
  succeeded(): void {
    this.#failures = 0;
  }

  /** Resolves when an attempt may be made; undefined when one may be made now. */
  pause(): Promise<void> | undefined {
    return this.#pause;
  }
}
