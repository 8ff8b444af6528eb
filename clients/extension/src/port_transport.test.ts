import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it, mock } from 'node:test';

import { FakeRuntime } from '../test/fake_runtime.js';
import { outcome, settle } from '../test/outcome.js';
import { NativeHost, type NativeHostOptions } from './native_host.js';
import { nextRequestId } from './transport.js';

const PING = { bridgePort: 37421, host: 'com.kestrovin.bridge' };

function setup(options: NativeHostOptions = {}) {
  const runtime = new FakeRuntime();
  const log: string[] = [];
  const host = new NativeHost({ runtime, log: (line) => log.push(line), ...options });
  return { runtime, log, host };
}

async function advance(ms: number) {
  mock.timers.tick(ms);
  await settle();
}

describe('port mode', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
  afterEach(() => mock.timers.reset());

  it('posts requests at once on one port, ids from 1, and gives each its own answer', async () => {
    const { runtime, host } = setup();
    const calls = [outcome(host.ping()), outcome(host.request('Ping')), outcome(host.registerExtension('x'))];
    await settle();
    const port = runtime.onlyPort();
    assert.equal(port.name, 'com.kestrovin.bridge');
    assert.deepEqual(port.posted, [
      { action: 'ping', id: 1 },
      { action: 'Ping', id: 2 },
      { extension_id: 'x', action: 'registerExtension', id: 3 },
    ]);
    port.answer({ id: 1, ok: true, data: PING });
    port.answer({ id: 2, ok: false, error: 'unknown action: Ping' });
    port.answer({ id: 3, ok: false, error: 'Invalid Chromium extension id' });
    assert.deepEqual(await Promise.all(calls), [
      { data: PING },
      { error: { code: 'HOST_ERROR', message: 'unknown action: Ping' } },
      { error: { code: 'HOST_ERROR', message: 'Invalid Chromium extension id' } },
    ]);
  });

  it('fails the oldest request with an id-0 answer; the next still gets its own', async () => {
    const { runtime, host } = setup();
    const first = outcome(host.request('ping', { method: 5 }));
    const second = outcome(host.ping());
    await settle();
    const port = runtime.onlyPort();
    port.answer({ id: 0, ok: false, error: 'invalid request: invalid type: integer `5`, expected a string' });
    port.answer({ id: 2, ok: true, data: PING });
    assert.deepEqual(await first, {
      error: { code: 'HOST_ERROR', message: 'invalid request: invalid type: integer `5`, expected a string' },
    });
    assert.deepEqual(await second, { data: PING });
  });

  it('takes an id-0 answer only as a failure', async () => {
    const { runtime, log, host } = setup();
    const call = outcome(host.ping());
    await settle();
    const port = runtime.onlyPort();
    port.answer({ id: 0, ok: true, data: { bridgePort: 1, host: 'elsewhere' } });
    port.answer({ id: 1, ok: true, data: PING });
    assert.deepEqual(await call, { data: PING });
    assert.deepEqual(log.slice(1), ['dropped a message that is not an answer']);
  });

  // The host answers in order: a request without an answer in time holds up every later one,
  // and what comes for it later, with its id or with id 0, is nobody's answer.
  for (const late of [
    { id: 2, ok: true, data: PING },
    { id: 0, ok: false, error: 'message too large' },
  ]) {
    it(`closes the port of a request that timed out, fails those behind it, drops ${JSON.stringify(late)}`, async () => {
      const { runtime, log, host } = setup({ timeoutMs: 1000 });
      const token = outcome(host.request('bridgeToken'));
      await settle();
      const port = runtime.onlyPort();
      port.answer({ id: 1, ok: true, data: { token: 't' } });
      await token;
      const first = outcome(host.ping());
      await advance(600);
      const second = outcome(host.request('wakeDesktop'));
      await advance(400);
      assert.deepEqual(await Promise.all([first, second]), [
        { error: { code: 'TIMEOUT', message: 'no answer to the ping request within 1000 ms' } },
        { error: { code: 'TIMEOUT', message: 'no answer to the wakeDesktop request: its host stopped answering' } },
      ]);
      assert.equal(port.disconnected, true);
      port.answer(late);
      port.answer({ id: 3, ok: true, data: { desktopRunning: true } });
      const next = outcome(host.ping());
      await settle();
      assert.deepEqual(runtime.lastPort().posted, [{ action: 'ping', id: 1 }]);
      runtime.lastPort().answer({ id: 1, ok: true, data: PING });
      assert.deepEqual(await next, { data: PING });
      assert.deepEqual(log, [
        'connecting to com.kestrovin.bridge',
        'request 2 (ping) timed out after 1000 ms',
        'closing the port: its host stopped answering',
        'connecting to com.kestrovin.bridge',
      ]);
    });
  }

  it('pauses before the next port when the one replaced had never answered', async () => {
    const { runtime, log, host } = setup({ timeoutMs: 1000, idleMs: 5000 });
    const calls = [];
    // Requests faster than idleMs to a host that never answers: each port lasts one timeout.
    for (let at = 0; at < 3000; at += 500) {
      calls.push(outcome(host.ping()));
      await advance(500);
    }
    await Promise.all(calls);
    assert.deepEqual(
      runtime.ports.map((port) => [port.posted.length, port.disconnected]),
      [
        [2, true],
        [2, true],
        [2, true],
      ],
    );
    assert.deepEqual(log.slice(0, 5), [
      'connecting to com.kestrovin.bridge',
      'request 1 (ping) timed out after 1000 ms',
      'closing the port: its host stopped answering',
      'waiting 100 ms before connecting again',
      'connecting to com.kestrovin.bridge',
    ]);
    host.close();
  });

  it('fails a request JSON cannot write on its own when a pause held it with others', async () => {
    const { runtime, host } = setup();
    const first = outcome(host.ping());
    await settle();
    runtime.onlyPort().close('Specified native messaging host not found.');
    await first;
    const calls = [outcome(host.request('ping', { n: 1n } as never)), outcome(host.ping())];
    await advance(100);
    assert.equal(runtime.ports.length, 2);
    assert.deepEqual(runtime.lastPort().posted, [{ action: 'ping', id: 1 }]);
    runtime.lastPort().answer({ id: 1, ok: true, data: PING });
    assert.deepEqual(await Promise.all(calls), [
      {
        error: {
          code: 'UNENCODABLE_REQUEST',
          message: 'the ping request cannot be written as JSON: Do not know how to serialize a BigInt',
        },
      },
      { data: PING },
    ]);
  });

  it("fails every request in flight with the browser's text when the port closes; the next opens a new port", async () => {
    const { runtime, log, host } = setup();
    const calls = [outcome(host.ping()), outcome(host.bridge({ path: '/status', token: 't' }))];
    await settle();
    runtime.onlyPort().answer({ id: 1, ok: true, data: PING });
    runtime.onlyPort().close('Native host has exited.');
    assert.deepEqual(await Promise.all(calls), [
      { data: PING },
      { error: { code: 'HOST_EXITED', message: 'Native host has exited.' } },
    ]);
    const again = outcome(host.ping());
    await settle();
    assert.equal(runtime.ports.length, 2);
    assert.deepEqual(runtime.lastPort().posted, [{ action: 'ping', id: 1 }]);
    runtime.lastPort().answer({ id: 1, ok: true, data: PING });
    assert.deepEqual(await again, { data: PING });
    // The port had answered: the new one opened at once.
    assert.deepEqual(log, ['connecting to com.kestrovin.bridge', 'the port closed: Native host has exited.', 'connecting to com.kestrovin.bridge']);
  });

  // Firefox gives the reason on the port, and none at all when the host ended.
  for (const { reason, error } of [
    {
      reason: 'No such native application com.kestrovin.bridge',
      error: { code: 'HOST_NOT_FOUND', message: 'No such native application com.kestrovin.bridge' },
    },
    { reason: undefined, error: { code: 'HOST_EXITED', message: 'the native host closed the port' } },
  ]) {
    it(`reads why the port closed from Firefox's port.error: ${reason ?? 'none given'}`, async () => {
      const runtime = new FakeRuntime('firefox');
      const host = new NativeHost({ runtime });
      const call = outcome(host.ping());
      await settle();
      runtime.onlyPort().close(reason);
      assert.deepEqual(await call, { error });
    });
  }

  it('waits longer before each new port after ports that close unanswered, and starts over after an answer', async () => {
    const { runtime, log, host } = setup({ backoff: { initialMs: 100, maxMs: 400 } });
    const notFound = 'Specified native messaging host not found.';
    const failOnce = async (pauseMs: number) => {
      const opened = runtime.ports.length;
      const call = outcome(host.ping());
      await settle();
      if (pauseMs > 0) {
        await advance(pauseMs - 1);
        assert.equal(runtime.ports.length, opened, `no port opens before ${pauseMs} ms have passed`);
        await advance(1);
      }
      assert.equal(runtime.ports.length, opened + 1);
      runtime.lastPort().close(notFound);
      assert.deepEqual(await call, { error: { code: 'HOST_NOT_FOUND', message: notFound } });
    };
    for (const pause of [0, 100, 200, 400, 400]) await failOnce(pause);
    const call = outcome(host.ping());
    await advance(400);
    runtime.lastPort().answer({ id: 1, ok: true, data: PING });
    assert.deepEqual(await call, { data: PING });
    runtime.lastPort().close('Native host has exited.');
    const waits = log.filter((line) => line.startsWith('waiting'));
    assert.deepEqual(waits, [100, 200, 400, 400, 400].map((ms) => `waiting ${ms} ms before connecting again`));
    // The port that answered closed without a pause: the next request connects at once.
    const next = outcome(host.ping());
    await settle();
    assert.equal(runtime.ports.length, 7);
    runtime.lastPort().close(notFound);
    await next;
    assert.equal(log.at(-1), 'waiting 100 ms before connecting again');
  });

  it('closes the port after idleMs without requests, so the host exits; the next request opens another', async () => {
    const { runtime, host } = setup({ idleMs: 1000 });
    const call = outcome(host.ping());
    await settle();
    await advance(5000); // a request in flight keeps the port open however long it takes
    runtime.onlyPort().answer({ id: 1, ok: true, data: PING });
    await call;
    await advance(999);
    assert.equal(runtime.onlyPort().disconnected, false);
    await advance(1);
    assert.equal(runtime.onlyPort().disconnected, true);
    const next = outcome(host.ping());
    await settle();
    assert.equal(runtime.ports.length, 2);
    runtime.lastPort().answer({ id: 1, ok: true, data: PING });
    assert.deepEqual(await next, { data: PING });
  });

  it('keeps the port open with idleMs 0', async () => {
    const { runtime, host } = setup({ idleMs: 0 });
    const call = outcome(host.ping());
    await settle();
    runtime.onlyPort().answer({ id: 1, ok: true, data: PING });
    await call;
    await advance(24 * 3600 * 1000);
    assert.equal(runtime.onlyPort().disconnected, false);
  });

  it('close() disconnects and fails the requests waiting with CLOSED', async () => {
    const { runtime, host } = setup();
    const call = outcome(host.wakeDesktop());
    await settle();
    host.close();
    assert.equal(runtime.onlyPort().disconnected, true);
    assert.deepEqual(await call, {
      error: { code: 'CLOSED', message: 'the wakeDesktop request was waiting when the client was closed' },
    });
  });

  it('keeps ids within the safe integers', () => {
    assert.equal(nextRequestId(0), 1);
    assert.equal(nextRequestId(Number.MAX_SAFE_INTEGER - 1), Number.MAX_SAFE_INTEGER);
    assert.equal(nextRequestId(Number.MAX_SAFE_INTEGER), 1);
  });
});
