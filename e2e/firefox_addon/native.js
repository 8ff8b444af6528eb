// How the test add-on talks to the Kestrovin native host, the two ways an add-on can,
// reporting exactly what it received so that a failing check can show it. Firefox gives
// promises here (browser.*).

const HOST_NAME = 'com.kestrovin.bridge';

// A guard against a host that never answers: the caller then gets a report instead of a hang.
const NO_ANSWER_MS = 30000;

const nativeRuntime = (globalThis.browser ?? globalThis.chrome).runtime;

// One request through runtime.sendNativeMessage: the browser starts a new host for it.
// Gives {response} or {error} with the browser's own error text.
self.kvSendOnce = async (request) => {
  let timer;
  const noAnswer = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ error: `no answer within ${NO_ANSWER_MS} ms` }), NO_ANSWER_MS);
  });
  const exchange = nativeRuntime.sendNativeMessage(HOST_NAME, request).then(
    (response) => ({ response }),
    (err) => ({ error: String(err && err.message ? err.message : err) }),
  );
  try {
    return await Promise.race([exchange, noAnswer]);
  } finally {
    clearTimeout(timer);
  }
};

// Several requests posted at once on one runtime.connectNative port, without waiting for
// answers in between. Gives {responses, disconnect}: the messages in the order they arrived,
// and why the port closed early (null when every answer came).
self.kvPortExchange = (requests) =>
  new Promise((resolve) => {
    const responses = [];
    let finished = false;
    let timer;
    const port = nativeRuntime.connectNative(HOST_NAME);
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
    port.onDisconnect.addListener((closed) => {
      // Firefox puts the reason on the port, Chromium in runtime.lastError.
      const reason = closed.error?.message ?? nativeRuntime.lastError?.message ?? 'disconnected';
      finish(`port closed after ${responses.length} answers: ${reason}`);
    });
    timer = setTimeout(
      () => finish(`no more answers within ${NO_ANSWER_MS} ms after ${responses.length}`),
      NO_ANSWER_MS,
    );
    for (const request of requests) port.postMessage(request);
  });
