// Registering the host for a browser the way a user or an installer does: with
// `kestrovin-host-tool register`. The suites register only through registerWithTool, so
// they do not depend on how the tool does it.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { HOST_NAME, extensionOrigin, manifestText } from './sandbox.js';

const TOOL_PATIENCE_MS = 30000;
// Where Firefox looks for host manifests, under HOME.
const FIREFOX_USER_DIR = ['.mozilla', 'native-messaging-hosts'];

// Runs `kestrovin-host-tool` with `args` (a `register` command line) as the user `env`
// describes (HOME, XDG_CONFIG_HOME); throws with the tool's output when it fails.
export function registerWithTool(toolBinary, args, env) {
  // until the tool's register --browser/--dir lands
  if (args.includes('--browser') || args.includes('--dir')) {
    writeManifestsByHand(args, env);
    return;
  }
  const run = spawnSync(toolBinary, args, { env, encoding: 'utf8', timeout: TOOL_PATIENCE_MS });
  if (run.status !== 0) {
    const how = run.error ? run.error.message : run.signal ?? `exit status ${run.status}`;
    throw new Error(`kestrovin-host-tool ${args.join(' ')} failed (${how}):\n${run.stdout}${run.stderr}`);
  }
}

// The stand-in until then, for `register --host-path PATH [--browser firefox]... [--dir DIR]...
// ID`: a Firefox add-on id (name@domain or a braced UUID) gets the Firefox form of the
// manifest, a Chromium extension id the Chromium form.
function writeManifestsByHand(args, env) {
  const [command, ...options] = args;
  const id = options.pop();
  const dirs = [];
  let hostPath = null;
  if (command !== 'register') throw new Error(`the stand-in for the tool only registers, not ${command}`);
  for (let i = 0; i < options.length; i += 2) {
    const [option, value] = [options[i], options[i + 1]];
    if (option === '--host-path') hostPath = path.resolve(value);
    else if (option === '--dir') dirs.push(value);
    else if (option === '--browser' && value === 'firefox') dirs.push(path.join(env.HOME, ...FIREFOX_USER_DIR));
    else throw new Error(`the stand-in for the tool cannot register ${option} ${value}`);
  }
  const firefoxFamily = /^[^@\s]+@[^@\s]+$|^\{[0-9a-fA-F-]{36}\}$/.test(id);
  if (!hostPath || (!firefoxFamily && !/^[a-p]{32}$/.test(id))) throw new Error(`cannot register: ${args.join(' ')}`);
  const text = firefoxFamily ? firefoxManifestText(hostPath, [id]) : manifestText(hostPath, [extensionOrigin(id)]);
  for (const dir of dirs) {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `${HOST_NAME}.json`), text);
  }
}

// The Firefox form of the manifest: add-on ids in allowed_extensions.
function firefoxManifestText(hostPath, addonIds) {
  return JSON.stringify(
    {
      name: HOST_NAME,
      description: 'Kestrovin bridge for browser extensions',
      path: hostPath,
      type: 'stdio',
      allowed_extensions: addonIds,
    },
    null,
    2,
  );
}
