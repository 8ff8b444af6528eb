// The native host under a real Chromium: the desktop application registers the test
// extension through the host binary, then the extension drives every action through the
// manifest the host wrote, one-off and over a long-lived port. One Chromium serves the suite.
//
// Run: KV_HOST_BINARY=/abs/path/kestrovin-native-host node --test   (scripts/e2e.sh does it)
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { Browser, extensionIdFromKey } from './lib/browser.js';
import { DesktopBridge } from './lib/desktop_bridge.js';
import { runHost, runningHosts } from './lib/host_process.js';
import { expectReached, expectReceived, failAbout } from './lib/report.js';
import { HOST_NAME, Sandbox, extensionOrigin, manifestText } from './lib/sandbox.js';
import { waitFor } from './lib/wait.js';

const hostBinary = process.env.KV_HOST_BINARY;
if (!hostBinary || !path.isAbsolute(hostBinary) || !fs.existsSync(hostBinary)) {
  throw new Error(`KV_HOST_BINARY must name the built host by its absolute path (got ${hostBinary ?? 'nothing'})`);
}

const SECOND_EXTENSION_ID = 'abcdefghijklmnopabcdefghijklmnop';
// Over the 1 MiB a browser accepts from a host in one message, under the bridge's 10 MiB.
const LARGE_BLOB_BYTES = 2_000_000;

