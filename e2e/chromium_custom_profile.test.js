// Chromium started with --user-data-dir on a profile of its own, outside the configuration
// directory (XDG_CONFIG_HOME) where the host registers itself: it looks for the host manifest
// only in <profile>/NativeMessagingHosts, so the usual registration does not reach it and
// `kestrovin-host-tool register --dir <profile>/NativeMessagingHosts` does.
//
// Run: scripts/e2e.sh HOST_BINARY [TOOL_BINARY]
import { after, before, describe, it } from 'node:test';
import path from 'node:path';

import { Browser, extensionIdFromKey } from './lib/browser.js';
import { runningHosts } from './lib/host_process.js';
import { programFromEnv } from './lib/programs.js';
import { registerWithTool } from './lib/registration.js';
import { expectReceived } from './lib/report.js';
import { HOST_NAME, Sandbox } from './lib/sandbox.js';

const hostBinary = programFromEnv('KV_HOST_BINARY');
const toolBinary = programFromEnv('KV_TOOL_BINARY');
// Only reported back by ping here: no Desktop bridge is needed.
const BRIDGE_PORT = 37421;

describe('Chromium on a profile of its own (--user-data-dir)', { timeout: 120000 }, () => {
  const sandbox = new Sandbox('kv-e2e-profile-');
  const profile = path.join(sandbox.root, 'profiles', 'work');
  const env = sandbox.env(BRIDGE_PORT);
  const extensionId = extensionIdFromKey();
  let browser = null;

  before(async () => {
    browser = await Browser.launch({ userDataDir: profile, env });
  });

  after(async () => {
    if (browser) await browser.close();
    for (const pid of runningHosts(hostBinary, `XDG_CONFIG_HOME=${sandbox.configHome}`)) process.kill(pid, 'SIGKILL');
    sandbox.remove();
  });

  it('registered for the usual browsers only, the extension finds no host', async () => {
    registerWithTool(toolBinary, ['register', '--host-path', hostBinary, extensionId], env);
    expectReceived('ping', await browser.once('ping'), {
      error: { code: 'HOST_NOT_FOUND', message: 'Specified native messaging host not found.' },
    });
  });

  it('registered with --dir <profile>/NativeMessagingHosts, the extension reaches the host', async () => {
    const dir = path.join(profile, 'NativeMessagingHosts');
    registerWithTool(toolBinary, ['register', '--host-path', hostBinary, '--dir', dir, extensionId], env);
    expectReceived('ping', await browser.once('ping'), { data: { bridgePort: BRIDGE_PORT, host: HOST_NAME } });
  });
});
