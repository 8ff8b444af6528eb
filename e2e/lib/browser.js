// A real headless Chromium with the test extension loaded, and the calls the extension makes
// through the client library.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const EXTENSION_DIR = path.resolve(here, '..', 'extension');

// The extension id Chromium derives from the manifest's "key": the first 32 hex digits of
// the SHA-256 of the public key, written with the letters a to p.
export function extensionIdFromKey(extensionDir = EXTENSION_DIR) {
  const manifest = JSON.parse(fs.readFileSync(path.join(extensionDir, 'manifest.json'), 'utf8'));
  const digest = crypto.createHash('sha256').update(Buffer.from(manifest.key, 'base64')).digest('hex');
  return [...digest.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}

export function chromiumPath() {
  return process.env.KV_CHROMIUM ?? '/usr/bin/chromium';
}

const LAUNCH_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export class Browser {
  // Launches Chromium on the profile `userDataDir` with `env` and the extension loaded.
  static async launch({ userDataDir, env, extensionDir = EXTENSION_DIR }) {
    if (!fs.existsSync(path.join(extensionDir, 'native-client', 'index.js'))) {
      throw new Error(
        `the client library is missing from ${extensionDir}: run scripts/e2e.sh, or ` +
          `node clients/extension/scripts/vendor.mjs ${extensionDir}`,
      );
    }
    const browser = new Browser();
    browser.context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: chromiumPath(),
      headless: true,
      env,
      // Playwright adds --disable-extensions unless every extension but ours is excluded.
      args: [...LAUNCH_ARGS, `--disable-extensions-except=${extensionDir}`, `--load-extension=${extensionDir}`],
    });
    let worker = browser.#extensionWorker();
    if (!worker) worker = await browser.context.waitForEvent('serviceworker', { timeout: 30000 });
    browser.extensionId = new URL(worker.url()).host;
    return browser;
  }

  constructor() {
    this.context = null;
    this.extensionId = null;
  }

  #extensionWorker() {
    return this.context.serviceWorkers().find((w) => w.url().startsWith('chrome-extension://'));
  }

  async #evaluate(fn, arg) {
    const worker = this.#extensionWorker();
    if (!worker) throw new Error("the extension's service worker is not running");
    return worker.evaluate(fn, arg);
  }

  // Makes `calls` ([method, ...args] each) at once on one NativeHost of the client library,
  // made with `options`, in the extension: {results, log} (see background.js).
  call(options, calls) {
    return this.#evaluate(({ o, c }) => self.kvCall(o, c), { o: options, c: calls });
  }

  // One call through chrome.runtime.sendNativeMessage (the library's one-shot mode), so that
  // the browser starts a host for it: {data} or {error: {code, message, status?}}.
  async once(method, ...args) {
    const { results } = await this.call({ mode: 'oneShot' }, [[method, ...args]]);
    return results[0];
  }

  // Quits Chromium. A host that outlives the browser keeps Chromium's standard error open and
  // so holds up the close: give up waiting after `patienceMs`, and say so.
  async close(patienceMs = 15000) {
    if (!this.context) return true;
    const context = this.context;
    this.context = null;
    let timer;
    const closed = await Promise.race([
      context.close().then(() => true),
      new Promise((resolve) => (timer = setTimeout(() => resolve(false), patienceMs))),
    ]);
    clearTimeout(timer);
    return closed;
  }
}
