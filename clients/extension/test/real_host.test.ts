// The library against the real kestrovin-native-host, started over pipes as Chromium starts
// it, with the scripted Desktop bridge of the browser suite: every method, and every error
// code the host (and the browser around it) can cause.
//
// Run: KV_HOST_BINARY=/abs/path/kestrovin-native-host node --test build/test/test/real_host.test.js
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { NativeHost, type NativeHostOptions } from '../src/index.js';
import { type DesktopBridge, type Sandbox, loadE2eLib } from './e2e_lib.js';
import { HostRuntime } from './host_runtime.js';
import { outcome } from './outcome.js';
import { REPO_ROOT } from './paths.js';

const binary = process.env['KV_HOST_BINARY'] ?? path.join(REPO_ROOT, 'build', 'kestrovin_native_host', 'kestrovin-native-host');
if (!path.isAbsolute(binary) || !fs.existsSync(binary)) {
  throw new Error(`no host binary at ${binary}: build it, or set KV_HOST_BINARY to its absolute path`);
}

const { Sandbox: SandboxClass, DesktopBridge: BridgeClass, runHost } = await loadE2eLib();

const EXTENSION_ID = 'ponmlkjihgfedcbaponmlkjihgfedcba';
const OTHER_ID = 'abcdefghijklmnopabcdefghijklmnop';
const origin = (id: string) => `chrome-extension://${id}/`;
const HOST = 'com.kestrovin.bridge';
const MODES = ['port', 'oneShot'] as const;

