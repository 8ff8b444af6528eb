// The native host under a real Chromium: the desktop application (the example bridge, built
// against the installed libkestrovin-desktop) registers the test extension through the host
// binary, then the extension drives every action through the manifest the host wrote,
// one-off and over a long-lived port, with the project's client library
// (@kestrovin/native-client, packed into the extension); lib/action_tests.js holds the checks
// shared with the Firefox suite. One Chromium serves the suite.
//
// Run: scripts/e2e.sh HOST_BINARY [TOOL_BINARY] EXAMPLE_BRIDGE
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';

import { ONE_PORT, actionTests, failureTests } from './lib/action_tests.js';
import { Browser, extensionIdFromKey } from './lib/browser.js';
import { ExampleBridge } from './lib/example_bridge.js';
import { runHost, runningHosts } from './lib/host_process.js';
import { programFromEnv } from './lib/programs.js';
import { expectReached, expectReceived } from './lib/report.js';
import { HOST_NAME, Sandbox, extensionOrigin, manifestText } from './lib/sandbox.js';
import { STUB_HOSTS } from './lib/stub_hosts.js';
import { waitFor } from './lib/wait.js';

const hostBinary = programFromEnv('KV_HOST_BINARY');
const exampleBridge = programFromEnv('KV_EXAMPLE_BRIDGE');

const SECOND_EXTENSION_ID = 'abcdefghijklmnopabcdefghijklmnop';

describe('kestrovin-native-host under Chromium', { timeout: 300000 }, () => {
  const sandbox = new Sandbox();
  // It records the host in native-host-exe.path at start, as an installer would.
  const bridge = new ExampleBridge(exampleBridge, sandbox, hostBinary);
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

  before(async () => {
    await bridge.start();
    browser = await Browser.launch({ userDataDir: sandbox.chromiumProfile, env: sandbox.env(bridge.port) });
  });

  after(async () => {
    if (browser) await browser.close();
    await bridge.stop();
    await bridge.endOthers();
    for (const pid of runningHosts(hostBinary, `XDG_CONFIG_HOME=${sandbox.configHome}`)) process.kill(pid, 'SIGKILL');
    sandbox.remove();
  });

  it('loads the test extension under its fixed id', () => {
    if (browser.extensionId !== extensionId) {
      throw new Error(`Chromium gave the extension the id ${browser.extensionId}, the manifest key gives ${extensionId}`);
    }
  });

  it('bootstrap: the desktop application registers the extension through the host binary', async () => {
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

  actionTests({ browser: () => browser, sandbox, bridge, hostBinary, name: 'Chromium', api: 'chrome' });

  it('bridge without a token: the library asks the host for it once and uses it', async () => {
    bridge.requests.length = 0;
    const calls = [
      ['bridge', { path: '/status' }],
      ['bridge', { path: '/echo?from=library' }],
    ];
    const echo = { body: '', contentType: 'application/json', host: `127.0.0.1:${bridge.port}` };
    check(`connectNative port (${methods(calls)})`, await browser.call({}, calls), {
      results: [
        { data: { authorized: true, running: true, wokenByExtension: false } },
        { data: { ...echo, method: 'GET', target: '/echo?from=library' } },
      ],
      log: ONE_PORT,
    });
    expectReached('bridge', 'the desktop application', bridge.summary(), [
      'GET /status (token) 200',
      'GET /echo?from=library (token) 200',
    ]);
  });

  it("bridge without a token gets the desktop application's 401 as its error", async () => {
    // A raw request: the library's bridge() would add the token.
    await once(
      {
        error: {
          code: 'BRIDGE_HTTP',
          message: `bridge request failed: ${bridge.url('/echo')}: status code 401`,
          status: 401,
        },
      },
      'request',
      'bridge',
      { method: 'GET', path: '/echo' },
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

  failureTests(
    { browser: () => browser, sandbox, hostBinary, family: 'chromium', callerId: extensionId },
    {
      [STUB_HOSTS.none]: { code: 'HOST_NOT_FOUND', message: 'Specified native messaging host not found.' },
      [STUB_HOSTS.forbidden]: { code: 'FORBIDDEN', message: 'Access to the specified native messaging host is forbidden.' },
      [STUB_HOSTS.exits]: { code: 'HOST_EXITED', message: 'Native host has exited.' },
      [STUB_HOSTS.oversized]: { code: 'COMMUNICATION', message: 'Error when communicating with the native messaging host.' },
    },
  );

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
