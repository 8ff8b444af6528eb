// The test's end of the Firefox add-on's channel: plain HTTP on 127.0.0.1 that the add-on
// polls for commands and posts its results to (e2e/firefox_addon/channel.js is the other end).
//
//   POST /hello    the add-on announces itself: {id, userAgent}
//   GET  /next     the next command {seq, op, arg}; held until there is one, or 204 after a while
//   POST /result   {seq, result} or {seq, failure} for the command `seq`
//
// Every wait has a limit and a failure says what was waited for.

import http from 'node:http';

// How long /next is held before the add-on is told to ask again: well under any time a
// browser gives up on a request.
const HOLD_MS = 10000;

export class AddonChannel {
  constructor() {
    this.server = null;
    this.port = 0;
    this.hello = null;
    this.helloWaiters = [];
    this.queue = [];
    this.held = null; // the response of a /next waiting for a command
    this.calls = new Map(); // seq -> {resolve, reject}
    this.seq = 0;
    this.lastHeard = null;
  }

  async start() {
    this.server = http.createServer((req, res) => this.#serve(req, res));
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
    return this.port;
  }

  async stop() {
    if (!this.server) return;
    const server = this.server;
    this.server = null;
    this.#release();
    for (const call of this.calls.values()) call.reject(new Error('the channel to the add-on was closed'));
    this.calls.clear();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }

  get url() {
    return `http://127.0.0.1:${this.port}`;
  }

  // Resolves with the add-on's {id, userAgent} once it has announced itself; rejects after
  // `patienceMs`, or as soon as `gaveUp` (a promise) settles, with its reason.
  waitForHello(patienceMs, gaveUp = new Promise(() => {})) {
    if (this.hello) return Promise.resolve(this.hello);
    let timer;
    return Promise.race([
      new Promise((resolve) => this.helloWaiters.push(resolve)),
      new Promise((resolve, reject) => {
        const silent = () => reject(new Error(`the add-on did not announce itself within ${patienceMs} ms`));
        timer = setTimeout(silent, patienceMs);
      }),
      gaveUp.then((why) => {
        throw new Error(why);
      }),
    ]).finally(() => clearTimeout(timer));
  }

  // Has the add-on run command `op` with `arg`; gives its result, or fails after `patienceMs`.
  call(op, arg, patienceMs) {
    const seq = ++this.seq;
    const sentAt = Date.now();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.calls.delete(seq);
        this.queue = this.queue.filter((c) => c.seq !== seq);
        const heard = this.lastHeard === null ? 'never' : `${Date.now() - this.lastHeard} ms ago`;
        reject(new Error(`the add-on gave no result for ${op} within ${patienceMs} ms (last heard from it: ${heard})`));
      }, patienceMs);
      this.calls.set(seq, {
        resolve: (value) => {
          clearTimeout(timer);
          resolve(value);
        },
        reject: (err) => {
          clearTimeout(timer);
          reject(err);
        },
        sentAt,
      });
      this.queue.push({ seq, op, arg });
      this.#deliver();
    });
  }

  // Hands the oldest queued command to a waiting /next.
  #deliver() {
    if (!this.held || this.queue.length === 0) return;
    const { res, timer } = this.held;
    this.held = null;
    clearTimeout(timer);
    const text = JSON.stringify(this.queue.shift());
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  }

  // Answers a waiting /next with "nothing for now".
  #release() {
    if (!this.held) return;
    const { res, timer } = this.held;
    this.held = null;
    clearTimeout(timer);
    res.writeHead(204);
    res.end();
  }

  #serve(req, res) {
    this.lastHeard = Date.now();
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const key = `${req.method} ${new URL(req.url, 'http://127.0.0.1').pathname}`;
      if (key === 'GET /next') {
        this.#release(); // only the newest poll is live
        const timer = setTimeout(() => this.#release(), HOLD_MS);
        this.held = { res, timer };
        res.on('close', () => {
          if (this.held?.res === res) {
            clearTimeout(timer);
            this.held = null;
          }
        });
        this.#deliver();
        return;
      }
      let body;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        res.writeHead(400).end();
        return;
      }
      if (key === 'POST /hello') {
        this.hello = body;
        for (const resolve of this.helloWaiters.splice(0)) resolve(body);
      } else if (key === 'POST /result') {
        const call = this.calls.get(body.seq);
        this.calls.delete(body.seq);
        if (call && 'failure' in body) call.reject(new Error(`the add-on failed: ${body.failure}`));
        else if (call) call.resolve(body.result);
      } else {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(204).end();
    });
  }
}
