import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it, mock } from 'node:test';

import { FakeRuntime, type Style } from '../test/fake_runtime.js';
import { outcome, settle } from '../test/outcome.js';
import { NativeHost, type NativeHostOptions } from './native_host.js';

const PING = { bridgePort: 37421, host: 'com.kestrovin.bridge' };

type Globals = { browser?: { runtime: FakeRuntime } };

// A one-shot client on a fake runtime of `style`; Firefox's is found as `browser.runtime`.
function setup(style: Style = 'chrome', options: NativeHostOptions = {}) {
  const runtime = new FakeRuntime(style);
  if (style === 'firefox') (globalThis as Globals).browser = { runtime };
  const log: string[] = [];
  const host = new NativeHost({ mode: 'oneShot', runtime, log: (line) => log.push(line), ...options });
  return { runtime, log, host };
}

describe('one-shot mode', () => {
  beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
  afterEach(() => {
    mock.timers.reset();
    delete (globalThis as Globals).browser;
  });

  for (const style of ['chrome', 'firefox'] as const) {
    it(`sends each request as its own message and reads the answer or the browser's failure (${style})`, async () => {
      const { runtime, host } = setup(style);
      const calls = [outcome(host.ping()), outcome(host.ping()), outcome(host.wakeDesktop()), outcome(host.ping())];
      await settle();
      assert.deepEqual(
        runtime.oneShots.map((m) => [m.name, m.message]),
        [
          ['com.kestrovin.bridge', { action: 'ping', id: 1 }],
          ['com.kestrovin.bridge', { action: 'ping', id: 2 }],
          ['com.kestrovin.bridge', { action: 'wakeDesktop', id: 3 }],
          ['com.kestrovin.bridge', { action: 'ping', id: 4 }],
        ],
      );
      const [first, second, third, fourth] = runtime.oneShots;
      first?.answer({ id: 1, ok: true, data: PING });
      second?.fail('Access to the specified native messaging host is forbidden.');
      third?.answer({ id: 0, ok: false, error: 'failed to fill whole buffer' });
      // The host answers with id 0 only a message it could not take as a request.
      fourth?.answer({ id: 0, ok: true, data: PING });
      assert.deepEqual(await Promise.all(calls), [
        { data: PING },
        { error: { code: 'FORBIDDEN', message: 'Access to the specified native messaging host is forbidden.' } },
        { error: { code: 'HOST_ERROR', message: 'failed to fill whole buffer' } },
        { error: { code: 'HOST_ERROR', message: "the host's answer to the ping request is not an answer" } },
      ]);
    });
  }

  it('times out, and drops the answer that comes later', async () => {
    const { runtime, log, host } = setup('chrome', { timeoutMs: 500 });
    const call = outcome(host.wakeDesktop());
    await settle();
    mock.timers.tick(500);
    assert.deepEqual(await call, {
      error: { code: 'TIMEOUT', message: 'no answer to the wakeDesktop request within 500 ms' },
    });
    runtime.oneShots[0]?.answer({ id: 1, ok: true, data: {} });
    await settle();
    assert.deepEqual(log, ['request 1 (wakeDesktop) timed out after 500 ms', 'dropped the late answer to request 1 (wakeDesktop)']);
  });

  it('pauses before the next message after the browser fails one', async () => {
    const { runtime, log, host } = setup('chrome');
    const first = outcome(host.ping());
    await settle();
    runtime.oneShots[0]?.fail('Native host has exited.');
    assert.deepEqual(await first, { error: { code: 'HOST_EXITED', message: 'Native host has exited.' } });
    const second = outcome(host.ping());
    await settle();
    assert.equal(runtime.oneShots.length, 1);
    mock.timers.tick(100);
    await settle();
    assert.equal(runtime.oneShots.length, 2);
    runtime.oneShots[1]?.answer({ id: 2, ok: true, data: PING });
    assert.deepEqual(await second, { data: PING });
    assert.deepEqual(log, ['waiting 100 ms before the next request']);
  });

  it('does not send a request that timed out while it waited for the pause', async () => {
    const { runtime, host } = setup('chrome', { timeoutMs: 50 });
    const first = outcome(host.ping());
    await settle();
    runtime.oneShots[0]?.fail('Specified native messaging host not found.');
    await first;
    const second = outcome(host.ping());
    mock.timers.tick(50);
    assert.deepEqual(await second, { error: { code: 'TIMEOUT', message: 'no answer to the ping request within 50 ms' } });
    mock.timers.tick(50);
    await settle();
    assert.equal(runtime.oneShots.length, 1);
  });
});
