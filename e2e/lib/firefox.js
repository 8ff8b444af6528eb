// A real headless Firefox (Debian's firefox-esr) with the test add-on installed as a temporary
// add-on by web-ext, and the calls the add-on makes through the client library. It offers what
// browser.js offers for Chromium: call, once and close.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { AddonChannel } from './addon_channel.js';
import { mask } from './report.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const ADDON_DIR = path.resolve(here, '..', 'firefox_addon');
// The Chromium extension's calls through the client library, and the packed library itself
// (scripts/e2e.sh puts it there), which the add-on shares.
const EXTENSION_DIR = path.resolve(here, '..', 'extension');
const SHARED_FILES = ['native.js', 'native-client'];
const WEB_EXT = path.resolve(here, '..', 'node_modules', 'web-ext', 'bin', 'web-ext.js');

// The add-on id the manifest fixes: Firefox lets only an add-on with a fixed id use native
// messaging, and the host manifest's allowed_extensions names it.
export const ADDON_ID = JSON.parse(fs.readFileSync(path.join(ADDON_DIR, 'manifest.json'), 'utf8'))
  .browser_specific_settings.gecko.id;

export function firefoxPath() {
  return process.env.KV_FIREFOX ?? '/usr/bin/firefox-esr';
}

// Firefox's first start in a fresh profile takes several seconds on a loaded machine.
const START_PATIENCE_MS = 90000;
// Over the client library's own 35 s limit on an answer, so that its report arrives first.
const CALL_PATIENCE_MS = 45000;
// What a failed start shows of web-ext's and Firefox's output (the hosts' standard error too).
const OUTPUT_KEPT = 4000;

export class Firefox {
  // Starts Firefox with `env` (HOME decides where it looks for host manifests) on a fresh
  // profile, with the add-on assembled in `workDir`, and waits until the add-on is ready.
  // `secrets()` gives the texts to mask in what a failure shows.
  static async launch({ env, workDir, secrets = () => [] }) {
    const firefox = new Firefox(secrets);
    firefox.addonDir = firefox.#assemble(workDir);
    await firefox.channel.start();
    fs.writeFileSync(
      path.join(firefox.addonDir, 'channel_url.js'),
      `export const KV_CHANNEL_URL = ${JSON.stringify(firefox.channel.url)};\n`,
    );
    const tmp = path.join(workDir, 'tmp');
    fs.mkdirSync(tmp, { recursive: true });
    // Its own process group, so that close() reaches Firefox and its content processes.
    firefox.process = spawn(
      process.execPath,
      [
        WEB_EXT, 'run', '--source-dir', firefox.addonDir, '--firefox', firefoxPath(), '--arg=-headless',
        '--no-input', '--no-reload', '--no-config-discovery',
      ],
      {
        // web-ext's temporary profile goes under workDir; no update check of web-ext itself.
        env: { ...env, TMPDIR: tmp, NO_UPDATE_NOTIFIER: '1' },
        detached: true,
        stdio: ['ignore', 'pipe', 'pipe'],
      },
    );
    const keep = (chunk) => {
      firefox.output = (firefox.output + chunk.toString('utf8')).slice(-OUTPUT_KEPT);
    };
    firefox.process.stdout.on('data', keep);
    firefox.process.stderr.on('data', keep);
    firefox.exited = new Promise((resolve) => {
      firefox.process.on('exit', (status, signal) => resolve(signal ?? status));
      firefox.process.on('error', (err) => resolve(err.message));
    });
    const gaveUp = firefox.exited.then((how) => `web-ext ended (${how}) before the add-on was ready`);
    try {
      const hello = await firefox.channel.waitForHello(START_PATIENCE_MS, gaveUp);
      firefox.addonId = hello.id;
      firefox.userAgent = hello.userAgent;
    } catch (err) {
      await firefox.close();
      throw new Error(`Firefox with the test add-on: ${err.message}; the output ended with:\n${firefox.recentOutput()}`);
    }
    return firefox;
  }

