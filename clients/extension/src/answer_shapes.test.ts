import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { FakeRuntime } from '../test/fake_runtime.js';
import { outcome } from '../test/outcome.js';
import { NativeHost } from './native_host.js';

// A host that answers every request with `data`.
function answering(data: unknown) {
  const runtime = new FakeRuntime();
  runtime.host = ({ id }) => ({ id, ok: true, data });
  return new NativeHost({ runtime });
}

type Method = 'ping' | 'wakeDesktop' | 'registerExtension' | 'bridgeToken';
const call = (host: NativeHost, method: Method) =>
  method === 'registerExtension' ? host.registerExtension('abcdefghijklmnopabcdefghijklmnop') : host[method]();

const PROMISED = {
  ping: '{ bridgePort: number, host: string }',
  wakeDesktop: '{ desktopInstalled: boolean, desktopRunning: boolean, launched: boolean, starting?: boolean }',
  registerExtension: '{ registered: true }',
  bridgeToken: '{ token: string }',
};

describe("an action's answer", () => {
  const kept = [
    { method: 'ping', data: { bridgePort: 37421, host: 'com.kestrovin.bridge' } },
    { method: 'ping', data: { bridgePort: 37422, host: 'com.kestrovin.bridge', version: '0.2.0' } },
    { method: 'wakeDesktop', data: { desktopInstalled: true, desktopRunning: true, launched: false } },
    { method: 'wakeDesktop', data: { desktopInstalled: true, desktopRunning: false, launched: true, starting: true } },
    { method: 'registerExtension', data: { registered: true } },
  ] as const;
  for (const c of kept) {
    it(`is given as it came when it has the promised shape: ${c.method} ${JSON.stringify(c.data)}`, async () => {
      const host = answering(c.data);
      assert.deepEqual(await outcome(call(host, c.method)), { data: c.data });
      host.close();
    });
  }

  const refused: { method: Method; data: unknown }[] = [
    { method: 'ping', data: null },
    { method: 'ping', data: [37421, 'com.kestrovin.bridge'] },
    { method: 'ping', data: { bridgePort: '37421', host: 'com.kestrovin.bridge' } },
    { method: 'ping', data: { bridgePort: 37421 } },
    { method: 'wakeDesktop', data: { desktopInstalled: true, desktopRunning: 'yes', launched: false } },
    { method: 'wakeDesktop', data: { desktopInstalled: true, desktopRunning: false, launched: true, starting: 1 } },
    { method: 'registerExtension', data: { registered: false } },
    { method: 'registerExtension', data: 'registered' },
    { method: 'bridgeToken', data: { token: 7 } },
  ];
  for (const c of refused) {
    it(`fails as HOST_ERROR when it does not: ${c.method} ${JSON.stringify(c.data)}`, async () => {
      const host = answering(c.data);
      assert.deepEqual(await outcome(call(host, c.method)), {
        error: { code: 'HOST_ERROR', message: `the answer to ${c.method} is not ${PROMISED[c.method]}` },
      });
      host.close();
    });
  }
});
