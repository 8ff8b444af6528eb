// What the Flatpak wrapper costs a browser: the time from starting a host to its answer to
// one ping, through the wrapper from inside the sandbox (flatpak-spawn, the session's Flatpak
// service, the host outside) against the same stand-in starting the host directly outside.
// Each side starts a host per message, as sendNativeMessage does, ROUNDS times in one run of
// the stand-in. Prints the figures; asserts nothing.
//
//   node e2e/flatpak/round_trip.js HOST_BINARY TOOL_BINARY [ROUNDS]
//
// TOOL_BINARY (kestrovin-host-tool) registers the host for the Flatpak, as a user does.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { HOST_NAME, Sandbox, manifestText } from '../lib/sandbox.js';
import { FLATPAK_BROWSERS, FLATPAK_SERVICE, FlatpakRig, callerOf } from './rig.js';

const [hostArg, toolArg, roundsArg = '30'] = process.argv.slice(2);
if (!hostArg || !toolArg) {
  console.error('usage: node e2e/flatpak/round_trip.js HOST_BINARY TOOL_BINARY [ROUNDS]');
  process.exit(2);
}
const hostBinary = path.resolve(hostArg);
const toolBinary = path.resolve(toolArg);
const rounds = Number(roundsArg);
const ping = JSON.stringify({ id: 1, action: 'ping' });
const pings = Array(rounds).fill(ping);

// The answer times (ms) in the stand-in's report, one per host.
function answerTimes(events) {
  return events.filter((event) => 'reply' in event).map((event) => event.us / 1000);
}

function summary(name, times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(1);
  return `${name}: ${sorted.length} hosts, median ${at(0.5)} ms, p10 ${at(0.1)} ms, p90 ${at(0.9)} ms`;
}

const sandbox = new Sandbox('kv-flatpak-round-trip-');
const rig = new FlatpakRig(sandbox);
try {
  rig.build();
  await rig.startSession(sandbox.env(37421));
  const [chromium] = FLATPAK_BROWSERS;
  const id = 'ghijklmnopabcdefghijklmnopabcdef';
  const caller = callerOf(chromium, id);
  rig.override(chromium.appId, `--talk-name=${FLATPAK_SERVICE}`);
  await rig.register(toolBinary, chromium, hostBinary, id);

  // Directly: the stand-in as built, outside any sandbox, its manifest naming the host.
  const direct = path.join(sandbox.root, 'direct');
  const manifest = path.join(direct, 'chromium', 'NativeMessagingHosts', `${HOST_NAME}.json`);
  fs.mkdirSync(path.dirname(manifest), { recursive: true });
  fs.writeFileSync(manifest, manifestText(hostBinary, [caller]));
  const standIn = path.join(sandbox.root, 'build', 'kv-browser');
  const directRun = spawnSync(standIn, ['chromium', caller, '--once', ...pings], {
    env: { ...sandbox.env(37421), XDG_CONFIG_HOME: direct },
    encoding: 'utf8',
  });

  const started = Date.now();
  const sandboxed = await rig.run(chromium.appId, ['chromium', caller, '--once', ...pings]);
  const wall = Date.now() - started;
  const startSandbox = Date.now();
  await rig.run(chromium.appId, ['chromium', caller]);
  const emptyRun = Date.now() - startSandbox;

  const directEvents = directRun.stdout.trim().split('\n').map((line) => JSON.parse(line));
  console.log(summary('direct start        ', answerTimes(directEvents)));
  console.log(summary('through the wrapper ', answerTimes(sandboxed.events)));
  console.log(`flatpak run of the stand-in with no request: ${emptyRun} ms; with the ${rounds} pings: ${wall} ms`);
} finally {
  await rig.stop();
  sandbox.remove();
}
