// The test extension's service worker. It talks to the Kestrovin native host the two ways an
// extension can, and reports exactly what it received, so that a failing check can show it.
// The browser tests and the demo call these functions through the worker.

const HOST_NAME = 'com.kestrovin.bridge';

// A guard against a host that never answers: the caller then gets a report instead of a hang.
const NO_ANSWER_MS = 30000;

// One request through chrome.runtime.sendNativeMessage: the browser starts a new host for it.
// Gives {response} or {error} with the browser's own error text.
self.kvSendOnce = async (request) => {
  let timer;
  const noAnswer = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ error: `no answer within ${NO_ANSWER_MS} ms` }), NO_ANSWER_MS);
  });
  const exchange = chrome.runtime.sendNativeMessage(HOST_NAME, request).then(
    (response) => ({ response }),
    (err) => ({ error: String(err && err.message ? err.message : err) }),
  );
  try {
    return await Promise.race([exchange, noAnswer]);
  } finally {
    clearTimeout(timer);
  }
};

// Several requests posted at once on one chrome.runtime.connectNative port, without waiting
// for answers in between. Gives {responses, disconnect}: the messages in the order they
// arrived, and why the port closed early (null when every answer came).
self.kvPortExchange = (requests) =>
  new Promise((resolve) => {
    const responses = [];
    let finished = false;
    let timer;
    const port = chrome.runtime.connectNative(HOST_NAME);
    const finish = (disconnect) => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      // Closing the port ends the host's standard input, so the host exits.
      port.disconnect();
      resolve({ responses, disconnect });
    };
    port.onMessage.addListener((message) => {
      responses.push(message);
      if (responses.length === requests.length) finish(null);
    });
    port.onDisconnect.addListener(() => {
      const reason = chrome.runtime.lastError ? chrome.runtime.lastError.message : 'disconnected';
      finish(`port closed after ${responses.length} answers: ${reason}`);
    });
    timer = setTimeout(
      () => finish(`no more answers within ${NO_ANSWER_MS} ms after ${responses.length}`),
      NO_ANSWER_MS,
    );
    for (const request of requests) port.postMessage(request);
  });
