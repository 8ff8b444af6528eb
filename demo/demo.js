// The Kestrovin native host doing its job under real browsers: the desktop application
// registers the extension, then the extension in a headless Chromium uses every action through
// the client library (@kestrovin/native-client); then the host is registered for Firefox and a
// test add-on in a headless Firefox uses it through the library too. Prints each call made and
// what it gave, side by side, with the bridge token masked, and then the request log the hosts
// kept meanwhile (kestrovin-host-tool log show).
//
//   node demo/demo.js --host /abs/path/to/kestrovin-native-host     (scripts/demo.sh runs it)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { Browser, extensionIdFromKey } from '../e2e/lib/browser.js';
import { DesktopBridge } from '../e2e/lib/desktop_bridge.js';
import { ADDON_ID, Firefox } from '../e2e/lib/firefox.js';
import { runHost, runningHosts } from '../e2e/lib/host_process.js';
import { registerWithTool } from '../e2e/lib/registration.js';
import { mask, show } from '../e2e/lib/report.js';
import { Sandbox } from '../e2e/lib/sandbox.js';
import { waitFor } from '../e2e/lib/wait.js';

const SECOND_EXTENSION_ID = 'abcdefghijklmnopabcdefghijklmnop';
const WIDTH = Math.max(100, Math.min(process.stdout.columns || 140, 160));
const COLUMN = Math.floor((WIDTH - 7) / 2);

function hostFromArgs() {
  const at = process.argv.indexOf('--host');
  const host = at > 0 ? process.argv[at + 1] : undefined;
  if (!host || !path.isAbsolute(host) || !fs.existsSync(host)) {
    console.error('usage: node demo/demo.js --host /absolute/path/to/kestrovin-native-host');
    process.exit(2);
  }
  return host;
}

// `text` in lines of at most `width` characters, broken after commas where it can be;
// continuation lines are indented by three spaces.
function wrap(text, width) {
  const pieces = text.split(/(?<=,)/);
  const lines = [''];
  for (let piece of pieces) {
    const room = () => width - lines[lines.length - 1].length;
    if (piece.length > room() && lines[lines.length - 1].trim() !== '') lines.push('   ');
    while (piece.length > room()) {
      const cut = room();
      lines[lines.length - 1] += piece.slice(0, cut);
      piece = piece.slice(cut);
      lines.push('   ');
    }
    lines[lines.length - 1] += piece;
  }
  return lines;
}

class Transcript {
  constructor(sandbox) {
    this.sandbox = sandbox;
    this.step = 0;
  }

  heading(title, how) {
    this.step += 1;
    console.log(`\n${this.step}. ${title}`);
    console.log(`   via ${how}`);
  }

  // One request (a frame, or a call of the library) and what came back, side by side.
  exchange(request, received) {
    const secrets = [this.sandbox.token()];
    const left = wrap(`-> ${typeof request === 'string' ? mask(request, secrets) : show(request, secrets)}`, COLUMN);
    const right = wrap(`<- ${show(received, secrets)}`, COLUMN);
    for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
      console.log(`   ${(left[i] ?? '').padEnd(COLUMN)} ${right[i] ?? ''}`.trimEnd());
    }
  }

  note(text) {
    for (const line of text.split('\n')) console.log(`   | ${line}`);
  }
}

// A call as the extension's code reads: host.bridge({"path":"/status"}).
function callText([method, ...args]) {
  return `host.${method}(${args.map((arg) => JSON.stringify(arg)).join(', ')})`;
}

// How the browser names the runtime the library finds.
const api = (browser) => (browser instanceof Firefox ? 'browser' : 'chrome');

async function once(transcript, browser, title, ...call) {
  transcript.heading(title, `the library's one-shot mode: ${api(browser)}.runtime.sendNativeMessage, a new host process`);
  const received = await browser.once(...call);
  transcript.exchange(callText(call), received);
  return received;
}

async function overPort(transcript, browser, title, calls) {
  const how = `one ${api(browser)}.runtime.connectNative port and host process, all calls at once`;
  transcript.heading(title, `the library's port mode: ${how}`);
  const { results, log } = await browser.call({}, calls);
  calls.forEach((call, i) => transcript.exchange(callText(call), results[i]));
  transcript.note(`the library's log: ${log.join('; ')}`);
}

// kestrovin-host-tool, installed beside the host.
const toolBeside = (host) => path.join(path.dirname(host), 'kestrovin-host-tool');

// Runs kestrovin-host-tool as the sandbox's user; gives its output.
function hostTool(host, env, args) {
  return execFileSync(toolBeside(host), args, { env, encoding: 'utf8' });
}

function showLog(host, env, transcript) {
  const shown = hostTool(host, env, ['log', 'show']);
  transcript.heading('What the hosts logged meanwhile', 'kestrovin-host-tool log show (then log off)');
  transcript.note(mask(shown.trimEnd(), [transcript.sandbox.token()]));
  hostTool(host, env, ['log', 'off']);
}

