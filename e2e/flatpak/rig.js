// A real Flatpak installation in a throw-away home, with the stand-in browser
// (stand_in_browser.c) installed under Flathub's app ids, its own session bus, and the
// commands a user runs: `flatpak run` and `flatpak override`. build_rig.sh builds it offline.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { HOST_NAME, extensionOrigin } from '../lib/sandbox.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const BUILD_SCRIPT = path.join(here, 'build_rig.sh');
const BUILD_PATIENCE_MS = 120000;
const COMMAND_PATIENCE_MS = 30000;

// The permission flatpak-spawn --host needs: talking to the session helper.
export const FLATPAK_SERVICE = 'org.freedesktop.Flatpak';

// The browsers the rig installs: the app id, the tool's key and name for it, how the
// stand-in behaves (which browser's manifest it reads and how it starts a host), and where
// that browser's manifest is seen from outside the sandbox, under the app's own directory
// ~/.var/app/<app id>.
export const FLATPAK_BROWSERS = [
  {
    name: 'Chromium',
    appId: 'org.chromium.Chromium',
    key: 'chromium-flatpak',
    toolName: 'Chromium (Flatpak)',
    family: 'chromium',
    // Its XDG_CONFIG_HOME inside the sandbox is ~/.var/app/<app id>/config.
    manifestDir: path.join('config', 'chromium', 'NativeMessagingHosts'),
    callerArgs: (caller) => [caller],
  },
  {
    name: 'Firefox',
    appId: 'org.mozilla.firefox',
    key: 'firefox-flatpak',
    toolName: 'Firefox (Flatpak)',
    family: 'firefox',
    // ~/.mozilla inside the sandbox persists as ~/.var/app/<app id>/.mozilla.
    manifestDir: path.join('.mozilla', 'native-messaging-hosts'),
    // Firefox passes the manifest's path as the browser sees it, then the add-on id.
    callerArgs: (caller, home) => [path.join(home, '.mozilla', 'native-messaging-hosts', `${HOST_NAME}.json`), caller],
  },
];

// What the stand-in calls the caller of `browser`: an extension origin or an add-on id.
export function callerOf(browser, id) {
  return browser.family === 'chromium' ? extensionOrigin(id) : id;
}

// Where the tool puts `browser`'s manifest and the wrapper it names, in the home of
// `sandbox`: {manifest, wrapper}.
export function registeredFiles(sandbox, browser) {
  const appDir = path.join(sandbox.home, '.var', 'app', browser.appId);
  return {
    manifest: path.join(appDir, browser.manifestDir, `${HOST_NAME}.json`),
    wrapper: path.join(appDir, 'data', 'kestrovin', 'kestrovin-native-host'),
  };
}

// The ids of the processes below `pid`, with their command names.
function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(entry), comm });
    } catch {
      // Gone meanwhile.
    }
  }
  const found = [];
  const walk = (parent) => {
    for (const child of children.get(parent) ?? []) {
      found.push(child);
      walk(child.pid);
    }
  };
  walk(pid);
  return found;
}

// One `flatpak run` of the stand-in: its report lines as they come, and its end.
class StandInRun {
  constructor(child) {
    this.child = child;
    this.events = [];
    this.stderr = '';
    this.waiters = [];
    child.stderr.on('data', (chunk) => (this.stderr += chunk.toString('utf8')));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      let event;
      try {
        event = JSON.parse(line);
      } catch {
        event = { unreadable: line };
      }
      this.events.push(event);
      for (const waiter of this.waiters.splice(0)) waiter();
    });
    this.ended = new Promise((resolve) => {
      child.on('close', (status, signal) => {
        for (const waiter of this.waiters.splice(0)) waiter();
        resolve({ status, signal });
      });
    });
    this.closed = false;
    this.ended.then(() => (this.closed = true));
  }

  // Resolves once a report line satisfies `test`; rejects when the run ends first or after
  // `patienceMs`.
  async waitForEvent(test, patienceMs = COMMAND_PATIENCE_MS) {
    const deadline = Date.now() + patienceMs;
    for (;;) {
      const found = this.events.find(test);
      if (found) return found;
      if (this.closed || Date.now() > deadline) {
        const reported = JSON.stringify(this.events);
        throw new Error(`the stand-in never reported what was awaited: ${reported}; its standard error: ${this.stderr}`);
      }
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 100);
      });
    }
  }

  // The stand-in's own process inside the sandbox, found below `flatpak run` (which becomes
  // bubblewrap, whose child is the sandbox's first process).
  standInPid() {
    return descendants(this.child.pid).find((p) => p.comm === 'kv-browser')?.pid ?? null;
  }

  // Gives {events, stderr, status, signal} once the run has ended.
  async result() {
    const { status, signal } = await this.ended;
    return { events: this.events, stderr: this.stderr, status, signal };
  }
}

export class FlatpakRig {
  // The installation lives in `sandbox.root`, its user's home is `sandbox.home`.
  constructor(sandbox) {
    this.sandbox = sandbox;
    this.bus = null;
    this.env = null;
    this.runs = [];
  }

