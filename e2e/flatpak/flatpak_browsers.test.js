// The native host reached from browsers installed as Flatpaks: a real Flatpak sandbox (built
// offline by build_rig.sh) runs the stand-in browser under the app ids of Flathub's Chromium
// and Firefox. Each reads the host's manifest where that browser reads it inside its sandbox
// and starts the wrapper it names, which has the session's Flatpak service start the real
// host outside the sandbox. The host's environment is the session's: end-to-end mode and the
// test Desktop bridge's port.
//
// Run: scripts/flatpak_test.sh HOST_BINARY (it says when this machine cannot run a sandbox)
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';

import { DesktopBridge } from '../lib/desktop_bridge.js';
import { runningHosts } from '../lib/host_process.js';
import { programFromEnv } from '../lib/programs.js';
import { ReceivedMismatch, expectReached } from '../lib/report.js';
import { HOST_NAME, Sandbox, extensionOrigin } from '../lib/sandbox.js';
import { waitFor } from '../lib/wait.js';
import { FLATPAK_BROWSERS, FLATPAK_SERVICE, FlatpakRig, callerOf, registerFlatpakByHand } from './rig.js';

const hostBinary = programFromEnv('KV_HOST_BINARY');
const here = path.dirname(fileURLToPath(import.meta.url));
const PROBE_HOST = path.join(here, 'probe_host.js');

const EXTENSION_ID = 'ghijklmnopabcdefghijklmnopabcdef';
const ADDON_ID = 'kestrovin-test@kestrovin.example';
// What flatpak-spawn --host says, on the browser's standard error, when the app may not talk
// to the session's Flatpak service.
const NO_PERMISSION =
  'Portal call failed: org.freedesktop.DBus.Error.ServiceUnknown\n' +
  `Hint: --host only works when the Flatpak is allowed to talk to ${FLATPAK_SERVICE}\n`;
// Under the host's own 10 s wait for each piece of a Desktop bridge answer: a host busy with
// the bridge that ends within it was ended because the browser went (the session's Flatpak
// service interrupts a host whose wrapper left the bus), not by giving up on the bridge.
const HOST_END_PATIENCE_MS = 5000;

const request = (id, action, fields = {}) => JSON.stringify({ id, action, ...fields });

// The stand-in's report with what varies from run to run left out: the detail of a failure
// (which step noticed it) and the timings; answers parsed.
function outcome(events) {
  return events.map(({ detail, us, ...event }) => ('reply' in event ? { reply: JSON.parse(event.reply) } : event));
}

