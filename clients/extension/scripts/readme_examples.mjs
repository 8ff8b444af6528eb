// Type-checks the ```ts blocks of README.md against the built declarations, as an extension
// would import them: each block becomes a module of its own under build/examples/, checked
// with Chromium's extension types, or with Firefox's where it uses `browser.runtime` (the two
// declare `browser` differently, so they are checked apart).
//
//   node scripts/readme_examples.mjs        (npm run typecheck runs it, after npm run build)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
const out = path.join(root, 'build', 'examples');
const browsers = { chromium: 'chrome', firefox: 'firefox-webext-browser' };

const blocks = [...readme.matchAll(/^```ts\n([\s\S]*?)^```$/gm)];
if (blocks.length === 0) throw new Error('README.md has no ```ts block');
fs.rmSync(out, { recursive: true, force: true });
for (const [browser, types] of Object.entries(browsers)) {
  fs.mkdirSync(path.join(out, browser), { recursive: true });
  const tsconfig = {
    extends: '../../../tsconfig.json',
    compilerOptions: { lib: ['es2022', 'dom'], types: [types], noEmit: true, rootDir: '.' },
    include: ['*.ts'],
    exclude: [],
  };
  fs.writeFileSync(path.join(out, browser, 'tsconfig.json'), JSON.stringify(tsconfig, null, 2));
}
for (const block of blocks) {
  const line = readme.slice(0, block.index).split('\n').length;
  const browser = block[1].includes('browser.runtime') ? 'firefox' : 'chromium';
  // `export {}` keeps each block a module: names do not leak from one example into the next.
  fs.writeFileSync(path.join(out, browser, `readme_line_${line}.ts`), `${block[1]}export {};\n`);
}
const tsc = path.join(root, 'node_modules', '.bin', 'tsc');
for (const browser of Object.keys(browsers)) {
  execFileSync(tsc, ['-p', path.join(out, browser, 'tsconfig.json')], { stdio: 'inherit' });
}
console.log(`readme_examples: the ${blocks.length} examples of README.md type-check`);