describe('the library against the real host', { timeout: 120000 }, () => {
  let sandbox: Sandbox;
  let bridge: DesktopBridge;
  const clients: NativeHost[] = [];
  const runtimes: HostRuntime[] = [];

  // A runtime for the extension `id`, and a client on it that the suite closes at its end.
  function client(options: NativeHostOptions = {}, id = EXTENSION_ID) {
    const runtime = new HostRuntime({ profile: sandbox.chromiumProfile, origin: origin(id), env: sandbox.env(bridge.port) });
    const log: string[] = [];
    const host = new NativeHost({ runtime, log: (line) => log.push(line), ...options });
    clients.push(host);
    runtimes.push(runtime);
    return { host, runtime, log };
  }

  async function withBridgeDown<T>(work: () => Promise<T>): Promise<T> {
    const port = bridge.port;
    await bridge.stop();
    try {
      return await work();
    } finally {
      await bridge.start(port);
    }
  }

  before(async () => {
    sandbox = new SandboxClass('kv-client-');
    bridge = new BridgeClass(sandbox.tokenFile);
    await bridge.start();
    // As the desktop application does: record the host's path, then have it register the extension.
    sandbox.writePathFile('native-host-exe.path', binary);
    const run = await runHost(binary, [{ id: 1, action: 'registerExtension', extension_id: EXTENSION_ID }], sandbox.env(bridge.port));
    assert.deepEqual(run.responses, [{ id: 1, ok: true, data: { registered: true } }]);
  });

  after(async () => {
    for (const host of clients) host.close();
    bridge.release();
    await bridge.stop();
    for (const runtime of runtimes) for (const host of runtime.running) host.kill('SIGKILL');
    sandbox.remove();
  });

  for (const mode of MODES) {
    it(`answers every method (${mode})`, async () => {
      const { host } = client({ mode });
      const body = { note: 'héllo', list: [1, 2.5, null] };
      const got = {
        ping: await host.ping(),
        request: await host.request('ping'),
        bridgeToken: await host.bridgeToken(),
        status: await host.bridge({ path: '/status' }),
        echo: await host.bridge<{ echo: unknown }>({ method: 'POST', path: '/extension/echo', body }),
        wakeDesktop: await host.wakeDesktop(),
        registerExtension: await host.registerExtension(OTHER_ID),
      };
      const ping = { bridgePort: bridge.port, host: HOST };
      assert.deepEqual(
        { ...got, bridgeToken: got.bridgeToken === sandbox.token(), echo: got.echo.echo },
        {
          ping,
          request: ping,
          bridgeToken: true,
          status: { authorized: true, running: true },
          echo: body,
          wakeDesktop: { desktopInstalled: true, desktopRunning: true, launched: false },
          registerExtension: { registered: true },
        },
      );
      host.close();
    });
  }

  it("classifies the host's failures, each from the request that caused it", async () => {
    const { host } = client();
    const token = await host.bridgeToken();
    const large = 2_000_000;
    const refused = `{"id":0,"ok":true,"data":{"blob":"${'k'.repeat(large)}"}}`.length;
    const cases: [string, () => Promise<unknown>, unknown][] = [
      ['an unknown action', () => host.request('Ping'), { code: 'HOST_ERROR', message: 'unknown action: Ping' }],
      [
        'a frame that yields no request (answered with id 0)',
        () => host.request('ping', { method: 5 }),
        { code: 'HOST_ERROR', message: 'invalid request: invalid type: integer `5`, expected a string' },
      ],
      ['a bad extension id', () => host.registerExtension('nope'), { code: 'HOST_ERROR', message: 'Invalid Chromium extension id' }],
      [
        'a token the bridge refuses',
        () => host.bridge({ path: '/extension/session', token: `${token}x` }),
        { code: 'BRIDGE_HTTP', message: `bridge request failed: ${bridge.url('/extension/session')}: status code 401`, status: 401 },
      ],
      [
        'a path the bridge does not know',
        () => host.bridge({ path: '/nowhere' }),
        { code: 'BRIDGE_HTTP', message: `bridge request failed: ${bridge.url('/nowhere')}: status code 404`, status: 404 },
      ],
      [
        'an answer over 1 MiB',
        () => host.bridge({ path: `/extension/large?bytes=${large}` }),
        // The refused text held the request's id, 7: one digit, as 0 is.
        { code: 'RESPONSE_TOO_LARGE', message: `response too large: ${refused} bytes` },
      ],
    ];
    const got = [];
    for (const [, call] of cases) got.push(await outcome(call()));
    assert.deepEqual(
      got.map((g, i) => [cases[i]?.[0], g]),
      cases.map(([name, , error]) => [name, { error }]),
    );
    host.close();
  });

  it("sends a request of exactly 1 MiB, which the host reads, and refuses one byte more", async () => {
    const { host } = client();
    // {"pad":"...","action":"ping","id":1}, the first request on its port.
    const pad = (bytes: number) => ({ pad: 'x'.repeat(bytes - '{"pad":"","action":"ping","id":1}'.length) });
    assert.deepEqual(await host.request('ping', pad(1_048_576)), { bridgePort: bridge.port, host: HOST });
    host.close();
    const again = client();
    assert.deepEqual(await outcome(again.host.request('ping', pad(1_048_577))), {
      error: { code: 'REQUEST_TOO_LARGE', message: "the ping request is 1048577 bytes of JSON, over the host's limit of 1048576" },
    });
    // Nothing was sent: no host was started for it.
    assert.equal(again.runtime.running.size, 0);
  });

  it('with the bridge down: BRIDGE_UNREACHABLE, NOT_REGISTERED without the desktop path, a launch with it', async () => {
    const { host } = client();
    await host.bridgeToken();
    const got = await withBridgeDown(async () => {
      const unreachable = await outcome(host.bridge({ path: '/status' }));
      const unregistered = await outcome(host.wakeDesktop());
      sandbox.writePathFile('desktop-exe.path', sandbox.installDesktopProgram());
      return [unreachable, unregistered, await outcome(host.wakeDesktop())];
    });
    fs.rmSync(path.join(sandbox.kestrovinDir, 'desktop-exe.path'));
    assert.deepEqual(got, [
      {
        error: {
          code: 'BRIDGE_UNREACHABLE',
          message: `bridge request failed: ${bridge.url('/status')}: Connection Failed: Connect error: Connection refused (os error 111)`,
        },
      },
      { error: { code: 'NOT_REGISTERED', message: 'Kestrovin desktop path is not registered' } },
      { data: { desktopInstalled: true, desktopRunning: false, launched: true, starting: true } },
    ]);
    host.close();
  });

  it('without native-host-exe.path, registerExtension is NOT_REGISTERED', async () => {
    const { host } = client();
    const file = path.join(sandbox.kestrovinDir, 'native-host-exe.path');
    fs.rmSync(file);
    try {
      assert.deepEqual(await outcome(host.registerExtension(OTHER_ID)), {
        error: { code: 'NOT_REGISTERED', message: 'Native host path is not registered yet' },
      });
    } finally {
      sandbox.writePathFile('native-host-exe.path', binary);
    }
    host.close();
  });

  for (const mode of MODES) {
    it(`gives the browser's failures for a host without a manifest, and for an extension not allowed (${mode})`, async () => {
      const missing = client({ mode, name: 'com.kestrovin.none' }).host;
      const stranger = client({ mode }, 'aaaabbbbccccddddaaaabbbbccccdddd').host;
      assert.deepEqual([await outcome(missing.ping()), await outcome(stranger.ping())], [
        { error: { code: 'HOST_NOT_FOUND', message: 'Specified native messaging host not found.' } },
        { error: { code: 'FORBIDDEN', message: 'Access to the specified native messaging host is forbidden.' } },
      ]);
    });
  }

  it('fetches the token again once when the desktop application has replaced it, and repeats the request', async () => {
    const { host, log } = client();
    assert.deepEqual(await host.bridge({ path: '/status' }), { authorized: true, running: true });
    fs.writeFileSync(sandbox.tokenFile, `${'N'.repeat(43)}=\n`);
    bridge.requests.length = 0;
    assert.deepEqual(await host.bridge({ path: '/status' }), { authorized: true, running: true });
    assert.deepEqual(bridge.summary(), ['GET /status (wrong token)', 'GET /status (valid token)']);
    assert.ok(log.includes('the bridge refused the token (401): asking the host for it again'), log.join('\n'));
    host.close();
  });

  it('times out a request the host is stuck on, and gives the next request a new host', async () => {
    const { host, runtime, log } = client({ timeoutMs: 2000 });
    await host.bridgeToken();
    const [stuckHost] = runtime.running;
    const stuck = outcome(host.bridge({ path: '/extension/held' }));
    await waitUntil(() => bridge.summary().includes('GET /extension/held (valid token)'));
    const behind = outcome(host.ping());
    assert.deepEqual(await Promise.all([stuck, behind]), [
      { error: { code: 'TIMEOUT', message: 'no answer to the bridge request within 2000 ms' } },
      { error: { code: 'TIMEOUT', message: 'no answer to the ping request: its host stopped answering' } },
    ]);
    // The bridge still holds the first host.
    assert.deepEqual(await host.ping(), { bridgePort: bridge.port, host: HOST });
    bridge.release();
    await waitUntil(() => stuckHost !== undefined && !runtime.running.has(stuckHost));
    assert.deepEqual(log, [
      `connecting to ${HOST}`,
      'request 2 (bridge) timed out after 2000 ms',
      'closing the port: its host stopped answering',
      `connecting to ${HOST}`,
    ]);
    host.close();
  });

  it('fails the request in flight when the host dies, and the next request starts a new host', async () => {
    const { host, runtime } = client();
    await host.bridgeToken();
    const stuck = outcome(host.bridge({ path: '/extension/held' }));
    await waitUntil(() => bridge.summary().includes('GET /extension/held (valid token)'));
    for (const child of runtime.running) child.kill('SIGKILL');
    assert.deepEqual(await stuck, { error: { code: 'HOST_EXITED', message: 'Native host has exited.' } });
    assert.deepEqual(await host.ping(), { bridgePort: bridge.port, host: HOST });
    bridge.release();
    host.close();
  });

  it('closes an idle port, and the host exits', async () => {
    const { host, runtime, log } = client({ idleMs: 200 });
    await host.ping();
    assert.equal(runtime.running.size, 1);
    await waitUntil(() => runtime.running.size === 0);
    assert.equal(log.at(-1), 'closing the port after 200 ms without requests');
  });
});

async function waitUntil(condition: () => boolean, patienceMs = 10000): Promise<void> {
  const deadline = Date.now() + patienceMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`still not so after ${patienceMs} ms: ${condition}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
