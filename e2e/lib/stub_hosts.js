// Native hosts that fail in the ways a browser reports, each under a name of its own beside
// the real host's manifest where the browser looks (the sandbox's Chromium profile, or its
// Firefox directory under HOME), so that the extension can see the browser's own failure texts.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { extensionOrigin } from './sandbox.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const OVERSIZED_HOST = path.resolve(here, '..', 'hosts', 'oversized_host.js');

export const STUB_HOSTS = {
  // No manifest at all.
  none: 'com.kestrovin.test.none',
  // The real host, allowed only to another extension.
  forbidden: 'com.kestrovin.test.forbidden',
  // A program that exits without answering, once the message is there.
  exits: 'com.kestrovin.test.exits',
  // A program that answers with a message over 1 MiB.
  oversized: 'com.kestrovin.test.oversized',
};

// What the oversized stub host answers with: its JSON text's length in bytes.
export const OVERSIZED_ANSWER_BYTES = JSON.stringify({ id: 1, ok: true, data: 'x'.repeat(1048576) }).length;

// Where each browser family looks for manifests in the sandbox, and how a manifest lets a
// caller in: Chromium by extension origin, Firefox by add-on id.
const FAMILIES = {
  chromium: {
    dir: (sandbox) => path.join(sandbox.chromiumProfile, 'NativeMessagingHosts'),
    allowing: (id) => ({ allowed_origins: [extensionOrigin(id)] }),
    otherId: 'aaaabbbbccccddddaaaabbbbccccdddd',
  },
  firefox: {
    dir: (sandbox) => path.dirname(sandbox.firefoxManifest),
    allowing: (id) => ({ allowed_extensions: [id] }),
    otherId: 'someone-else@kestrovin.example',
  },
};

function writeProgram(file, text) {
  fs.writeFileSync(file, text, { mode: 0o755 });
  return file;
}

// Writes the stub hosts' programs into the sandbox and their manifests where the browser of
// `family` ("chromium" or "firefox") looks; `callerId` is the extension or add-on they let
// in, `hostBinary` the real host.
export function installStubHosts(sandbox, family, callerId, hostBinary) {
  const { dir, allowing, otherId } = FAMILIES[family];
  const manifestDir = dir(sandbox);
  fs.mkdirSync(manifestDir, { recursive: true });
  const writeManifest = (name, program, allowedId) => {
    const manifest = { name, description: 'a test host', path: program, type: 'stdio', ...allowing(allowedId) };
    fs.writeFileSync(path.join(manifestDir, `${name}.json`), JSON.stringify(manifest, null, 2));
  };
  writeManifest(STUB_HOSTS.forbidden, hostBinary, otherId);
  // It waits for the message's first byte: a host gone before the browser has written the
  // message makes the write fail, which browsers report as another failure.
  const exits = writeProgram(path.join(sandbox.root, 'exiting-host'), '#!/bin/sh\nhead -c 1 >/dev/null\nexit 1\n');
  writeManifest(STUB_HOSTS.exits, exits, callerId);
  const oversized = writeProgram(
    path.join(sandbox.root, 'oversized-host'),
    `#!/bin/sh\nexec '${process.execPath}' '${OVERSIZED_HOST}' "$@"\n`,
  );
  writeManifest(STUB_HOSTS.oversized, oversized, callerId);
}
