import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it, mock } from 'node:test';

import { FakeRuntime } from '../test/fake_runtime.js';
import { released } from '../test/gc.js';
import { outcome, settle } from '../test/outcome.js';
import { NativeHost } from './native_host.js';
import { NativeHostError } from './native_host_error.js';
import { MAX_REQUEST_BYTES } from './request_limits.js';
import type { JsonValue } from './transport.js';

const BRIDGE = 'http://127.0.0.1:37421';

// A host whose bridge accepts only `accepted` and whose bridgeToken gives `tokens` in turn
// (the last one again when they run out).
function scriptedHost(tokens: string[], accepted: string) {
  const runtime = new FakeRuntime();
  let given = 0;
  runtime.host = ({ id, action, token, path }) => {
    if (action === 'bridgeToken') return { id, ok: true, data: { token: tokens[Math.min(given++, tokens.length - 1)] } };
    if (token === accepted) return { id, ok: true, data: { path } };
    return { id, ok: false, error: `bridge request failed: ${BRIDGE}${String(path)}: status code 401` };
  };
  return runtime;
}

// What the host was asked: each action, with the token a bridge request carried.
function asked(runtime: FakeRuntime): string[] {
  return runtime.ports
    .flatMap((port) => port.posted as Record<string, unknown>[])
    .map((m) => (m['action'] === 'bridge' ? `bridge ${String(m['token'] ?? '(no token)')}` : String(m['action'])));
}

describe('the bridge token', () => {
  it('is asked for once and shared by the bridge requests without one', async () => {
    const runtime = scriptedHost(['T1'], 'T1');
    const host = new NativeHost({ runtime });
    const answers = await Promise.all([host.bridge({ path: '/a' }), host.bridge({ path: '/b', method: 'POST', body: [1] })]);
    assert.deepEqual(answers, [{ path: '/a' }, { path: '/b' }]);
    assert.deepEqual(await host.bridge({ path: '/c' }), { path: '/c' });
    assert.deepEqual(asked(runtime), ['bridgeToken', 'bridge T1', 'bridge T1', 'bridge T1']);
    host.close();
  });

  const cases = [
    {
      name: 'a 401 makes it ask for the token again once, and repeat the request once',
      tokens: ['T1', 'T2'],
      request: { path: '/s' },
      want: { data: { path: '/s' } },
      asked: ['bridgeToken', 'bridge T1', 'bridgeToken', 'bridge T2'],
    },
    {
      name: 'a second 401 is the answer',
      tokens: ['T0'],
      request: { path: '/s' },
      want: { error: { code: 'BRIDGE_HTTP', message: `bridge request failed: ${BRIDGE}/s: status code 401`, status: 401 } },
      asked: ['bridgeToken', 'bridge T0', 'bridgeToken', 'bridge T0'],
    },
    {
      name: 'a 401 to a token the caller gave is the answer',
      tokens: ['T2'],
      request: { path: '/s', token: 'mine' },
      want: { error: { code: 'BRIDGE_HTTP', message: `bridge request failed: ${BRIDGE}/s: status code 401`, status: 401 } },
      asked: ['bridge mine'],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const runtime = scriptedHost(c.tokens, 'T2');
      const host = new NativeHost({ runtime });
      assert.deepEqual(await outcome(host.bridge(c.request)), c.want);
      assert.deepEqual(asked(runtime), c.asked);
      host.close();
    });
  }

  it('never shows in an error or a log line of the library', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      const secret = 'c2VjcmV0LXRva2Vu+/=';
      const runtime = new FakeRuntime();
      const log: string[] = [];
      const host = new NativeHost({ runtime, timeoutMs: 1000, log: (line) => log.push(line) });
      const errors: unknown[] = [];
      const keep = (call: Promise<unknown>) => call.catch((error: unknown) => void errors.push(error));
      const token = keep(host.bridgeToken());
      await settle();
      const port = runtime.onlyPort();
      port.answer({ id: 1, ok: true, data: { token: secret } });
      await token;
      // A bridge that echoes the request into its answer, in JSON or in a redirect's URL, a
      // timeout, a refused token, a closed port.
      const paths = ['/echo', '/moved', '/slow'];
      const calls = paths.map((path) => keep(host.bridge(path === '/slow' ? { path, token: `${secret}x` } : { path })));
      await settle();
      const idOf = (path: string) => (port.posted as { id: number; path?: string }[]).find((m) => m.path === path)?.id;
      const echoed = JSON.stringify({ authorization: `Bearer ${secret}` }).replaceAll('/', '\\/');
      port.answer({ id: idOf('/echo'), ok: false, error: `bridge HTTP 302: ${echoed}` });
      const moved = `${BRIDGE}/login?t=${encodeURIComponent(secret)}: status code 404 (redirected from ${BRIDGE}/moved)`;
      port.answer({ id: idOf('/moved'), ok: false, error: `bridge request failed: ${moved}` });
      mock.timers.tick(1000);
      port.answer({ id: idOf('/slow'), ok: false, error: `bridge request failed: ${BRIDGE}/slow: status code 401` });
      port.close('Native host has exited.');
      await Promise.all(calls);
      assert.deepEqual(
        errors.map((error) => (error as NativeHostError).message),
        [
          'bridge HTTP 302: <bridge body>',
          `bridge request failed: ${BRIDGE}/login?t=<bridge token>: status code 404 (redirected from ${BRIDGE}/moved)`,
          'no answer to the bridge request within 1000 ms',
        ],
      );
      for (const error of errors) {
        const { message, hint, stack } = error as NativeHostError;
        assert.ok(![message, hint, stack].some((text) => text?.includes(secret)), `${message}`);
      }
      assert.ok(log.length > 0);
      assert.ok(!log.some((line) => line.includes(secret)), log.join('\n'));
    } finally {
      mock.timers.reset();
    }
  });
});