async function run(host, sandbox, bridge, transcript) {
  const extensionId = extensionIdFromKey();
  const port = await bridge.start();
  const env = sandbox.env(port);
  hostTool(host, env, ['log', 'on']);
  console.log('Kestrovin native host demo');
  console.log(`   host        ${host}`);
  console.log(`   config      XDG_CONFIG_HOME=${sandbox.configHome} (Chromium profile: its chromium folder)`);
  console.log(`   home        HOME=${sandbox.home} (where Firefox looks for the host: .mozilla)`);
  console.log(`   bridge      demo Desktop bridge at ${bridge.url()} (KESTROVIN_E2E=1)`);
  console.log(`   extension   ${extensionId} (Chromium), ${ADDON_ID} (Firefox)`);
  console.log('   log         kestrovin-host-tool log on: every host logs its requests (shown at the end)');
  console.log(`\n   ${'-> what the extension sent'.padEnd(COLUMN)} <- what it received`);

  sandbox.writePathFile('native-host-exe.path', host);
  sandbox.writePathFile('desktop-exe.path', sandbox.installDesktopProgram());
  const register = { id: 1, action: 'registerExtension', extension_id: extensionId };
  transcript.heading('The desktop application registers the extension', 'the host binary, run directly with one frame');
  const bootstrap = await runHost(host, [register], env);
  transcript.exchange(register, bootstrap.responses[0] ?? `(no answer; exit status ${bootstrap.status})`);
  transcript.note(`Chromium will find the host through ${sandbox.browserManifest}`);

  const browser = await Browser.launch({ userDataDir: sandbox.chromiumProfile, env });
  try {
    await talk(transcript, browser, bridge, sandbox);
  } finally {
    await browser.close();
  }
  await firefoxPart(host, env, sandbox, transcript);
  showLog(host, env, transcript);
  const left = runningHosts(host, `XDG_CONFIG_HOME=${sandbox.configHome}`);
  const leftText = left.length === 0 ? 'none' : left.join(', ');
  console.log(`\nChromium and Firefox have quit; host processes left running: ${leftText}`);
}

// Firefox finds the host through a manifest of its own, under HOME, which the installer writes.
async function firefoxPart(host, env, sandbox, transcript) {
  const args = ['register', '--host-path', host, '--browser', 'firefox', ADDON_ID];
  transcript.heading('The installer registers the host for Firefox', `kestrovin-host-tool ${args.join(' ')}`);
  registerWithTool(toolBeside(host), args, env);
  transcript.note(`Firefox will find the host through ${sandbox.firefoxManifest}:`);
  transcript.note(fs.readFileSync(sandbox.firefoxManifest, 'utf8'));

  const firefox = await Firefox.launch({ env, workDir: sandbox.root, secrets: () => [sandbox.token()] });
  try {
    await once(transcript, firefox, 'Firefox: where is the Desktop bridge?', 'ping');
    await overPort(transcript, firefox, 'Firefox: several requests in flight on one port; bridge() fetches the token itself', [
      ['bridge', { path: '/status' }],
      ['bridge', { method: 'POST', path: '/extension/echo', body: { from: 'firefox' } }],
      ['bridge', { path: '/extension/large?bytes=2000000' }],
      ['wakeDesktop'],
    ]);
  } finally {
    await firefox.close();
  }
}

async function talk(transcript, browser, bridge, sandbox) {
  await once(transcript, browser, 'Where is the Desktop bridge?', 'ping');
  const got = await once(transcript, browser, 'The bearer token the bridge accepts', 'bridgeToken');
  const token = got.data;
  await once(transcript, browser, 'Relay GET /status to the Desktop bridge', 'bridge', { method: 'GET', path: '/status', token });
  await once(transcript, browser, 'Relay a POST with a JSON body', 'bridge', {
    method: 'POST', path: '/extension/echo', body: { greeting: 'hello', count: 3 }, token,
  });
  await once(transcript, browser, 'A relayed request without the token (a raw request)', 'request', 'bridge', {
    method: 'GET', path: '/extension/session',
  });
  await overPort(transcript, browser, 'Several requests in flight on one port; bridge() fetches the token itself', [
    ['ping'],
    ['bridge', { path: '/status' }],
    ['bridge', { path: '/extension/large?bytes=2000000' }],
    ['ping'],
  ]);
  transcript.note('an answer over the 1 MiB a browser takes from a host is refused; the port stays usable');

  bridge.requests.length = 0;
  await once(transcript, browser, 'Wake the desktop application while it runs', 'wakeDesktop');
  transcript.note(`the Desktop bridge saw: ${bridge.summary().join(', ')}`);

  const port = bridge.port;
  await bridge.stop();
  await once(transcript, browser, 'Wake the desktop application while it is not running', 'wakeDesktop');
  await bridge.start(port);
  const launches = await waitFor(() => sandbox.desktopLaunches().length > 0, 3000) ? sandbox.desktopLaunches() : [];
  transcript.note(launches.length > 0
    ? `the desktop program was started with the arguments ${JSON.stringify(launches[0].argv)}`
    : 'the desktop program has not recorded a start (yet)');

  await once(transcript, browser, 'Register a second extension from the extension', 'registerExtension', SECOND_EXTENSION_ID);
  const manifest = fs.existsSync(sandbox.browserManifest) ? fs.readFileSync(sandbox.browserManifest, 'utf8') : '(none)';
  transcript.note(`Chromium's manifest now reads:\n${manifest}`);
}

const host = hostFromArgs();
const sandbox = new Sandbox('kv-demo-');
const bridge = new DesktopBridge(sandbox.tokenFile);
const transcript = new Transcript(sandbox);
// However the demo ends (a reader of its output gone, Ctrl-C), its files go with it;
// Playwright ends the browser it started on exit as well.
process.on('exit', () => sandbox.remove());
process.stdout.on('error', () => process.exit(1));
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => process.exit(130));
let status = 0;
try {
  await run(host, sandbox, bridge, transcript);
} catch (err) {
  console.error(`\ndemo failed: ${mask(err.message, [sandbox.token()])}`);
  status = 1;
} finally {
  await bridge.stop();
  sandbox.remove();
}
process.exit(status);
