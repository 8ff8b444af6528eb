// A stand-in for the Kestrovin desktop application's Desktop bridge: plain HTTP on
// 127.0.0.1 that accepts the bearer token the token file holds, as the real application does.
//
//   GET  /status                 running; without a token it answers the host's wake probes,
//                                with a valid one it also says "authorized"
//   POST /extension/focus        the host's focus request (it carries no token)
//   POST /extension/echo         token required; answers the JSON body it received, parsed
//                                and as the exact text on the wire
//   GET  /extension/session      token required
//   GET  /extension/large?bytes=N  token required; a JSON answer with a string of N bytes
//   GET  /extension/held         token required; answered {"released":true} only when the
//                                test calls release(), so that the host waits meanwhile
//
// Every request is recorded without its token: only whether it carried a valid one.
import fs from 'node:fs';
import http from 'node:http';

export class DesktopBridge {
  // `tokenFile`: read afresh at every request, as the host may create it at any time.
  constructor(tokenFile) {
    this.tokenFile = tokenFile;
    this.requests = [];
    this.held = [];
    this.server = null;
    this.port = 0;
  }

  // Listens on 127.0.0.1 at `port` (0: any free port) and gives the port.
  async start(port = 0) {
    this.server = http.createServer((req, res) => this.#serve(req, res));
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
    return this.port;
  }

  // Stops listening and drops open connections: from now on the port refuses connections.
  async stop() {
    if (!this.server) return;
    const server = this.server;
    this.server = null;
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }

  // Answers the requests to /extension/held that wait.
  release() {
    for (const answer of this.held.splice(0)) answer();
  }

  url(path = '') {
    return `http://127.0.0.1:${this.port}${path}`;
  }

  // The recorded requests as "METHOD /path (auth)" lines, for reports.
  summary() {
    return this.requests.map((r) => `${r.method} ${r.path} (${r.auth})`);
  }

  #auth(header) {
    if (header === undefined) return 'no token';
    let token = null;
    try {
      token = fs.readFileSync(this.tokenFile, 'utf8').trim();
    } catch {
      // No token file yet: nothing is accepted.
    }
    return token && header === `Bearer ${token}` ? 'valid token' : 'wrong token';
  }

  #serve(req, res) {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url, 'http://127.0.0.1');
      const record = {
        method: req.method,
        path: req.url,
        auth: this.#auth(req.headers.authorization),
        contentType: req.headers['content-type'] ?? null,
        body,
      };
      this.requests.push(record);
      const [status, answer] = this.#route(record, url);
      const respond = () => {
        const text = answer === undefined ? '' : JSON.stringify(answer);
        res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
        res.end(text);
      };
      if (status === 200 && url.pathname === '/extension/held') this.held.push(respond);
      else respond();
    });
  }

  #route(record, url) {
    const key = `${record.method} ${url.pathname}`;
    if (record.auth === 'wrong token') return [401, { error: 'unauthorized' }];
    if (key === 'GET /status') {
      return [200, record.auth === 'valid token' ? { authorized: true, running: true } : { running: true }];
    }
    if (key === 'POST /extension/focus') return [200, { focused: true }];
    const guarded = ['POST /extension/echo', 'GET /extension/session', 'GET /extension/large', 'GET /extension/held'];
    if (!guarded.includes(key)) {
      return [404, { error: 'not found' }];
    }
    if (record.auth !== 'valid token') return [401, { error: 'unauthorized' }];
    if (key === 'GET /extension/session') return [200, { session: 'e2e' }];
    if (key === 'GET /extension/held') return [200, { released: true }];
    if (key === 'GET /extension/large') {
      return [200, { blob: 'k'.repeat(Number(url.searchParams.get('bytes') ?? 0)) }];
    }
    try {
      return [200, { echo: JSON.parse(record.body), received: record.body }];
    } catch {
      return [400, { error: 'body is not JSON' }];
    }
  }
}
