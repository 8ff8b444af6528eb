// The native host reached from browsers installed as Flatpaks: a real Flatpak sandbox (built
// offline by build_rig.sh) runs the stand-in browser under the app ids of Flathub's Chromium
// and Firefox. `kestrovin-host-tool register --browser <key>-flatpak` writes the manifest
// where that browser reads it inside its sandbox, and the wrapper it names, which has the
// session's Flatpak service start the real host outside the sandbox; the stand-in reads the
// one and starts the other. The host's environment is the session's: end-to-end mode and the
// port of the desktop application, the example bridge (built against the installed
// libkestrovin-desktop); a scripted node bridge takes its place only to keep the host waiting.
//
// Run: scripts/flatpak_test.sh HOST_BINARY TOOL_BINARY EXAMPLE_BRIDGE (it says when this
// machine cannot run a sandbox)
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';

import { DesktopBridge } from '../lib/desktop_bridge.js';
import { ExampleBridge } from '../lib/example_bridge.js';
import { runningHosts } from '../lib/host_process.js';
import { programFromEnv } from '../lib/programs.js';
import { ReceivedMismatch, expectReached } from '../lib/report.js';
import { HOST_NAME, Sandbox, extensionOrigin } from '../lib/sandbox.js';
import { waitFor } from '../lib/wait.js';
import { FLATPAK_BROWSERS, FLATPAK_SERVICE, FlatpakRig, callerOf, registeredFiles } from './rig.js';

const hostBinary = programFromEnv('KV_HOST_BINARY');
const toolBinary = programFromEnv('KV_TOOL_BINARY');
const exampleBridge = programFromEnv('KV_EXAMPLE_BRIDGE');
const here = path.dirname(fileURLToPath(import.meta.url));
const PROBE_HOST = path.join(here, 'probe_host.js');

const EXTENSION_ID = 'ghijklmnopabcdefghijklmnopabcdef';
const OTHER_EXTENSION_ID = 'ponmlkjihgfedcbaponmlkjihgfedcba';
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

// What register says of a Flatpak that may not start programs outside its sandbox yet.
function notAllowedWarning(browser) {
  const grant = `flatpak override --user --talk-name=${FLATPAK_SERVICE} ${browser.appId}`;
  return (
    `kestrovin-host-tool: warning: ${browser.toolName} cannot start the host yet: ${browser.appId} ` +
    `may not talk to ${FLATPAK_SERVICE}, through which its wrapper starts the host outside the ` +
    `sandbox. To let it, run: ${grant} (or register again with --grant-flatpak-spawn). Granting ` +
    `it lets ${browser.toolName} run any program outside its sandbox, as you, not only the host.\n`
  );
}

// The line of the doctor's report about `subject`, or null.
function doctorLine(report, subject) {
  return report.split('\n').find((line) => line.slice(9).startsWith(`${subject}: `)) ?? null;
}

// The stand-in's report with what varies from run to run left out: the detail of a failure
// (which step noticed it) and the timings; answers parsed.
function outcome(events) {
  return events.map(({ detail, us, ...event }) => ('reply' in event ? { reply: JSON.parse(event.reply) } : event));
}

