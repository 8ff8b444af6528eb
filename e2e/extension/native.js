// How the test extensions talk to the Kestrovin native host: through the project's client
// library, @kestrovin/native-client, as packed for users and put into native-client/ beside
// this module, reporting what each call gave so that a failing check can show it. Shared by
// the Chromium extension's module service worker (background.js) and the Firefox add-on's
// module background page (e2e/firefox_addon/channel.js), which both import it.
import { NativeHost, NativeHostError } from './native-client/index.js';

// What a call came to: {data}, or {error: {code, message, status?}} for a NativeHostError.
async function outcome(call) {
  try {
    return { data: await call };
  } catch (error) {
    if (!(error instanceof NativeHostError)) return { thrown: String(error) };
    const { code, message, status } = error;
    return { error: status === undefined ? { code, message } : { code, message, status } };
  }
}

// chrome.runtime behind an object of its own: Chromium also offers it as browser.runtime, and
// Firefox offers browser.runtime, which the library calls with promises; this one it calls
// with callbacks and lastError, as it calls a Chromium without promises.
const callbackRuntime = {
  connectNative: (name) => chrome.runtime.connectNative(name),
  sendNativeMessage: (name, message, callback) => chrome.runtime.sendNativeMessage(name, message, callback),
  get lastError() {
    return chrome.runtime.lastError;
  },
};

// Makes the `calls` ([method, ...args] each) at once on one new NativeHost with `options`
// (in port mode they are in flight together on one port) and gives {results, log}: each
// call's outcome, in the order of `calls`, and the library's log lines until then. The client
// is closed afterwards, unless `keepOpen` is given: then its port closes when idle. With
// `callbacks`, the library gets `callbackRuntime` instead of finding browser.runtime.
export async function callThroughLibrary({ keepOpen = false, callbacks = false, ...options }, calls) {
  const log = [];
  const runtime = callbacks ? callbackRuntime : undefined;
  const host = new NativeHost({ ...options, runtime, log: (line) => log.push(line) });
  const results = await Promise.all(calls.map(([method, ...args]) => outcome(host[method](...args))));
  const seen = [...log];
  if (!keepOpen) host.close();
  return { results, log: seen };
}
