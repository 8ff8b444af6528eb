// The native host under a real Chromium: the desktop application registers the test
// extension through the host binary, then the extension drives every action through the
// manifest the host wrote, one-off and over a long-lived port, with the project's client
// library (@kestrovin/native-client, packed into the extension). One Chromium serves the suite.
//
// Run: scripts/e2e.sh HOST_BINARY [TOOL_BINARY]
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';

import { Browser, extensionIdFromKey } from './lib/browser.js';
import { DesktopBridge } from './lib/desktop_bridge.js';
import { runHost, runningHosts } from './lib/host_process.js';
import { programFromEnv } from './lib/programs.js';
import { expectReached, expectReceived, failAbout } from './lib/report.js';
import { HOST_NAME, Sandbox, extensionOrigin, manifestText } from './lib/sandbox.js';
import { STUB_HOSTS, installStubHosts } from './lib/stub_hosts.js';
import { waitFor } from './lib/wait.js';

const hostBinary = programFromEnv('KV_HOST_BINARY');

const SECOND_EXTENSION_ID = 'abcdefghijklmnopabcdefghijklmnop';
// The most JSON text a browser accepts from a host in one message.
const BROWSER_LIMIT = 1024 * 1024;
// The host's answer to a relayed /extension/large, the first request on its port.
const LARGE_ANSWER = (blob) => ({ id: 1, ok: true, data: { blob } });
const LARGE_OVERHEAD = JSON.stringify(LARGE_ANSWER('')).length;

