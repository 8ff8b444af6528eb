// The client: the host's actions as methods, the bridge token fetched and kept, and every
// failure a NativeHostError.
import { answerOfShape } from './answer_shapes.js';
import { errorFromText, libraryError } from './error_table.js';
import { NativeHostError } from './native_host_error.js';
import { OneShotTransport } from './one_shot_transport.js';
import { PortTransport } from './port_transport.js';
import { type NativeRuntime, defaultRuntime } from './runtime.js';
import type { HostMessage, JsonValue, Transport } from './transport.js';

export interface NativeHostOptions {
  /** The host's native-messaging name. Default `com.kestrovin.bridge`. */
  readonly name?: string;
  /**
   * `'port'` (default): one `connectNative` port, one host process for many requests.
   * `'oneShot'`: `sendNativeMessage`, a host process for each request.
   */
  readonly mode?: 'port' | 'oneShot';
  /** How long a request may wait for its answer. Default 35000, above the host's own 30 s for the bridge. */
  readonly timeoutMs?: number;
  /** Port mode: close the port after this long without requests, so the host exits. Default 30000; 0 keeps it open. */
  readonly idleMs?: number;
  /** The pause after a failure to reach the host, doubling with each further one. Default 100 to 5000 ms. */
  readonly backoff?: { readonly initialMs?: number; readonly maxMs?: number };
  /** Default: `globalThis.browser?.runtime ?? globalThis.chrome?.runtime`. */
  readonly runtime?: NativeRuntime;
  /** Receives a line for each event of the connection (never a request's content, never the token). */
  readonly log?: (line: string) => void;
}

export interface BridgeRequest {
  /** Default GET. */
  readonly method?: 'GET' | 'POST';
  /** The bridge's path, beginning with `/` (a query may follow). */
  readonly path: string;
  /** POST only: the JSON body. */
  readonly body?: JsonValue;
  /** The bearer token; without it the client uses the host's, fetched once and kept. */
  readonly token?: string;
}

export interface PingResult {
  readonly bridgePort: number;
  readonly host: string;
}

export interface WakeResult {
  readonly desktopInstalled: boolean;
  readonly desktopRunning: boolean;
  readonly launched: boolean;
  /** True when the host has just launched the desktop application. */
  readonly starting?: boolean;
}

export const DEFAULT_HOST_NAME = 'com.kestrovin.bridge';

export class NativeHost {
  readonly #transport: Transport;
  readonly #log: (line: string) => void;
  /** The host's bridge token, once asked for: shared by every bridge request without a token. */
  #token: Promise<string> | undefined;
  /** The last token the host gave, masked in every error text. */
  #knownToken: string | undefined;

  constructor(options: NativeHostOptions = {}) {
    const runtime = options.runtime ?? defaultRuntime();
    if (runtime === undefined) {
      throw new TypeError('NativeHost: no extension runtime here; pass `runtime` (chrome.runtime or browser.runtime)');
    }
    this.#log = options.log ?? (() => {});
    const settings = {
      runtime,
      name: options.name ?? DEFAULT_HOST_NAME,
      timeoutMs: options.timeoutMs ?? 35000,
      idleMs: options.idleMs ?? 30000,
      backoff: { initialMs: options.backoff?.initialMs ?? 100, maxMs: options.backoff?.maxMs ?? 5000 },
      log: this.#log,
    };
    this.#transport = options.mode === 'oneShot' ? new OneShotTransport(settings) : new PortTransport(settings);
  }

  /** The bridge's port and the host's name. */
  async ping(): Promise<PingResult> {
    return answerOfShape<PingResult>('ping', await this.#call({ action: 'ping' }));
  }

  /** Asks the host for the bridge token (and keeps it for `bridge`). */
  bridgeToken(): Promise<string> {
    const token = this.#fetchToken();
    this.#token = token;
    token.then(
      (value) => {
        this.#knownToken = value;
      },
      () => {
        // A failed fetch is not kept: the next bridge request asks again.
        if (this.#token === token) this.#token = undefined;
      },
    );
    return token;
  }

  /**
   * Relays `request` to the Desktop bridge and gives its JSON answer. Without a `token`, the
   * host's token is used, and fetched again once if the bridge refuses it with 401.
   */
  async bridge<T = JsonValue>(request: BridgeRequest): Promise<T> {
    const { method = 'GET', path, body, token } = request;
    if (method !== 'GET' && method !== 'POST') {
      throw libraryError('INVALID_REQUEST', `the bridge method must be GET or POST, not ${String(method)}`);
    }
    if (typeof path !== 'string' || !path.startsWith('/')) {
      throw libraryError('INVALID_REQUEST', 'the bridge path must begin with /');
    }
    const relay = async (bearer: string) =>
      (await this.#call({ action: 'bridge', method, path, body, token: bearer }, [bearer])) as T;
    if (token !== undefined) return relay(token);
    const kept = await (this.#token ?? this.bridgeToken());
    try {
      return await relay(kept);
    } catch (error) {
      if (!(error instanceof NativeHostError && error.code === 'BRIDGE_HTTP' && error.status === 401)) throw error;
      this.#log('the bridge refused the token (401): asking the host for it again');
      return relay(await this.#tokenOtherThan(kept));
    }
  }

  /** Brings the desktop application to the front, or launches it. */
  async wakeDesktop(): Promise<WakeResult> {
    return answerOfShape<WakeResult>('wakeDesktop', await this.#call({ action: 'wakeDesktop' }));
  }

  /** Lets the extension with this id start the host (adds it to the host's manifests). */
  async registerExtension(extensionId: string): Promise<{ registered: true }> {
    const data = await this.#call({ action: 'registerExtension', extension_id: extensionId });
    return answerOfShape<{ registered: true }>('registerExtension', data);
  }

  /** Any action with any fields; gives the answer's data as it came. */
  request(action: string, fields: Readonly<Record<string, JsonValue | undefined>> = {}): Promise<JsonValue> {
    return this.#call({ ...fields, action });
  }

  /** Closes the port now (the host exits); requests still waiting fail with `CLOSED`. A later request opens a new port. */
  close(): void {
    this.#transport.close();
  }

  // The data of the answer to `message`, or its failure with each of `secrets` masked.
  async #call(message: Readonly<Record<string, JsonValue | undefined>> & { action: string }, secrets: string[] = []) {
    const sent: Record<string, JsonValue> = {};
    for (const [key, value] of Object.entries(message)) if (value !== undefined) sent[key] = value;
    const answer = await this.#transport.send(sent as HostMessage);
    if (answer.ok) return answer.data;
    const known = this.#knownToken;
    throw errorFromText(answer.error, known === undefined ? secrets : [...secrets, known]);
  }

  async #fetchToken(): Promise<string> {
    return answerOfShape<{ token: string }>('bridgeToken', await this.#call({ action: 'bridgeToken' })).token;
  }

  // The kept token when another request has already replaced `stale`, else a fresh one.
  async #tokenOtherThan(stale: string): Promise<string> {
    const kept = await this.#token?.catch(() => undefined);
    if (kept !== undefined && kept !== stale) return kept;
    return this.bridgeToken();
  }
}
