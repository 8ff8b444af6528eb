// The native host under a real Firefox (firefox-esr, headless): the test add-on, installed as
// a temporary add-on with a fixed id, finds no host until kestrovin-host-tool registers the
// host for Firefox; then it drives every action through browser.runtime.sendNativeMessage and
// a connectNative port with the project's client library, packed into the add-on as into the
// Chromium extension (lib/action_tests.js, shared with the Chromium suite), and meets Firefox's
// own failure texts through it. Firefox starts the host with the manifest's path and the
// add-on id as its arguments, in Firefox's own working directory. The desktop application is
// the example bridge, built against the installed libkestrovin-desktop. One Firefox serves the
// suite.
//
// Run: scripts/e2e.sh HOST_BINARY [TOOL_BINARY] EXAMPLE_BRIDGE
import { after, before, describe, it } from 'node:test';

import { actionTests, failureTests } from './lib/action_tests.js';
import { ExampleBridge } from './lib/example_bridge.js';
import { ADDON_ID, Firefox } from './lib/firefox.js';
import { runningHosts } from './lib/host_process.js';
import { programFromEnv } from './lib/programs.js';
import { registerWithTool } from './lib/registration.js';
import { expectReceived } from './lib/report.js';
import { HOST_NAME, Sandbox } from './lib/sandbox.js';
import { OVERSIZED_ANSWER_BYTES, STUB_HOSTS } from './lib/stub_hosts.js';
import { waitFor } from './lib/wait.js';

const hostBinary = programFromEnv('KV_HOST_BINARY');
const toolBinary = programFromEnv('KV_TOOL_BINARY');
const exampleBridge = programFromEnv('KV_EXAMPLE_BRIDGE');

describe('kestrovin-native-host under Firefox', { timeout: 300000 }, () => {
  const sandbox = new Sandbox('kv-e2e-firefox-');
  const bridge = new ExampleBridge(exampleBridge, sandbox, hostBinary);
  const secrets = () => [sandbox.token()];
  const hostsOfThisSuite = () => runningHosts(hostBinary, `XDG_CONFIG_HOME=${sandbox.configHome}`);
  let firefox = null;

  before(async () => {
    await bridge.start();
    firefox = await Firefox.launch({ env: sandbox.env(bridge.port), workDir: sandbox.root, secrets });
  });

  after(async () => {
    if (firefox) await firefox.close();
    await bridge.stop();
    await bridge.endOthers();
    for (const pid of hostsOfThisSuite()) process.kill(pid, 'SIGKILL');
    sandbox.remove();
  });

  it('installs the test add-on under its fixed id', () => {
    if (firefox.addonId !== ADDON_ID) {
      throw new Error(`Firefox runs the add-on as ${firefox.addonId}, its manifest fixes ${ADDON_ID}`);
    }
  });

  it('finds no host until kestrovin-host-tool registers it for Firefox', async () => {
    expectReceived('ping before registering', await firefox.once('ping'), {
      error: { code: 'HOST_NOT_FOUND', message: `No such native application ${HOST_NAME}` },
    });
    const args = ['register', '--host-path', hostBinary, '--browser', 'firefox', ADDON_ID];
    registerWithTool(toolBinary, args, sandbox.env(bridge.port));
    expectReceived('ping after registering', await firefox.once('ping'), {
      data: { bridgePort: bridge.port, host: HOST_NAME },
    });
  });

  actionTests({ browser: () => firefox, sandbox, bridge, hostBinary, name: 'Firefox', api: 'browser' });

  failureTests(
    { browser: () => firefox, sandbox, hostBinary, family: 'firefox', callerId: ADDON_ID },
    {
      // Firefox says the same whether the manifest is missing or does not list the add-on.
      [STUB_HOSTS.none]: { code: 'HOST_NOT_FOUND', message: `No such native application ${STUB_HOSTS.none}` },
      [STUB_HOSTS.forbidden]: { code: 'HOST_NOT_FOUND', message: `No such native application ${STUB_HOSTS.forbidden}` },
      // A port whose host ended closes without a reason; a one-shot message fails with one.
      [STUB_HOSTS.exits]: ({ mode }) => ({
        code: 'HOST_EXITED',
        message: mode === 'port' ? 'the native host closed the port' : 'An unexpected error occurred',
      }),
      [STUB_HOSTS.oversized]: {
        code: 'COMMUNICATION',
        message: `Native application tried to send a message of ${OVERSIZED_ANSWER_BYTES} bytes, which exceeds the limit of 1048576 bytes.`,
      },
    },
  );

  it('no host process is left running once Firefox has quit', async () => {
    const { quit, leftovers } = await firefox.close();
    firefox = null;
    await waitFor(() => hostsOfThisSuite().length === 0, 5000);
    const left = hostsOfThisSuite();
    const outlived = [...leftovers, ...left];
    if (!quit || outlived.length > 0) {
      const how = quit ? 'quit' : 'did not quit';
      throw new Error(`Firefox ${how}; processes that outlived it: ${outlived.join('; ') || 'none'}`);
    }
  });
});
