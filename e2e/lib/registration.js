// Registering the host for a browser the way a user or an installer does: with
// `kestrovin-host-tool register`. The suites register only through registerWithTool, so
// they do not depend on how the tool does it.
import { spawnSync } from 'node:child_process';

const TOOL_PATIENCE_MS = 30000;

// Runs `kestrovin-host-tool` with `args` (a `register` command line) as the user `env`
// describes (HOME, XDG_CONFIG_HOME); throws with the tool's output when it fails.
export function registerWithTool(toolBinary, args, env) {
  const run = spawnSync(toolBinary, args, { env, encoding: 'utf8', timeout: TOOL_PATIENCE_MS });
  if (run.status !== 0) {
    const how = run.error ? run.error.message : run.signal ?? `exit status ${run.status}`;
    throw new Error(`kestrovin-host-tool ${args.join(' ')} failed (${how}):\n${run.stdout}${run.stderr}`);
  }
}