describe('kestrovin-native-host under Chromium', { timeout: 300000 }, () => {
  const sandbox = new Sandbox();
  const bridge = new DesktopBridge(sandbox.tokenFile);
  const extensionId = extensionIdFromKey();
  let browser = null;

  // Secrets to mask in every report: the token file's content whenever it exists.
  const secrets = () => [sandbox.token()];

  // One call through sendNativeMessage, its outcome compared whole with the expected one.
  async function once(expected, method, ...args) {
    const received = await browser.once(method, ...args);
    check(method, received, expected);
    return received;
  }

  // Compares what the extension received for `action` with `expected`, the token masked.
  function check(action, received, expected) {
    expectReceived(action, received, expected, secrets());
  }

  const methods = (calls) => calls.map(([method]) => method).join(', ');
  // The library's log of a port that opened once and stayed open.
  const ONE_PORT = [`connecting to ${HOST_NAME}`];

  // The bridge token as the extension obtains it.
  async function tokenFromHost() {
    const received = await browser.once('bridgeToken');
    if (typeof received.data !== 'string') failAbout('bridgeToken', 'no token', received, secrets());
    return received.data;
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
    await once({ data: { bridgePort: bridge.port, host: HOST_NAME } }, 'ping');
    // The same through chrome.runtime's callbacks, which the library uses where there are no promises.
    const received = await browser.call({ mode: 'oneShot', callbacks: true }, [['ping']]);
    check('ping', received, { results: [{ data: { bridgePort: bridge.port, host: HOST_NAME } }], log: [] });
  });

  it('bridgeToken gives the token the token file holds, created owner-only', async () => {
    const received = await browser.once('bridgeToken');
    const fileToken = sandbox.token();
    if (fileToken === null) failAbout('bridgeToken', `no token file at ${sandbox.tokenFile}`, received);
    check('bridgeToken', received, { data: fileToken });
    if (!/^[A-Za-z0-9+/]{43}=$/.test(fileToken)) {
      failAbout('bridgeToken', 'the generated token is not 44 characters of Base64', received, secrets());
    }
    const mode = fs.statSync(sandbox.tokenFile).mode & 0o777;
    if (mode !== 0o600) failAbout('bridgeToken', `token file mode is ${mode.toString(8)}`, received, secrets());
  });

  it('bridge relays GET /status with the token, which the Desktop bridge accepts', async () => {
    const token = await tokenFromHost();
    bridge.requests.length = 0;
    await once({ data: { authorized: true, running: true } }, 'bridge', { method: 'GET', path: '/status', token });
    expectReached('bridge', 'the Desktop bridge', bridge.summary(), ['GET /status (valid token)']);
  });

  it('bridge without a token: the library asks the host for it once and uses it', async () => {
    bridge.requests.length = 0;
    const calls = [
      ['bridge', { path: '/status' }],
      ['bridge', { path: '/extension/session' }],
    ];
    check(`connectNative port (${methods(calls)})`, await browser.call({}, calls), {
      results: [{ data: { authorized: true, running: true } }, { data: { session: 'e2e' } }],
      log: ONE_PORT,
    });
    expectReached('bridge', 'the Desktop bridge', bridge.summary(), [
      'GET /status (valid token)',
      'GET /extension/session (valid token)',
    ]);
  });

  it('bridge relays a POST with a JSON body, sent as compact JSON in key order', async () => {
    const token = await tokenFromHost();
    const body = { note: 'héllo "quoted"', list: [1, 2.5, null, { z: true, a: 'x' }] };
    await once(
      { data: { echo: body, received: '{"list":[1,2.5,null,{"a":"x","z":true}],"note":"héllo \\"quoted\\""}' } },
      'bridge',
      { method: 'POST', path: '/extension/echo', body, token },
    );
  });

  it("bridge without a token gets the Desktop bridge's 401 as its error", async () => {
    // A raw request: the library's bridge() would add the token.
    await once(
      {
        error: {
          code: 'BRIDGE_HTTP',
          message: `bridge request failed: ${bridge.url('/extension/session')}: status code 401`,
          status: 401,
        },
      },
      'request',
      'bridge',
      { method: 'GET', path: '/extension/session' },
    );
  });

  it('connectNative: requests in flight are answered in order on one host', async () => {
    const token = await tokenFromHost();
    const calls = [['ping'], ['bridge', { path: '/status', token }], ['request', 'Ping'], ['bridgeToken'], ['ping']];
    const ping = { bridgePort: bridge.port, host: HOST_NAME };
    check(`connectNative port (${methods(calls)})`, await browser.call({}, calls), {
      results: [
        { data: ping },
        { data: { authorized: true, running: true } },
        { error: { code: 'HOST_ERROR', message: 'unknown action: Ping' } },
        { data: token },
        { data: ping },
      ],
      log: ONE_PORT,
    });
  });

  // Each case: a relayed answer of `bytes` bytes of JSON text, and what the extension gets.
  const largeAnswers = [
    { name: 'at the 1 MiB a browser accepts arrives whole', bytes: BROWSER_LIMIT, refused: false },
    { name: 'one byte over it becomes "response too large"', bytes: BROWSER_LIMIT + 1, refused: true },
    { name: 'of 2 MB becomes "response too large"', bytes: 2_000_000 + LARGE_OVERHEAD, refused: true },
  ];
  for (const { name, bytes, refused } of largeAnswers) {
    it(`bridge answer ${name}, and the port still answers`, async () => {
      const token = await tokenFromHost();
      const blob = 'k'.repeat(bytes - LARGE_OVERHEAD);
      const calls = [['bridge', { path: `/extension/large?bytes=${blob.length}`, token }], ['ping']];
      const answer = refused
        ? { error: { code: 'RESPONSE_TOO_LARGE', message: `response too large: ${bytes} bytes` } }
        : { data: LARGE_ANSWER(blob).data };
      check(`connectNative port (${methods(calls)})`, await browser.call({}, calls), {
        results: [answer, { data: { bridgePort: bridge.port, host: HOST_NAME } }],
        log: ONE_PORT,
      });
    });
  }

  it('wakeDesktop with the bridge up asks the running desktop to come to the front', async () => {
    bridge.requests.length = 0;
    await once({ data: { desktopInstalled: true, desktopRunning: true, launched: false } }, 'wakeDesktop');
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
      received = await browser.once('wakeDesktop');
    } finally {
      await bridge.start(port);
    }
    check('wakeDesktop', received, {
      data: { desktopInstalled: true, desktopRunning: false, launched: true, starting: true },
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
    await once({ data: { registered: true } }, 'registerExtension', SECOND_EXTENSION_ID);
    const want = manifestText(hostBinary, [extensionOrigin(extensionId), extensionOrigin(SECOND_EXTENSION_ID)]);
    const got = fs.readFileSync(sandbox.browserManifest, 'utf8');
    if (got !== want) throw new Error(`registerExtension: the Chromium manifest holds\n${got}\n  expected\n${want}`);
    // The manifest Chromium reads again for the next message still lets this extension in.
    await once({ data: { bridgePort: bridge.port, host: HOST_NAME } }, 'ping');
  });

  it("the browser's own failures reach the extension as the library's codes, over a port and one-shot", async () => {
    installStubHosts(sandbox, extensionId, hostBinary);
    const expected = {
      [STUB_HOSTS.none]: { code: 'HOST_NOT_FOUND', message: 'Specified native messaging host not found.' },
      [STUB_HOSTS.forbidden]: { code: 'FORBIDDEN', message: 'Access to the specified native messaging host is forbidden.' },
      [STUB_HOSTS.exits]: { code: 'HOST_EXITED', message: 'Native host has exited.' },
      [STUB_HOSTS.oversized]: { code: 'COMMUNICATION', message: 'Error when communicating with the native messaging host.' },
    };
    // A port reports them in its onDisconnect listener; a one-shot message rejects its promise
    // (browser.runtime), or calls back with lastError (chrome.runtime without promises).
    const ways = [{ mode: 'port' }, { mode: 'oneShot' }, { mode: 'oneShot', callbacks: true }];
    for (const way of ways) {
      for (const [name, error] of Object.entries(expected)) {
        const { results } = await browser.call({ ...way, name }, [['ping']]);
        check(`ping ${name} (${JSON.stringify(way)})`, results, [{ error }]);
      }
    }
  });

  it('the library closes a port left idle, and its host exits while Chromium runs', async () => {
    const marker = `XDG_CONFIG_HOME=${sandbox.configHome}`;
    await waitFor(() => runningHosts(hostBinary, marker).length === 0, 5000);
    const received = await browser.call({ idleMs: 3000, keepOpen: true }, [['ping']]);
    check('ping', received, { results: [{ data: { bridgePort: bridge.port, host: HOST_NAME } }], log: ONE_PORT });
    const whileOpen = runningHosts(hostBinary, marker).length;
    await waitFor(() => runningHosts(hostBinary, marker).length === 0, 15000);
    const left = runningHosts(hostBinary, marker).length;
    if (whileOpen !== 1 || left !== 0) {
      throw new Error(`hosts running: ${whileOpen} while the port was open (expected 1), ${left} after it idled (expected 0)`);
    }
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