describe('a request the host would refuse', () => {
  // {"pad":"...","action":"ping","id":1} of exactly `bytes` bytes, with a two-byte character.
  const padded = (bytes: number) => ({ pad: `é${'x'.repeat(bytes - 2 - '{"pad":"","action":"ping","id":1}'.length)}` });

  it('is sent at exactly 1 MiB of JSON, and not at one byte more', async () => {
    const runtime = new FakeRuntime();
    runtime.host = ({ id }) => ({ id, ok: true, data: null });
    const host = new NativeHost({ runtime });
    assert.deepEqual(await outcome(host.request('ping', padded(MAX_REQUEST_BYTES))), { data: null });
    assert.deepEqual(await outcome(host.request('ping', padded(MAX_REQUEST_BYTES + 1))), {
      error: {
        code: 'REQUEST_TOO_LARGE',
        message: "the ping request is 1048577 bytes of JSON, over the host's limit of 1048576",
      },
    });
    assert.equal(runtime.onlyPort().posted.length, 1);
    host.close();
  });

  it('opens no port when it is the first', async () => {
    const runtime = new FakeRuntime();
    const host = new NativeHost({ runtime });
    const body = 'x'.repeat(MAX_REQUEST_BYTES);
    const result = await outcome(host.bridge({ method: 'POST', path: '/x', body, token: 't' }));
    assert.equal('error' in result && result.error.code, 'REQUEST_TOO_LARGE');
    assert.equal(runtime.ports.length, 0);
  });

  for (const [request, message] of [
    [{ method: 'PUT', path: '/x' }, 'the bridge method must be GET or POST, not PUT'],
    [{ method: 'get', path: '/x' }, 'the bridge method must be GET or POST, not get'],
    [{ path: 'status' }, 'the bridge path must begin with /'],
  ] as const) {
    it(`is refused before sending: ${JSON.stringify(request)}`, async () => {
      const runtime = new FakeRuntime();
      const host = new NativeHost({ runtime });
      // As a caller without types would send it.
      const call = host.bridge(request as unknown as Parameters<NativeHost['bridge']>[0]);
      assert.deepEqual(await outcome(call), { error: { code: 'INVALID_REQUEST', message } });
      assert.equal(runtime.ports.length, 0);
    });
  }
});