describe('kestrovin-native-host from browsers installed as Flatpaks', { timeout: 240000 }, () => {
  const sandbox = new Sandbox('kv-flatpak-');
  // It records the host in native-host-exe.path at start, as an installer would.
  const bridge = new ExampleBridge(exampleBridge, sandbox, hostBinary);
  // Answers /extension/held only when released: a Desktop bridge that keeps the host waiting.
  const stallingBridge = new DesktopBridge(sandbox.tokenFile);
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
  });

  after(async () => {
    await rig.stop();
    await bridge.stop();
    await bridge.endOthers();
    for (const pid of hosts()) process.kill(pid, 'SIGKILL');
    sandbox.remove();
  });

  for (const browser of FLATPAK_BROWSERS) {
    describe(`${browser.name} (${browser.appId})`, () => {
      const id = browser.family === 'chromium' ? EXTENSION_ID : ADDON_ID;
      const caller = callerOf(browser, id);
      const standIn = (...args) => rig.run(browser.appId, [browser.family, caller, ...args]);
      const { manifest, wrapper } = registeredFiles(sandbox, browser);
      const overrides = path.join(sandbox.home, '.local', 'share', 'flatpak', 'overrides', browser.appId);
      const grant = `[Session Bus Policy]\n${FLATPAK_SERVICE}=talk\n`;
      // How the stand-in starts the wrapper: the browser's arguments, and its working
      // directory (Chromium: the program's; Firefox: its own, here the home).
      const started = () => ({
        started: {
          argv: [wrapper, ...browser.callerArgs(caller, sandbox.home)],
          cwd: browser.family === 'chromium' ? path.dirname(wrapper) : sandbox.home,
        },
      });
      const pingFails = async () => {
        const run = await standIn(request(1, 'ping'));
        check('ping', run.events, [started(), { error: 'Native host has exited.' }, { exited: 1 }]);
        if (!run.stderr.includes(NO_PERMISSION)) {
          throw new Error(`the browser's standard error lacks flatpak-spawn's explanation:\n${run.stderr}`);
        }
      };
      const pingAnswers = async () => {
        const run = await standIn(request(1, 'ping'));
        check('ping', run.events, [started(), { reply: { id: 1, ok: true, data: pingData() } }, { exited: 0 }]);
      };
      const manifestPath = () => JSON.parse(fs.readFileSync(manifest, 'utf8')).path;

      it(`registered by the tool without permission to talk to ${FLATPAK_SERVICE}: register and the doctor say so, the browser sees the host exit`, async () => {
        const registered = await rig.register(toolBinary, browser, hostBinary, id);
        expectReached('register', 'its standard error', registered.stderr, notAllowedWarning(browser));
        expectReached('register', manifest, manifestPath(), wrapper);
        await pingFails();
        const doctor = await rig.tool(toolBinary, ['doctor']);
        if (doctor.status !== 1) throw new Error(`the doctor ended with ${doctor.status}:\n${doctor.stdout}`);
        const answer = browser.family === 'chromium' ? `, and ${browser.toolName} answers "Native host has exited."` : '';
        expectReached('doctor', 'its report', doctorLine(doctor.stdout, `${browser.toolName} permission`),
          `problem  ${browser.toolName} permission: ${browser.appId} may not talk to ${FLATPAK_SERVICE} ` +
          `(nothing grants it): its wrapper cannot start the host outside the sandbox${answer}. Fix: run: ` +
          `flatpak override --user --talk-name=${FLATPAK_SERVICE} ${browser.appId} (or register with ` +
          `--grant-flatpak-spawn); granting it lets ${browser.toolName} run any program outside its ` +
          'sandbox, as you, not only the host');
        expectReached('doctor', 'its report', doctorLine(doctor.stdout, `${browser.toolName} manifest`),
          `ok       ${browser.toolName} manifest: ${manifest}, which starts the host through ${wrapper}`);
      });

      it(`flatpak override --talk-name=${FLATPAK_SERVICE} lets it start the host: bridgeToken, ping`, async () => {
        rig.override(browser.appId, `--talk-name=${FLATPAK_SERVICE}`);
        // Where and how Flatpak records the user's grant, which the tool reads back.
        expectReached('flatpak override', overrides, fs.readFileSync(overrides, 'utf8'), grant);
        const doctor = await rig.tool(toolBinary, ['doctor']);
        expectReached('doctor', 'its report', doctorLine(doctor.stdout, `${browser.toolName} permission`),
          `ok       ${browser.toolName} permission: ${browser.appId} may talk to ${FLATPAK_SERVICE} ` +
          `(as ${overrides} grants it): its wrapper can start the host outside the sandbox`);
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

      it('over one port: bridge GET and POST with the token, wakeDesktop, registerExtension (the manifest keeps its wrapper)', async () => {
        const token = sandbox.token();
        const body = { note: 'héllo "quoted"', list: [1, 2.5, null, { z: true, a: 'x' }] };
        bridge.requests.length = 0;
        const run = await standIn(
          request(1, 'bridge', { method: 'GET', path: '/status', token }),
          request(2, 'bridge', { method: 'POST', path: '/echo', body, token }),
          request(3, 'wakeDesktop'),
          request(4, 'registerExtension', { extension_id: OTHER_EXTENSION_ID }),
        );
        check('bridge, bridge, wakeDesktop, registerExtension', run.events, [
          started(),
          { reply: { id: 1, ok: true, data: { authorized: true, running: true, wokenByExtension: false } } },
          {
            reply: {
              id: 2,
              ok: true,
              data: {
                body: '{"list":[1,2.5,null,{"a":"x","z":true}],"note":"héllo \\"quoted\\""}',
                contentType: 'application/json',
                host: `127.0.0.1:${bridge.port}`,
                method: 'POST',
                target: '/echo',
              },
            },
          },
          { reply: { id: 3, ok: true, data: { desktopInstalled: true, desktopRunning: true, launched: false } } },
          { reply: { id: 4, ok: true, data: { registered: true } } },
          { exited: 0 },
        ]);
        expectReached('the port', 'the desktop application', bridge.summary(), [
          'GET /status (token) 200',
          'POST /echo (token) 200',
          'GET /status (no token) 200',
          'POST /extension/focus (no token) 204',
        ]);
        // registerExtension wrote the host's own manifest copy, outside the sandbox, and the
        // browser's manifest still names the wrapper.
        const copy = JSON.parse(fs.readFileSync(sandbox.hostManifestCopy, 'utf8'));
        expectReached('registerExtension', sandbox.hostManifestCopy, copy.allowed_origins.at(-1), extensionOrigin(OTHER_EXTENSION_ID));
        expectReached('registerExtension', manifest, manifestPath(), wrapper);
        if (browser.family === 'chromium') {
          const own = JSON.parse(fs.readFileSync(manifest, 'utf8'));
          expectReached('registerExtension', manifest, own, { ...copy, path: wrapper });
        }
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
        await rig.register(toolBinary, browser, probe, id);
        try {
          const run = await standIn(request(1, 'ping'));
          check('ping', run.events, [
            started(),
            { reply: { id: 1, ok: true, data: 'probed' } },
            { exited: 0 },
          ]);
        } finally {
          await rig.register(toolBinary, browser, hostBinary, id);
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

      // Each case: the stand-in's requests, how the test knows the host is then busy, and the
      // Desktop bridge it needs in place meanwhile (none: the example bridge).
      const kills = [
        {
          name: 'with its port open and idle',
          args: () => ['--hold', request(1, 'ping')],
          busy: (run) => run.waitForEvent((event) => event.holding),
        },
        {
          name: 'while the host waits for the Desktop bridge to answer',
          args: () => [request(1, 'bridge', { method: 'GET', path: '/extension/held', token: sandbox.token() })],
          busy: () => waitFor(() => stallingBridge.requests.some((r) => r.path === '/extension/held'), HOST_END_PATIENCE_MS),
          stand: stallingBridge,
        },
      ];
      for (const { name, args, busy, stand } of kills) {
        const onBridge = (test) => (stand ? bridge.whileReplacedBy(stand, test) : test());
        it(`the browser killed (SIGKILL) ${name}: no host is left running`, () => onBridge(async () => {
          stallingBridge.requests.length = 0;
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
            stallingBridge.release();
            await run.result();
          }
        }));
      }

      it('the permission taken away, register --grant-flatpak-spawn grants it again', async () => {
        rig.override(browser.appId, `--no-talk-name=${FLATPAK_SERVICE}`);
        await pingFails();
        const registered = await rig.register(toolBinary, browser, hostBinary, id, '--grant-flatpak-spawn');
        const command = `flatpak override --user --talk-name=${FLATPAK_SERVICE} ${browser.appId}`;
        const said = `granted ${browser.appId} permission to talk to ${FLATPAK_SERVICE} (${command}): ${browser.toolName} may now run any program outside its sandbox, as you\n`;
        if (!registered.stdout.endsWith(said) || registered.stderr !== '') {
          throw new Error(`register --grant-flatpak-spawn said:\n${registered.stdout}${registered.stderr}`);
        }
        expectReached('register --grant-flatpak-spawn', overrides, fs.readFileSync(overrides, 'utf8'), grant);
        await pingAnswers();
      });
    });
  }
});