  constructor(secrets) {
    this.secrets = secrets;
    this.channel = new AddonChannel();
    this.process = null;
    this.exited = null;
    this.output = '';
    this.addonId = null;
    this.userAgent = null;
  }

  // The add-on as web-ext loads it: its own files, the calls and the packed client library it
  // shares with the Chromium extension, and (written by launch) the channel's URL.
  #assemble(workDir) {
    if (!fs.existsSync(path.join(EXTENSION_DIR, 'native-client', 'index.js'))) {
      throw new Error(
        `the client library is missing from ${EXTENSION_DIR}: run scripts/e2e.sh, or ` +
          `node clients/extension/scripts/vendor.mjs ${EXTENSION_DIR}`,
      );
    }
    const dir = path.join(workDir, 'addon');
    fs.mkdirSync(dir, { recursive: true });
    fs.cpSync(ADDON_DIR, dir, { recursive: true });
    for (const name of SHARED_FILES) fs.cpSync(path.join(EXTENSION_DIR, name), path.join(dir, name), { recursive: true });
    return dir;
  }

  // The end of web-ext's and Firefox's output, masked.
  recentOutput() {
    return mask(this.output, this.secrets()).trimEnd() || '(nothing)';
  }

  // Makes `calls` ([method, ...args] each) at once on one NativeHost of the client library,
  // made with `options`, in the add-on: {results, log} (see e2e/extension/native.js).
  call(options, calls) {
    return this.channel.call('call', { options, calls }, CALL_PATIENCE_MS);
  }

  // One call through browser.runtime.sendNativeMessage (the library's one-shot mode), so that
  // Firefox starts a host for it: {data} or {error: {code, message, status?}}.
  async once(method, ...args) {
    const { results } = await this.call({ mode: 'oneShot' }, [[method, ...args]]);
    return results[0];
  }

  // Quits Firefox as web-ext itself does, with SIGTERM to the browser, and waits up to
  // `patienceMs` for it and every process it started to end. Then kills what is left and
  // gives {quit, leftovers}: whether Firefox quit in time, and the processes that had to be
  // killed ("pid command line"). The hosts Firefox started run in its process group too, so a
  // host that outlived the browser shows here.
  async close(patienceMs = 15000) {
    const child = this.process;
    this.process = null;
    let quit = true;
    let leftovers = [];
    if (child) {
      const browserProcess = groupMembers(child.pid).find((m) => m.ppid === child.pid);
      if (browserProcess) process.kill(browserProcess.pid, 'SIGTERM');
      else signalGroup(child.pid, 'SIGTERM');
      quit = await settlesWithin(this.exited, patienceMs);
      leftovers = await waitForGroupEnd(child.pid, quit ? patienceMs : 0);
    }
    await this.channel.stop();
    return { quit, leftovers };
  }
}

async function settlesWithin(promise, patienceMs) {
  let timer;
  const settled = await Promise.race([
    promise.then(() => true),
    new Promise((resolve) => (timer = setTimeout(() => resolve(false), patienceMs))),
  ]);
  clearTimeout(timer);
  return settled;
}

function signalGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
  } catch {
    // The group is gone already.
  }
}

// The live processes of group `pgid`: {pid, ppid, command}.
function groupMembers(pgid) {
  const members = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The fields after the command name's closing parenthesis: state, ppid, pgrp, ...
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (fields[0] === 'Z' || Number(fields[2]) !== pgid) continue;
      const command = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').join(' ').trim();
      members.push({ pid: Number(entry), ppid: Number(fields[1]), command });
    } catch {
      // Gone meanwhile.
    }
  }
  return members;
}

// Waits up to `patienceMs` for group `pgid` to end, then kills what is left; gives the
// processes it had to kill.
async function waitForGroupEnd(pgid, patienceMs) {
  const deadline = Date.now() + patienceMs;
  for (;;) {
    const members = groupMembers(pgid);
    if (members.length === 0) return [];
    if (Date.now() >= deadline) {
      signalGroup(pgid, 'SIGKILL');
      return members.map((m) => `${m.pid} ${m.command}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