describe('a request JSON.stringify cannot write', () => {
  const cycle: Record<string, unknown> = { name: 'loop' };
  cycle['self'] = cycle;
  // As a caller without types could pass them.
  const cases = [
    { name: 'a BigInt', fields: { count: 10n }, why: 'Do not know how to serialize a BigInt' },
    { name: 'a cycle', fields: { node: cycle }, why: 'Converting circular structure to JSON' },
    {
      name: 'a toJSON that throws',
      fields: {
        when: {
          toJSON() {
            throw new Error('no JSON here');
          },
        },
      },
      why: 'no JSON here',
    },
    { name: 'a toJSON that gives nothing', fields: { toJSON: () => undefined }, why: 'it gives no JSON text' },
  ];
  for (const mode of ['port', 'oneShot'] as const) {
    for (const c of cases) {
      it(`fails alone, unsent, with ${c.name} (${mode})`, async () => {
        const runtime = new FakeRuntime();
        runtime.host = ({ id }) => ({ id, ok: true, data: null });
        const host = new NativeHost({ runtime, mode });
        const fields = c.fields as unknown as Record<string, JsonValue>;
        assert.deepEqual(await outcome(host.request('ping', fields)), {
          error: { code: 'UNENCODABLE_REQUEST', message: `the ping request cannot be written as JSON: ${c.why}` },
        });
        assert.equal(runtime.ports.length + runtime.oneShots.length, 0);
        const next = outcome(host.request('ping'));
        await settle();
        const shot = runtime.oneShots[0];
        shot?.answer({ id: shot.message['id'], ok: true, data: null });
        assert.deepEqual(await next, { data: null });
        host.close();
      });
    }
  }
});

describe('a request that timed out', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
  afterEach(() => mock.timers.reset());

  for (const mode of ['port', 'oneShot'] as const) {
    it(`holds nothing of what it sent (${mode})`, async () => {
      const runtime = new FakeRuntime();
      const host = new NativeHost({ runtime, mode, timeoutMs: 1000 });
      // In a scope of its own, so that only the library could hold the body.
      const send = () => {
        const body = { text: 'x'.repeat(100000) };
        return { body: new WeakRef(body), call: outcome(host.bridge({ method: 'POST', path: '/x', body, token: 't' })) };
      };
      const { body, call } = send();
      await settle();
      mock.timers.tick(1000);
      assert.deepEqual(await call, { error: { code: 'TIMEOUT', message: 'no answer to the bridge request within 1000 ms' } });
      assert.ok(await released(body), 'the body of the request is still held');
      host.close();
    });
  }
});

describe('the runtime', () => {
  type Globals = { browser?: { runtime: FakeRuntime }; chrome?: { runtime: FakeRuntime } };
  const globals = globalThis as Globals;
  afterEach(() => {
    delete globals.browser;
    delete globals.chrome;
  });

  it("is Firefox's browser.runtime where there is one, else chrome.runtime", async () => {
    globals.chrome = { runtime: new FakeRuntime('chrome') };
    const inChromium = new NativeHost();
    const pinged = outcome(inChromium.ping());
    assert.equal(globals.chrome.runtime.ports.length, 1);
    globals.browser = { runtime: new FakeRuntime('firefox') };
    const inFirefox = new NativeHost();
    const pingedToo = outcome(inFirefox.ping());
    assert.equal(globals.browser.runtime.ports.length, 1);
    assert.equal(globals.chrome.runtime.ports.length, 1);
    inChromium.close();
    inFirefox.close();
    await Promise.all([pinged, pingedToo]);
  });

  it('must be given where there is none', () => {
    assert.throws(() => new NativeHost(), /no extension runtime here; pass `runtime`/);
  });
});
