// The built programs under test, which scripts/e2e.sh names in the environment:
// KV_HOST_BINARY (kestrovin-native-host) and KV_TOOL_BINARY (kestrovin-host-tool).
import fs from 'node:fs';
import path from 'node:path';

// The absolute path in the environment variable `name`; throws when it names no file.
export function programFromEnv(name) {
  const program = process.env[name];
  if (!program || !path.isAbsolute(program) || !fs.existsSync(program)) {
    throw new Error(`${name} must name the built program by its absolute path (got ${program ?? 'nothing'})`);
  }
  return program;
}
