// The package as a user gets it: the tarball `npm pack` makes holds the modules, their
// declarations, the README and the licence and nothing else, installs into an empty folder
// and imports under node; its version is the project's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';

import { PACKAGE_ROOT, REPO_ROOT } from './paths.js';

const npm = (args: string[], cwd: string) =>
  execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'], {
    cwd,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  });

describe('the package', () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kv-client-pack-'));
  after(() => fs.rmSync(scratch, { recursive: true, force: true }));

  it("has the project's version", () => {
    const cmake = fs.readFileSync(path.join(REPO_ROOT, 'CMakeLists.txt'), 'utf8');
    const project = /^project\(\S+ VERSION (\S+)/m.exec(cmake)?.[1];
    const pkg = JSON.parse(fs.readFileSync(path.join(PACKAGE_ROOT, 'package.json'), 'utf8'));
    assert.equal(pkg.version, project);
  });

  it('packs into a tarball that installs into an empty folder and imports under node', () => {
    const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', scratch], PACKAGE_ROOT));
    const files = (packed.files as { path: string }[]).map((f) => f.path).sort();
    const modules = fs.readdirSync(path.join(PACKAGE_ROOT, 'src')).filter((f) => !f.endsWith('.test.ts'));
    const dist = modules.flatMap((f) => [`dist/${f.replace(/\.ts$/, '.js')}`, `dist/${f.replace(/\.ts$/, '.d.ts')}`]);
    assert.deepEqual(files, ['LICENSE', 'README.md', ...dist, 'package.json'].sort());

    const user = path.join(scratch, 'user');
    fs.mkdirSync(user);
    npm(['install', path.join(scratch, packed.filename)], user);
    const script = `
      import { NativeHost, NativeHostError, MAX_REQUEST_BYTES } from '@kestrovin/native-client';
      const port = { postMessage() {}, disconnect() {}, onMessage: { addListener() {} }, onDisconnect: { addListener() {} } };
      const host = new NativeHost({ runtime: { connectNative: () => port, sendNativeMessage() {} }, timeoutMs: 1 });
      const error = await host.ping().catch((e) => e);
      host.close();
      console.log(JSON.stringify([error instanceof NativeHostError, error.code, MAX_REQUEST_BYTES]));`;
    const printed = execFileSync(process.execPath, ['--input-type=module', '-e', script], { cwd: user, encoding: 'utf8' });
    assert.deepEqual(JSON.parse(printed), [true, 'TIMEOUT', 1048576]);
  });
});