describe('kestrovin-native-host under Chromium', { timeout: 300000 }, () => {
  const sandbox = new Sandbox();
  const bridge = new DesktopBridge(sandbox.tokenFile);
  const extensionId = extensionIdFromKey();
  let browser = null;

  // Secrets to mask in every report: the token file's content whenever it exists.
  const secrets = () => [sandbox.token()];

  // One request through sendNativeMessage, compared whole with the expected outcome.
  async function sendOnce(request, expected) {
    const received = await browser.sendOnce(request);
    check(request.action, received, expected);
    return received;
  }

  // Compares what the extension received for `action` with `expected`, the token masked.
  function check(action, received, expected) {
    expectReceived(action, received, expected, secrets());
  }

  const actions = (requests) => requests.map((r) => r.action).join(', ');

  // The bridge token as the extension obtains it.
  async function tokenFromHost() {
    const received = await browser.sendOnce({ id: 90, action: 'bridgeToken' });
    const token = received.response?.data?.token;
    if (typeof token !== 'string') failAbout('bridgeToken', 'no token', received, secrets());
    return token;
  }

  before(async () => {
    await bridge.start();
    browser = await Browser.launch({ userDataDir: sandbox.chromiumProfile, env: sandbox.env(bridge.port) });
  });

  after(async () => {
    if (browser) await browser.close();
    await bridge.stop();
    for (const pid of runningHosts(hostBinary, `XDG_CONFIG_HOME=${sandbox.configHome}`)) process.kill(pid, 'SIGKILL');
    sandbox.remove();
  });

  it('loads the test extension under its fixed id', () => {
    if (browser.extensionId !== extensionId) {
      throw new Error(`Chromium gave the extension the id ${browser.extensionId}, the manifest key gives ${extensionId}`);
    }
  });

  it('bootstrap: the desktop application registers the extension through the host binary', async () => {
    sandbox.writePathFile('native-host-exe.path', hostBinary);
    const request = { id: 1, action: 'registerExtension', extension_id: extensionId };
    const run = await runHost(hostBinary, [request], sandbox.env(bridge.port));
    expectReached(
      'registerExtension',
      'the desktop application, running the host directly,',
      { responses: run.responses, status: run.status, stderr: run.stderr },
      { responses: [{ id: 1, ok: true, data: { registered: true } }], status: 0, stderr: '' },
    );
    const want = manifestText(hostBinary, [extensionOrigin(extensionId)]);
    for (const file of [sandbox.hostManifestCopy, sandbox.browserManifest]) {
      const got = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '(no file)';
      if (got !== want) throw new Error(`registerExtension: ${file} holds\n${got}\n  expected\n${want}`);
    }
  });

  it('ping over sendNativeMessage reports the end-to-end bridge port', async () => {
    await sendOnce(
      { id: 2, action: 'ping' },
      { response: { id: 2, ok: true, data: { bridgePort: bridge.port, host: HOST_NAME } } },
    );
  });

  it('bridgeToken gives the token the token file holds, created owner-only', async () => {
    const received = await browser.sendOnce({ id: 3, action: 'bridgeToken' });
    const fileToken = sandbox.token();
    if (fileToken === null) failAbout('bridgeToken', `no token file at ${sandbox.tokenFile}`, received);
    check('bridgeToken', received, { response: { id: 3, ok: true, data: { token: fileToken } } });
    if (!/^[A-Za-z0-9+/]{43}=$/.test(fileToken)) {
      failAbout('bridgeToken', 'the generated token is not 44 characters of Base64', received, secrets());
    }
    const mode = fs.statSync(sandbox.tokenFile).mode & 0o777;
    if (mode !== 0o600) failAbout('bridgeToken', `token file mode is ${mode.toString(8)}`, received, secrets());
  });

  it('bridge relays GET /status with the token, which the Desktop bridge accepts', async () => {
    const token = await tokenFromHost();
    bridge.requests.length = 0;
    await sendOnce(
      { id: 4, action: 'bridge', method: 'GET', path: '/status', token },
      { response: { id: 4, ok: true, data: { authorized: true, running: true } } },
    );
    expectReached('bridge', 'the Desktop bridge', bridge.summary(), ['GET /status (valid token)']);
  });

  it('bridge relays a POST with a JSON body, sent as compact JSON in key order', async () => {
    const token = await tokenFromHost();
    const body = { note: 'héllo "quoted"', list: [1, 2.5, null, { z: true, a: 'x' }] };
    await sendOnce(
      { id: 5, action: 'bridge', method: 'POST', path: '/extension/echo', body, token },
      {
        response: {
          id: 5,
          ok: true,
          data: { echo: body, received: '{"list":[1,2.5,null,{"a":"x","z":true}],"note":"héllo \\"quoted\\""}' },
        },
      },
    );
  });

  it("bridge without a token gets the Desktop bridge's 401 as its error", async () => {
    await sendOnce(
      { id: 6, action: 'bridge', method: 'GET', path: '/extension/session' },
      {
        response: {
          id: 6,
          ok: false,
          error: `bridge request failed: ${bridge.url('/extension/session')}: status code 401`,
        },
      },
    );
  });

  it('connectNative: requests in flight are answered in order on one host', async () => {
    const token = await tokenFromHost();
    const requests = [
      { id: 11, action: 'ping' },
      { id: 12, action: 'bridge', path: '/status', token },
      { id: 13, action: 'Ping' },
      { id: 14, action: 'bridgeToken' },
      { id: 15, action: 'ping' },
    ];
    const ping = { bridgePort: bridge.port, host: HOST_NAME };
    check(`connectNative port (${actions(requests)})`, await browser.portExchange(requests), {
      responses: [
        { id: 11, ok: true, data: ping },
        { id: 12, ok: true, data: { authorized: true, running: true } },
        { id: 13, ok: false, error: 'unknown action: Ping' },
        { id: 14, ok: true, data: { token } },
        { id: 15, ok: true, data: ping },
      ],
      disconnect: null,
    });
  });

  it('bridge answer over 1 MiB becomes "response too large" and the port still answers', async () => {
    const token = await tokenFromHost();
    const requests = [
      { id: 21, action: 'bridge', path: `/extension/large?bytes=${LARGE_BLOB_BYTES}`, token },
      { id: 22, action: 'ping' },
    ];
    // The text the host refused to send: {"id":21,"ok":true,"data":{"blob":"kkk..."}}.
    const refused = `{"id":21,"ok":true,"data":{"blob":"${'k'.repeat(LARGE_BLOB_BYTES)}"}}`.length;
    check(`connectNative port (${actions(requests)})`, await browser.portExchange(requests), {
      responses: [
        { id: 21, ok: false, error: `response too large: ${refused} bytes` },
        { id: 22, ok: true, data: { bridgePort: bridge.port, host: HOST_NAME } },
      ],
      disconnect: null,
    });
  });

  it('wakeDesktop with the bridge up asks the running desktop to come to the front', async () => {
    bridge.requests.length = 0;
    await sendOnce(
      { id: 31, action: 'wakeDesktop' },
      { response: { id: 31, ok: true, data: { desktopInstalled: true, desktopRunning: true, launched: false } } },
    );
    // Neither the probe nor the focus request carries the token.
    expectReached('wakeDesktop', 'the Desktop bridge', bridge.summary(), [
      'GET /status (no token)',
      'POST /extension/focus (no token)',
    ]);
  });

  it('wakeDesktop with the bridge down launches the desktop program with --extension-wake', async () => {
    sandbox.writePathFile('desktop-exe.path', sandbox.installDesktopProgram());
    const port = bridge.port;
    await bridge.stop();
    let received;
    try {
      received = await browser.sendOnce({ id: 32, action: 'wakeDesktop' });
    } finally {
      await bridge.start(port);
    }
    check('wakeDesktop', received, {
      response: { id: 32, ok: true, data: { desktopInstalled: true, desktopRunning: false, launched: true, starting: true } },
    });
    const launches = await waitFor(() => sandbox.desktopLaunches().length > 0 && sandbox.desktopLaunches());
    if (!launches) failAbout('wakeDesktop', 'the test desktop program never recorded a launch', received);
    const [launch] = launches;
    expectReached(
      'wakeDesktop',
      'the desktop program',
      { count: launches.length, argv: launch.argv, stdin: launch.stdin, stdout: launch.stdout, stderr: launch.stderr },
      { count: 1, argv: ['--extension-wake'], stdin: '/dev/null', stdout: '/dev/null', stderr: '/dev/null' },
    );
  });

  it('registerExtension from the extension adds a second id after the first', async () => {
    await sendOnce(
      { id: 41, action: 'registerExtension', extension_id: SECOND_EXTENSION_ID },
      { response: { id: 41, ok: true, data: { registered: true } } },
    );
    const want = manifestText(hostBinary, [extensionOrigin(extensionId), extensionOrigin(SECOND_EXTENSION_ID)]);
    const got = fs.readFileSync(sandbox.browserManifest, 'utf8');
    if (got !== want) throw new Error(`registerExtension: the Chromium manifest holds\n${got}\n  expected\n${want}`);
    // The manifest Chromium reads again for the next message still lets this extension in.
    await sendOnce({ id: 42, action: 'ping' }, { response: { id: 42, ok: true, data: { bridgePort: bridge.port, host: HOST_NAME } } });
  });

  it('no host process is left running once Chromium has quit', async () => {
    const marker = `XDG_CONFIG_HOME=${sandbox.configHome}`;
    const closed = await browser.close();
    browser = null;
    await waitFor(() => runningHosts(hostBinary, marker).length === 0, 5000);
    const left = runningHosts(hostBinary, marker);
    if (!closed || left.length > 0) {
      throw new Error(
        `host processes left running: ${left.join(', ') || 'none'}; Chromium ${closed ? 'quit' : 'did not quit'}`,
      );
    }
  });
});
