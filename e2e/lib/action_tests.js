// The checks the Firefox suite makes of the host's actions once Firefox can reach the host,
// with the add-on's own calls (firefox_addon/native.js): the requests and answers the Chromium
// suite checks through the client library. Call inside the suite's describe(), after the
// tests that register the host.
import { it } from 'node:test';
import fs from 'node:fs';

import { expectReached, expectReceived, failAbout } from './report.js';
import { HOST_NAME } from './sandbox.js';
import { waitFor } from './wait.js';

// The most JSON text a browser accepts from a host in one message.
const BROWSER_LIMIT = 1024 * 1024;
// The JSON text around the blob of a relayed /extension/large answer to request id 21.
const LARGE_ANSWER = (blob) => ({ id: 21, ok: true, data: { blob } });
const LARGE_OVERHEAD = JSON.stringify(LARGE_ANSWER('')).length;

// `suite`: {browser() (the running browser: sendOnce, portExchange), sandbox, bridge,
// api (how the suite's extension names the runtime: "chrome" or "browser")}.
export function actionTests(suite) {
  const { sandbox, bridge } = suite;
  const secrets = () => [sandbox.token()];
  const check = (action, received, expected) => expectReceived(action, received, expected, secrets());
  const sendOnce = async (request, expected) => {
    const received = await suite.browser().sendOnce(request);
    check(request.action, received, expected);
    return received;
  };
  const actions = (requests) => requests.map((r) => r.action).join(', ');
  const pingData = () => ({ bridgePort: bridge.port, host: HOST_NAME });

  // The bridge token as the extension obtains it.
  async function tokenFromHost() {
    const received = await suite.browser().sendOnce({ id: 90, action: 'bridgeToken' });
    const token = received.response?.data?.token;
    if (typeof token !== 'string') failAbout('bridgeToken', 'no token', received, secrets());
    return token;
  }

  it(`ping over ${suite.api}.runtime.sendNativeMessage reports the end-to-end bridge port`, async () => {
    await sendOnce({ id: 2, action: 'ping' }, { response: { id: 2, ok: true, data: pingData() } });
  });

  it('bridgeToken gives the token the token file holds, created owner-only', async () => {
    const received = await suite.browser().sendOnce({ id: 3, action: 'bridgeToken' });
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

  it(`${suite.api}.runtime.connectNative: requests in flight are answered in order on one host`, async () => {
    const token = await tokenFromHost();
    const requests = [
      { id: 11, action: 'ping' },
      { id: 12, action: 'bridge', path: '/status', token },
      { id: 13, action: 'Ping' },
      { id: 14, action: 'bridgeToken' },
      { id: 15, action: 'ping' },
    ];
    check(`connectNative port (${actions(requests)})`, await suite.browser().portExchange(requests), {
      responses: [
        { id: 11, ok: true, data: pingData() },
        { id: 12, ok: true, data: { authorized: true, running: true } },
        { id: 13, ok: false, error: 'unknown action: Ping' },
        { id: 14, ok: true, data: { token } },
        { id: 15, ok: true, data: pingData() },
      ],
      disconnect: null,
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
      const blobBytes = bytes - LARGE_OVERHEAD;
      const requests = [
        { id: 21, action: 'bridge', path: `/extension/large?bytes=${blobBytes}`, token },
        { id: 22, action: 'ping' },
      ];
      const answer = refused
        ? { id: 21, ok: false, error: `response too large: ${bytes} bytes` }
        : LARGE_ANSWER('k'.repeat(blobBytes));
      check(`connectNative port (${actions(requests)})`, await suite.browser().portExchange(requests), {
        responses: [answer, { id: 22, ok: true, data: pingData() }],
        disconnect: null,
      });
    });
  }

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
      received = await suite.browser().sendOnce({ id: 32, action: 'wakeDesktop' });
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
}
