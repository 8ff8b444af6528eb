// Where the package and the repository are, found from wherever the compiled tests run.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

/** clients/extension, found from wherever the compiled tests run. */
export const PACKAGE_ROOT = (() => {
  for (let dir = path.dirname(fileURLToPath(import.meta.url)); dir !== path.dirname(dir); dir = path.dirname(dir)) {
    const manifest = path.join(dir, 'package.json');
    if (fs.existsSync(manifest) && JSON.parse(fs.readFileSync(manifest, 'utf8')).name === '@kestrovin/native-client') {
      return dir;
    }
  }
  throw new Error('no @kestrovin/native-client package above the tests');
})();

export const REPO_ROOT = path.resolve(PACKAGE_ROOT, '..', '..');
