// Puts the packed library into an extension: packs it as a user would get it (`npm pack`,
// which builds it first) and unpacks its ES modules into `<extension>/native-client/`, which
// the extension's scripts import as './native-client/index.js'. What was there is replaced.
//
//   node clients/extension/scripts/vendor.mjs <extension folder> [<folder name>]
//
// or from a script: `await vendorInto(extensionDir, { folder })` gives the folder it filled.
// Installs the package's build tools (npm ci) when they are missing.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const PACKAGE_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function npm(args) {
  return execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'], {
    cwd: PACKAGE_ROOT,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  });
}

export async function vendorInto(extensionDir, { folder = 'native-client' } = {}) {
  if (!fs.existsSync(path.join(PACKAGE_ROOT, 'node_modules', 'typescript', 'package.json'))) npm(['ci']);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kv-client-vendor-'));
  try {
    const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', scratch]));
    execFileSync('tar', ['-xzf', path.join(scratch, packed.filename), '-C', scratch]);
    const target = path.join(extensionDir, folder);
    fs.rmSync(target, { recursive: true, force: true });
    fs.mkdirSync(target, { recursive: true });
    const unpacked = path.join(scratch, 'package');
    for (const file of fs.readdirSync(path.join(unpacked, 'dist')).filter((f) => f.endsWith('.js'))) {
      fs.copyFileSync(path.join(unpacked, 'dist', file), path.join(target, file));
    }
    fs.copyFileSync(path.join(unpacked, 'LICENSE'), path.join(target, 'LICENSE'));
    return target;
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [extensionDir, folder] = process.argv.slice(2);
  if (!extensionDir) {
    console.error('usage: node clients/extension/scripts/vendor.mjs <extension folder> [<folder name>]');
    process.exit(2);
  }
  const target = await vendorInto(path.resolve(extensionDir), folder ? { folder } : {});
  console.log(`vendor: the packed @kestrovin/native-client is in ${target}`);
}
