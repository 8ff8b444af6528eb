// The example desktop bridge (examples/desktop_bridge, built against the installed
// libkestrovin-desktop) run as the suites' desktop application: started in a sandbox's
// environment on a port of the suite's choosing, its log of requests read as it comes.
//
//   GET  /status           no token needed: {authorized, running: true, wokenByExtension}
//   POST /extension/focus  no token needed: 204
//   GET  /echo?...         token needed: {body: "", contentType, host, method, target}
//   POST /echo             token needed: the same, body holding the JSON text received
//
// It logs one line per request: "METHOD TARGET (token|no token) STATUS", and for a refusal
// " refused: " and why; never the token.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import readline from 'node:readline';

import { runningHosts } from './host_process.js';
import { waitFor } from './wait.js';

const START_PATIENCE_MS = 10000;

// A port nothing listens on just now.
async function freePort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Whether something accepts connections on 127.0.0.1 at `port`.
export function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

export class ExampleBridge {
  // `binary`: the built example; `sandbox`: the user it runs as (lib/sandbox.js); `hostBinary`:
  // the host it records in native-host-exe.path, as an installer would.
  constructor(binary, sandbox, hostBinary) {
    this.binary = fs.realpathSync(binary);
    this.sandbox = sandbox;
    this.hostBinary = hostBinary;
    this.requests = [];
    this.running = null;
    this.port = 0;
  }

  // Starts the bridge on `port` (0: a free one) and waits until it listens; gives the port.
  async start(port = 0) {
    // A free port may be taken by another program before the bridge listens: try another.
    for (let attempt = 1; ; ++attempt) {
      try {
        return await this.#start(port || (await freePort()));
      } catch (err) {
        if (port || attempt === 3) throw err;
      }
    }
  }

  async #start(port) {
    this.port = port;
    const child = spawn(this.binary, ['--host', this.hostBinary], {
      env: this.sandbox.env(port),
      cwd: this.sandbox.root,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const exited = new Promise((resolve) => child.once('exit', (status, signal) => resolve(signal ?? status)));
    this.running = { child, exited };
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk.toString('utf8')));
    const listening = new Promise((resolve) => {
      readline.createInterface({ input: child.stdout }).on('line', (line) => {
        if (line === `listening on 127.0.0.1:${port}`) resolve(true);
        else this.requests.push(line);
      });
    });
    let timer;
    const patience = new Promise((resolve) => {
      timer = setTimeout(() => resolve(`not listening after ${START_PATIENCE_MS} ms`), START_PATIENCE_MS);
    });
    const started = await Promise.race([listening, exited.then((how) => `it ended (${how})`), patience]);
    clearTimeout(timer);
    if (started !== true) {
      await this.stop();
      throw new Error(`the example bridge did not start on port ${port}: ${started}; its standard error: ${stderr}`);
    }
    return port;
  }

  // Ends the bridge and waits until it has gone: from then on the port refuses connections.
  async stop() {
    const running = this.running;
    this.running = null;
    if (!running) return;
    running.child.kill('SIGTERM');
    await running.exited;
  }

  // Runs `test` with `other` (a scripted bridge with start(port) and stop()) listening on
  // this bridge's port in its place, for what no application does on purpose; then this
  // bridge again. Gives what `test` gives.
  async whileReplacedBy(other, test) {
    const port = this.port;
    await this.stop();
    try {
      await other.start(port);
      return await test();
    } finally {
      await other.stop();
      await this.start(port);
    }
  }

  url(path = '') {
    return `http://127.0.0.1:${this.port}${path}`;
  }

  // The lines the bridge logged, one per request.
  summary() {
    return [...this.requests];
  }

  // The ids of bridges of this program running as the sandbox's user but not started here:
  // those the host started to wake the desktop application.
  others() {
    const own = this.running?.child.pid;
    return runningHosts(this.binary, `XDG_CONFIG_HOME=${this.sandbox.configHome}`).filter((pid) => pid !== own);
  }

  // Ends the bridges others() finds, and waits until they have gone.
  async endOthers() {
    for (const pid of this.others()) process.kill(pid, 'SIGTERM');
    await waitFor(() => this.others().length === 0, 5000);
  }
}
