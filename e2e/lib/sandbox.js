// A throw-away user account on disk: its own HOME and XDG_CONFIG_HOME, the Kestrovin
// configuration directory inside it, the Chromium profile the host registers itself in, and
// where Firefox looks for the host.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const HOST_NAME = 'com.kestrovin.bridge';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DESKTOP_PROGRAM = path.resolve(here, '..', 'desktop', 'desktop_app.js');

export class Sandbox {
  constructor(prefix = 'kv-e2e-') {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    this.home = path.join(this.root, 'home');
    // Deliberately not HOME/.config: a host that ignored XDG_CONFIG_HOME would write elsewhere.
    this.configHome = path.join(this.root, 'config');
    this.kestrovinDir = path.join(this.configHome, 'kestrovin');
    this.chromiumProfile = path.join(this.configHome, 'chromium');
    this.browserManifest = path.join(this.chromiumProfile, 'NativeMessagingHosts', `${HOST_NAME}.json`);
    // Firefox looks under HOME, whatever XDG_CONFIG_HOME says.
    this.firefoxManifest = path.join(this.home, '.mozilla', 'native-messaging-hosts', `${HOST_NAME}.json`);
    this.hostManifestCopy = path.join(this.kestrovinDir, 'native-host-manifest.json');
    this.tokenFile = path.join(this.kestrovinDir, 'bridge-token');
    this.desktopRecord = path.join(this.root, 'desktop-launches.jsonl');
    fs.mkdirSync(this.home, { recursive: true });
    fs.mkdirSync(this.kestrovinDir, { recursive: true });
  }

  // The environment Chromium runs in, and so every host it starts and every desktop program
  // a host launches.
  env(bridgePort) {
    return {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      LANG: 'C.UTF-8',
      HOME: this.home,
      XDG_CONFIG_HOME: this.configHome,
      KESTROVIN_E2E: '1',
      KESTROVIN_E2E_BRIDGE_PORT: String(bridgePort),
      KV_E2E_DESKTOP_RECORD: this.desktopRecord,
    };
  }

  // Writes a path file ("native-host-exe.path", "desktop-exe.path") as the desktop
  // application would.
  writePathFile(name, value) {
    fs.writeFileSync(path.join(this.kestrovinDir, name), `${value}\n`);
  }

  // The test desktop program behind a launcher of its own, so that the path file names an
  // executable that runs the same Node as this process whatever PATH holds.
  installDesktopProgram() {
    const launcher = path.join(this.root, 'kestrovin-desktop');
    fs.writeFileSync(launcher, `#!/bin/sh\nexec '${process.execPath}' '${DESKTOP_PROGRAM}' "$@"\n`, {
      mode: 0o755,
    });
    return launcher;
  }

  // The launches the test desktop program recorded, oldest first.
  desktopLaunches() {
    if (!fs.existsSync(this.desktopRecord)) return [];
    return fs
      .readFileSync(this.desktopRecord, 'utf8')
      .split('\n')
      .filter((line) => line !== '')
      .map((line) => JSON.parse(line));
  }

  // The bearer token as the token file holds it (trimmed), or null without a file.
  token() {
    try {
      return fs.readFileSync(this.tokenFile, 'utf8').trim() || null;
    } catch {
      return null;
    }
  }

  remove() {
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// The text the host writes for a manifest: its pretty JSON form, two-space indentation, no
// final line feed.
export function manifestText(hostPath, origins) {
  return JSON.stringify(
    {
      name: HOST_NAME,
      description: 'Kestrovin bridge for browser extensions',
      path: hostPath,
      type: 'stdio',
      allowed_origins: origins,
    },
    null,
    2,
  );
}

export function extensionOrigin(id) {
  return `chrome-extension://${id}/`;
}
