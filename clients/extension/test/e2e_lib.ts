// The browser suite's helpers (e2e/lib), shared with these tests: a throw-away user account
// on disk, the scripted Desktop bridge, and the host run directly as the desktop application
// runs it. Typed here as far as these tests use them.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { REPO_ROOT } from './paths.js';

export interface Sandbox {
  readonly configHome: string;
  readonly kestrovinDir: string;
  readonly chromiumProfile: string;
  readonly tokenFile: string;
  env(bridgePort: number): NodeJS.ProcessEnv;
  writePathFile(name: string, value: string): void;
  installDesktopProgram(): string;
  desktopLaunches(): { argv: string[] }[];
  token(): string | null;
  remove(): void;
}

export interface DesktopBridge {
  readonly port: number;
  start(port?: number): Promise<number>;
  stop(): Promise<void>;
  release(): void;
  url(path?: string): string;
  summary(): string[];
  requests: unknown[];
}

export interface HostRun {
  responses: unknown[];
  status: number | null;
  stderr: string;
}

interface E2eLib {
  Sandbox: new (prefix?: string) => Sandbox;
  DesktopBridge: new (tokenFile: string) => DesktopBridge;
  runHost(binary: string, requests: object[], env: NodeJS.ProcessEnv): Promise<HostRun>;
}

const lib = (name: string) => import(pathToFileURL(path.join(REPO_ROOT, 'e2e', 'lib', name)).href);

export async function loadE2eLib(): Promise<E2eLib> {
  const [sandbox, bridge, host] = await Promise.all([lib('sandbox.js'), lib('desktop_bridge.js'), lib('host_process.js')]);
  return { Sandbox: sandbox.Sandbox, DesktopBridge: bridge.DesktopBridge, runHost: host.runHost };
}