  // The environment of every flatpak command, and of the session bus, so of the session's
  // Flatpak service and every program it starts: `userEnv` and the rig's own installation.
  #flatpakEnv(userEnv) {
    return {
      ...userEnv,
      HOME: this.sandbox.home,
      FLATPAK_USER_DIR: path.join(this.sandbox.home, '.local', 'share', 'flatpak'),
      FLATPAK_SYSTEM_DIR: path.join(this.sandbox.root, 'system'),
      XDG_RUNTIME_DIR: path.join(this.sandbox.root, 'run'),
    };
  }

  // Builds the runtime and the apps and installs them (a few seconds); throws with the
  // build's output when it fails.
  build() {
    const run = spawnSync('bash', [BUILD_SCRIPT, this.sandbox.root], {
      encoding: 'utf8',
      timeout: BUILD_PATIENCE_MS,
      env: { PATH: process.env.PATH ?? '/usr/bin:/bin' },
    });
    if (run.status !== 0) {
      const how = run.error?.message ?? run.signal ?? `exit status ${run.status}`;
      throw new Error(`building the Flatpak rig failed (${how}):\n${run.stdout}${run.stderr}`);
    }
  }

  // Starts the session bus with `userEnv` (HOME and the rest are the rig's): the Flatpak
  // service it starts on demand runs every host with that environment.
  async startSession(userEnv) {
    const env = this.#flatpakEnv(userEnv);
    this.bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
      env,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    const address = await new Promise((resolve, reject) => {
      const lines = readline.createInterface({ input: this.bus.stdout });
      lines.once('line', resolve);
      this.bus.once('error', reject);
      this.bus.once('exit', (status) => reject(new Error(`dbus-daemon ended (${status}) before giving its address`)));
    });
    this.env = { ...env, DBUS_SESSION_BUS_ADDRESS: address };
  }

  // Runs the stand-in in the sandbox of `appId` with `args`; see stand_in_browser.c. The
  // sandbox ends with this process, so that no run outlives the test.
  start(appId, args) {
    const child = spawn('flatpak', ['run', '--die-with-parent', appId, ...args], {
      env: this.env,
      cwd: this.sandbox.home,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const run = new StandInRun(child);
    this.runs.push(run);
    return run;
  }

  // The same, to its end: {events, stderr, status, signal}.
  run(appId, args) {
    return this.start(appId, args).result();
  }

  // Runs `toolBinary` (kestrovin-host-tool) with `args` as the rig's user, the system's
  // locations under an empty directory: {status, stdout, stderr}. Asynchronous, so that the
  // test's Desktop bridge, in this process, answers the doctor meanwhile.
  async tool(toolBinary, args) {
    const systemRoot = path.join(this.sandbox.root, 'system-root');
    fs.mkdirSync(systemRoot, { recursive: true });
    const child = spawn(toolBinary, args, {
      env: { ...this.env, KESTROVIN_DOCTOR_ROOT: systemRoot },
      stdio: ['ignore', 'pipe', 'pipe'],
      timeout: COMMAND_PATIENCE_MS,
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk.toString('utf8')));
    child.stderr.on('data', (chunk) => (stderr += chunk.toString('utf8')));
    const status = await new Promise((resolve, reject) => {
      child.once('error', (err) => reject(new Error(`kestrovin-host-tool ${args.join(' ')} did not run: ${err.message}`)));
      child.once('close', (code, signal) => resolve(code ?? `signal ${signal}`));
    });
    return { status, stdout, stderr };
  }

  // `kestrovin-host-tool register` for the Flatpak `browser` alone, the host at `hostBinary`,
  // letting in `id` (an extension id or an add-on id), with `options` before the id; throws
  // with its output when it fails. Gives the run.
  async register(toolBinary, browser, hostBinary, id, ...options) {
    const args = ['register', '--host-path', hostBinary, '--browser', browser.key, ...options, id];
    const run = await this.tool(toolBinary, args);
    if (run.status !== 0) {
      throw new Error(`kestrovin-host-tool ${args.join(' ')} failed (${run.status}):\n${run.stdout}${run.stderr}`);
    }
    return run;
  }

  // `flatpak --user override <flags> <appId>`, as a user grants or takes away permissions.
  override(appId, ...flags) {
    const run = spawnSync('flatpak', ['--user', 'override', ...flags, appId], {
      env: this.env,
      encoding: 'utf8',
      timeout: COMMAND_PATIENCE_MS,
    });
    if (run.status !== 0) throw new Error(`flatpak override ${flags.join(' ')} ${appId} failed:\n${run.stderr}`);
  }

  // Ends every run still going and the session bus, which takes the session's Flatpak
  // service with it.
  async stop() {
    for (const run of this.runs) {
      if (!run.closed) run.child.kill('SIGKILL');
      await run.ended;
    }
    if (this.bus && this.bus.exitCode === null) {
      const ended = new Promise((resolve) => this.bus.once('exit', resolve));
      this.bus.kill('SIGTERM');
      await ended;
    }
  }
}
