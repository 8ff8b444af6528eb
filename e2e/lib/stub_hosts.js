// Native hosts that fail in the ways a browser reports, each under a name of its own beside
// the real host's manifest in the sandbox's Chromium profile, so that the extension can see
// the browser's own failure texts.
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
  // A program that exits at once, without answering.
  exits: 'com.kestrovin.test.exits',
  // A program that answers with a message over 1 MiB.
  oversized: 'com.kestrovin.test.oversized',
};

function writeProgram(file, text) {
  fs.writeFileSync(file, text, { mode: 0o755 });
  return file;
}

function writeManifest(sandbox, name, program, allowedId) {
  const dir = path.join(sandbox.chromiumProfile, 'NativeMessagingHosts');
  fs.mkdirSync(dir, { recursive: true });
  const manifest = { name, description: 'a test host', path: program, type: 'stdio', allowed_origins: [extensionOrigin(allowedId)] };
  fs.writeFileSync(path.join(dir, `${name}.json`), JSON.stringify(manifest, null, 2));
}

// Writes the stub hosts' programs into the sandbox and their manifests into its Chromium
// profile; `extensionId` is the extension they let in, `hostBinary` the real host.
export function installStubHosts(sandbox, extensionId, hostBinary) {
  const otherId = 'aaaabbbbccccddddaaaabbbbccccdddd';
  writeManifest(sandbox, STUB_HOSTS.forbidden, hostBinary, otherId);
  const exits = writeProgram(path.join(sandbox.root, 'exiting-host'), '#!/bin/sh\nexit 1\n');
  writeManifest(sandbox, STUB_HOSTS.exits, exits, extensionId);
  const oversized = writeProgram(
    path.join(sandbox.root, 'oversized-host'),
    `#!/bin/sh\nexec '${process.execPath}' '${OVERSIZED_HOST}' "$@"\n`,
  );
  writeManifest(sandbox, STUB_HOSTS.oversized, oversized, extensionId);
}
