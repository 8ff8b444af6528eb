// The checks each browser's suite makes of the host's actions, and of the client library that
// the test extension (Chromium) and add-on (Firefox) make their requests with, once the
// browser can reach the host: the same calls and the same expected outcomes under both
// browsers, which start the host differently (arguments, working directory) and give the
// library different runtimes (promises, callbacks, how a port reports its end). Call inside
// the suite's describe(), after the tests that register the host.
//
// The desktop application is the example bridge (examples/desktop_bridge, lib/example_bridge.js)
// everywhere but for relayed answers too large for a browser, which no application sends on
// purpose: those come from the scripted node bridge (lib/desktop_bridge.js), put on the
// example's port for the one test.
import { it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { DesktopBridge } from './desktop_bridge.js';
import { accepts } from './example_bridge.js';
import { runningHosts } from './host_process.js';
import { expectReached, expectReceived, failAbout } from './report.js';
import { HOST_NAME } from './sandbox.js';
import { installStubHosts } from './stub_hosts.js';
import { waitFor } from './wait.js';

// The most JSON text a browser accepts from a host in one message.
const BROWSER_LIMIT = 1024 * 1024;
// The host's answer to a relayed /extension/large, the first request on its port.
const LARGE_ANSWER = (blob) => ({ id: 1, ok: true, data: { blob } });
const LARGE_OVERHEAD = JSON.stringify(LARGE_ANSWER('')).length;

// The library's log of a port that opened once and stayed open.
export const ONE_PORT = [`connecting to ${HOST_NAME}`];

// `suite`: {browser() (the running browser: once, call), sandbox, bridge (the running
// ExampleBridge), hostBinary (the host under test), name (the browser's), api (how the suite's
// extension names the runtime: "chrome" or "browser")}.
export function actionTests(suite) {
  const { sandbox, bridge } = suite;
  const secrets = () => [sandbox.token()];
  const check = (action, received, expected) => expectReceived(action, received, expected, secrets());
  // One call through sendNativeMessage, its outcome compared whole with the expected one.
  const once = async (expected, method, ...args) => {
    const received = await suite.browser().once(method, ...args);
    check(method, received, expected);
    return received;
  };
  const methods = (calls) => calls.map(([method]) => method).join(', ');
  const pingData = () => ({ bridgePort: bridge.port, host: HOST_NAME });
  const status = (authorized, wokenByExtension = false) => ({ authorized, running: true, wokenByExtension });
  // What the example's /echo says of a request that arrived from the host.
  const echoed = (method, target, body = '') => ({
    body,
    contentType: 'application/json',
    host: `127.0.0.1:${bridge.port}`,
    method,
    target,
  });

  const onNodeBridge = (test) => bridge.whileReplacedBy(new DesktopBridge(sandbox.tokenFile), test);

  // The bridge token as the extension obtains it.
  async function tokenFromHost() {
    const received = await suite.browser().once('bridgeToken');
    if (typeof received.data !== 'string') failAbout('bridgeToken', 'no token', received, secrets());
    return received.data;
  }

  it(`ping over ${suite.api}.runtime.sendNativeMessage reports the end-to-end bridge port`, async () => {
    await once({ data: pingData() }, 'ping');
    // The same through chrome.runtime's callbacks, which the library uses where there are no promises.
    const received = await suite.browser().call({ mode: 'oneShot', callbacks: true }, [['ping']]);
    check('ping', received, { results: [{ data: pingData() }], log: [] });
  });

  it('bridgeToken gives the token the token file holds, created owner-only', async () => {
    const received = await suite.browser().once('bridgeToken');
    const fileToken = sandbox.token();
    if (fileToken === null) failAbout('bridgeToken', `no token file at ${sandbox.tokenFile}`, received);
    check('bridgeToken', received, { data: fileToken });
    if (!/^[A-Za-z0-9+/]{43}=$/.test(fileToken)) {
      failAbout('bridgeToken', 'the generated token is not 44 characters of Base64', received, secrets());
    }
    const mode = fs.statSync(sandbox.tokenFile).mode & 0o777;
    if (mode !== 0o600) failAbout('bridgeToken', `token file mode is ${mode.toString(8)}`, received, secrets());
  });

  it("bridge relays GETs with the token, which the desktop application's door accepts", async () => {
    const token = await tokenFromHost();
    bridge.requests.length = 0;
    await once({ data: status(true) }, 'bridge', { method: 'GET', path: '/status', token });
    const target = '/echo?q=a%20b&n=1';
    await once({ data: echoed('GET', target) }, 'bridge', { method: 'GET', path: target, token });
    expectReached('bridge', 'the desktop application', bridge.summary(), [
      'GET /status (token) 200',
      `GET ${target} (token) 200`,
    ]);
  });

  it('bridge relays a POST with a JSON body, sent as compact JSON in key order', async () => {
    const token = await tokenFromHost();
    const body = { note: 'héllo "quoted"', list: [1, 2.5, null, { z: true, a: 'x' }] };
    const sent = '{"list":[1,2.5,null,{"a":"x","z":true}],"note":"héllo \\"quoted\\""}';
    await once({ data: echoed('POST', '/echo', sent) }, 'bridge', { method: 'POST', path: '/echo', body, token });
  });

  it(`${suite.api}.runtime.connectNative: requests in flight are answered in order on one host`, async () => {
    const token = await tokenFromHost();
    const calls = [['ping'], ['bridge', { path: '/status', token }], ['request', 'Ping'], ['bridgeToken'], ['ping']];
    check(`connectNative port (${methods(calls)})`, await suite.browser().call({}, calls), {
      results: [
        { data: pingData() },
        { data: status(true) },
        { error: { code: 'HOST_ERROR', message: 'unknown action: Ping' } },
        { data: token },
        { data: pingData() },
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
      const received = await onNodeBridge(() => suite.browser().call({}, calls));
      check(`connectNative port (${methods(calls)})`, received, {
        results: [answer, { data: pingData() }],
        log: ONE_PORT,
      });
    });
  }

  it('wakeDesktop with the bridge up asks the running desktop to come to the front', async () => {
    bridge.requests.length = 0;
    await once({ data: { desktopInstalled: true, desktopRunning: true, launched: false } }, 'wakeDesktop');
    // Neither the probe nor the focus request carries the token.
    expectReached('wakeDesktop', 'the desktop application', bridge.summary(), [
      'GET /status (no token) 200',
      'POST /extension/focus (no token) 204',
    ]);
  });

  // A stand-in program (desktop/desktop_app.js) records how the host starts it; the example
  // bridge, started at the end, records itself in desktop-exe.path again.
  it('wakeDesktop with the bridge down launches the desktop program with --extension-wake, streams on /dev/null', async () => {
    sandbox.writePathFile('desktop-exe.path', sandbox.installDesktopProgram());
    const port = bridge.port;
    await bridge.stop();
    let received;
    try {
      received = await suite.browser().once('wakeDesktop');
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

  it('wakeDesktop with the desktop application down starts it by the path it recorded, and it answers', async () => {
    const recorded = fs.readFileSync(path.join(sandbox.kestrovinDir, 'desktop-exe.path'), 'utf8');
    expectReached('wakeDesktop', 'desktop-exe.path', recorded, `${bridge.binary}\n`);
    const token = await tokenFromHost();
    const port = bridge.port;
    await bridge.stop();
    try {
      await once({ data: { desktopInstalled: true, desktopRunning: false, launched: true, starting: true } }, 'wakeDesktop');
      const woken = await waitFor(() => bridge.others().length > 0 && bridge.others());
      expectReached('wakeDesktop', 'the desktop applications the host started', (woken || []).length, 1);
      // The application the host started says it was woken, through the host like any answer.
      await waitFor(() => accepts(port));
      await once({ data: status(true, true) }, 'bridge', { path: '/status', token });
    } finally {
      await bridge.endOthers();
      await bridge.start(port);
    }
  });

  it(`the library closes a port left idle, and its host exits while ${suite.name} runs`, async () => {
    const hosts = () => runningHosts(suite.hostBinary, `XDG_CONFIG_HOME=${sandbox.configHome}`).length;
    await waitFor(() => hosts() === 0, 5000);
    const received = await suite.browser().call({ idleMs: 3000, keepOpen: true }, [['ping']]);
    check('ping', received, { results: [{ data: pingData() }], log: ONE_PORT });
    const whileOpen = hosts();
    await waitFor(() => hosts() === 0, 15000);
    const left = hosts();
    if (whileOpen !== 1 || left !== 0) {
      throw new Error(`hosts running: ${whileOpen} while the port was open (expected 1), ${left} after it idled (expected 0)`);
    }
  });
}

// How an extension can meet a browser's failures: a port reports them in its onDisconnect
// listener; a one-shot message rejects its promise (browser.runtime), or calls back with
// lastError (chrome.runtime without promises).
const WAYS = [{ mode: 'port' }, { mode: 'oneShot' }, { mode: 'oneShot', callbacks: true }];

// The browser's own failures reach the extension as the library's codes. `expected` maps each
// stub host (lib/stub_hosts.js) to the {code, message} the extension gets, or to a function of
// the way giving it where the way matters. `suite` as for actionTests, with `family`
// ("chromium" or "firefox") and `callerId` (the extension's or add-on's id).
export function failureTests(suite, expected) {
  const secrets = () => [suite.sandbox.token()];
  it("the browser's own failures reach the extension as the library's codes, over a port and one-shot", async () => {
    installStubHosts(suite.sandbox, suite.family, suite.callerId, suite.hostBinary);
    for (const way of WAYS) {
      for (const [name, error] of Object.entries(expected)) {
        const { results } = await suite.browser().call({ ...way, name }, [['ping']]);
        const want = typeof error === 'function' ? error(way) : error;
        expectReceived(`ping ${name} (${JSON.stringify(way)})`, results, [{ error: want }], secrets());
      }
    }
  });
}