describe('kestrovin-native-host from browsers installed as Flatpaks', { timeout: 240000 }, () => {
  const sandbox = new Sandbox('kv-flatpak-');
  const bridge = new DesktopBridge(sandbox.tokenFile);
  const rig = new FlatpakRig(sandbox);
  const hosts = () => runningHosts(hostBinary, `XDG_CONFIG_HOME=${sandbox.configHome}`);
  const secrets = () => [sandbox.token()];
  const pingData = () => ({ bridgePort: bridge.port, host: HOST_NAME });
  // Compares what the stand-in browser reported with `expected`, the bridge token masked.
  const check = (action, events, expected) => {
    if (!isDeepStrictEqual(outcome(events), expected)) {
      throw new ReceivedMismatch(action, outcome(events), expected, secrets(), 'the stand-in browser');
    }
  };

  before(async () => {
    await bridge.start();
    rig.build();
    // The host reaches the test bridge only with these in the session's environment.
    await rig.startSession(sandbox.env(bridge.port));
    sandbox.writePathFile('native-host-exe.path', hostBinary);
  });

  after(async () => {
    await rig.stop();
    await bridge.stop();
    for (const pid of hosts()) process.kill(pid, 'SIGKILL');
    sandbox.remove();
  });

  for (const browser of FLATPAK_BROWSERS) {
    describe(`${browser.name} (${browser.appId})`, () => {
      const caller = callerOf(browser, browser.family === 'chromium' ? EXTENSION_ID : ADDON_ID);
      const standIn = (...args) => rig.run(browser.appId, [browser.family, caller, ...args]);
      let wrapper = null;
      // How the stand-in starts the wrapper: the browser's arguments, and its working
      // directory (Chromium: the program's; Firefox: its own, here the home).
      const started = () => ({
        started: {
          argv: [wrapper, ...browser.callerArgs(caller, sandbox.home)],
          cwd: browser.family === 'chromium' ? path.dirname(wrapper) : sandbox.home,
        },
      });

      it(`without permission to talk to ${FLATPAK_SERVICE}, the wrapper ends and the browser sees the host exit`, async () => {
        ({ wrapper } = registerFlatpakByHand(sandbox, browser, hostBinary, caller));
        const run = await standIn(request(1, 'ping'));
        check('ping', run.events, [
          started(),
          { error: 'Native host has exited.' },
          { exited: 1 },
        ]);
        if (!run.stderr.includes(NO_PERMISSION)) {
          throw new Error(`the browser's standard error lacks flatpak-spawn's explanation:\n${run.stderr}`);
        }
      });

      it(`flatpak override --talk-name=${FLATPAK_SERVICE} lets it start the host: bridgeToken, ping`, async () => {
        rig.override(browser.appId, `--talk-name=${FLATPAK_SERVICE}`);
        // Where and how Flatpak records the user's grant, which its own commands read back.
        const overrides = path.join(sandbox.home, '.local', 'share', 'flatpak', 'overrides', browser.appId);
        const grant = `[Session Bus Policy]\n${FLATPAK_SERVICE}=talk\n`;
        expectReached('flatpak override', overrides, fs.readFileSync(overrides, 'utf8'), grant);
        // One host per message, as sendNativeMessage does.
        const run = await standIn('--once', request(1, 'bridgeToken'), request(2, 'ping'));
        const token = sandbox.token();
        check('bridgeToken, ping', run.events, [
          started(),
          { reply: { id: 1, ok: true, data: { token } } },
          { exited: 0 },
          started(),
          { reply: { id: 2, ok: true, data: pingData() } },
          { exited: 0 },
        ]);
      });

      it('over one port: bridge GET and POST with the token, wakeDesktop, registerExtension', async () => {
        const token = sandbox.token();
        const body = { note: 'héllo "quoted"', list: [1, 2.5, null, { z: true, a: 'x' }] };
        bridge.requests.length = 0;
        const run = await standIn(
          request(1, 'bridge', { method: 'GET', path: '/status', token }),
          request(2, 'bridge', { method: 'POST', path: '/extension/echo', body, token }),
          request(3, 'wakeDesktop'),
          request(4, 'registerExtension', { extension_id: EXTENSION_ID }),
        );
        check('bridge, bridge, wakeDesktop, registerExtension', run.events, [
          started(),
          { reply: { id: 1, ok: true, data: { authorized: true, running: true } } },
          {
            reply: {
              id: 2,
              ok: true,
              data: { echo: body, received: '{"list":[1,2.5,null,{"a":"x","z":true}],"note":"héllo \\"quoted\\""}' },
            },
          },
          { reply: { id: 3, ok: true, data: { desktopInstalled: true, desktopRunning: true, launched: false } } },
          { reply: { id: 4, ok: true, data: { registered: true } } },
          { exited: 0 },
        ]);
        expectReached('the port', 'the Desktop bridge', bridge.summary(), [
          'GET /status (valid token)',
          'POST /extension/echo (valid token)',
          'GET /status (no token)',
          'POST /extension/focus (no token)',
        ]);
        // registerExtension wrote the host's own manifest copy, outside the sandbox.
        const copy = JSON.parse(fs.readFileSync(sandbox.hostManifestCopy, 'utf8'));
        const origins = [extensionOrigin(EXTENSION_ID)];
        expectReached('registerExtension', sandbox.hostManifestCopy, copy.allowed_origins, origins);
      });

      it('wakeDesktop with the bridge down launches the desktop program outside the sandbox', async () => {
        fs.rmSync(sandbox.desktopRecord, { force: true });
        sandbox.writePathFile('desktop-exe.path', sandbox.installDesktopProgram());
        const port = bridge.port;
        await bridge.stop();
        let run;
        try {
          run = await standIn(request(1, 'wakeDesktop'));
        } finally {
          await bridge.start(port);
        }
        check('wakeDesktop', run.events, [
          started(),
          {
            reply: { id: 1, ok: true, data: { desktopInstalled: true, desktopRunning: false, launched: true, starting: true } },
          },
          { exited: 0 },
        ]);
        const launches = await waitFor(() => sandbox.desktopLaunches().length > 0 && sandbox.desktopLaunches());
        const argvs = (launches || []).map((launch) => launch.argv);
        expectReached('wakeDesktop', 'the desktop program', argvs, [['--extension-wake']]);
      });

      it("the host runs with the browser's arguments, in /, with the session's environment", async () => {
        const record = path.join(sandbox.root, `probe-${browser.appId}.jsonl`);
        const probe = path.join(sandbox.root, 'probe-host');
        const launcher = `#!/bin/sh\nexec '${process.execPath}' '${PROBE_HOST}' '${record}' "$@"\n`;
        fs.writeFileSync(probe, launcher, { mode: 0o755 });
        registerFlatpakByHand(sandbox, browser, probe, caller);
        try {
          const run = await standIn(request(1, 'ping'));
          check('ping', run.events, [
            started(),
            { reply: { id: 1, ok: true, data: 'probed' } },
            { exited: 0 },
          ]);
        } finally {
          registerFlatpakByHand(sandbox, browser, hostBinary, caller);
        }
        const [seen] = fs.readFileSync(record, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
        const env = seen.env;
        expectReached('the probe host', 'the host', {
          argv: seen.argv,
          cwd: seen.cwd,
          parent: seen.parent,
          home: env.HOME,
          configHome: env.XDG_CONFIG_HOME,
          e2e: [env.KESTROVIN_E2E, env.KESTROVIN_E2E_BRIDGE_PORT],
          sandboxed: [env.FLATPAK_ID, env.container],
        }, {
          argv: browser.callerArgs(caller, sandbox.home),
          cwd: '/',
          parent: 'flatpak-session',
          home: sandbox.home,
          configHome: sandbox.configHome,
          e2e: ['1', String(bridge.port)],
          sandboxed: [undefined, undefined],
        });
      });

      // Each case: the stand-in's requests, and how the test knows the host is then busy.
      const kills = [
        {
          name: 'with its port open and idle',
          args: () => ['--hold', request(1, 'ping')],
          busy: (run) => run.waitForEvent((event) => event.holding),
        },
        {
          name: 'while the host waits for the Desktop bridge to answer',
          args: () => [request(1, 'bridge', { method: 'GET', path: '/extension/held', token: sandbox.token() })],
          busy: () => waitFor(() => bridge.requests.some((r) => r.path === '/extension/held'), HOST_END_PATIENCE_MS),
        },
      ];
      for (const { name, args, busy } of kills) {
        it(`the browser killed (SIGKILL) ${name}: no host is left running`, async () => {
          bridge.requests.length = 0;
          const run = rig.start(browser.appId, [browser.family, caller, ...args()]);
          try {
            await busy(run);
            const before = hosts().length;
            const standInPid = run.standInPid();
            if (before !== 1 || standInPid === null) {
              const found = standInPid ?? 'not found';
              throw new Error(`before the kill: ${before} hosts running (expected 1), stand-in ${found}`);
            }
            process.kill(standInPid, 'SIGKILL');
            await waitFor(() => hosts().length === 0, HOST_END_PATIENCE_MS);
            const left = hosts();
            if (left.length > 0) throw new Error(`hosts left running after the browser was killed: ${left.join(', ')}`);
          } finally {
            bridge.release();
            await run.result();
          }
        });
      }
    });
  }
});
