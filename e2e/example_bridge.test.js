// The example desktop bridge (examples/desktop_bridge), built against the installed
// libkestrovin-desktop, as a desktop application runs it: what it leaves at start, a second
// one on a taken port, and its door met by real programs. The host gets in; requests as curl
// or a web page's browser send them, with a wrong token, from another user, or repeating a
// header the door reads, are refused with the door's status and reason.
//
// Run: scripts/e2e.sh HOST_BINARY [TOOL_BINARY] EXAMPLE_BRIDGE
import { after, before, describe, it } from 'node:test';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

import { ExampleBridge } from './lib/example_bridge.js';
import { runHost } from './lib/host_process.js';
import { programFromEnv } from './lib/programs.js';
import { expectReached, expectReceived, mask } from './lib/report.js';
import { Sandbox } from './lib/sandbox.js';

const hostBinary = programFromEnv('KV_HOST_BINARY');
const exampleBinary = programFromEnv('KV_EXAMPLE_BRIDGE');
const CURL = 'curl';
const STRANGER = 65534; // nobody

describe('the example desktop bridge', { timeout: 60000 }, () => {
  const sandbox = new Sandbox('kv-e2e-example-');
  const bridge = new ExampleBridge(exampleBinary, sandbox, hostBinary);
  const secrets = () => [sandbox.token()];
  const status = { authorized: false, running: true, wokenByExtension: false };

  before(async () => {
    await bridge.start();
  });

  after(async () => {
    await bridge.stop();
    sandbox.remove();
  });

  // curl's request to `target` with `headers` ({name: value}): {status, body} of the answer,
  // as `user` (a uid) when given.
  function curl(target, headers = {}, user = null) {
    const args = ['--silent', '--show-error', '--output', '-', '--write-out', '\n%{http_code}'];
    for (const [name, value] of Object.entries(headers)) args.push('--header', `${name}: ${value}`);
    args.push(bridge.url(target));
    const [program, prefix] = user === null ? [CURL, []] : ['setpriv', [`--reuid=${user}`, `--regid=${user}`, '--clear-groups', CURL]];
    const run = spawnSync(program, [...prefix, ...args], { encoding: 'utf8', timeout: 10000 });
    if (run.status !== 0) throw new Error(`curl ${target} failed: ${mask(run.stderr, secrets())}`);
    const cut = run.stdout.lastIndexOf('\n');
    return { status: Number(run.stdout.slice(cut + 1)), body: JSON.parse(run.stdout.slice(0, cut)) };
  }

  it('at start records itself and the host in their path files, and makes the token', () => {
    const pathFile = (name) => fs.readFileSync(path.join(sandbox.kestrovinDir, name), 'utf8');
    const token = sandbox.token() ?? '';
    expectReached(
      'start',
      'the configuration directory',
      {
        desktop: pathFile('desktop-exe.path'),
        host: pathFile('native-host-exe.path'),
        token: /^[A-Za-z0-9+/]{43}=$/.test(token),
        tokenMode: (fs.statSync(sandbox.tokenFile).mode & 0o777).toString(8),
      },
      { desktop: `${bridge.binary}\n`, host: `${hostBinary}\n`, token: true, tokenMode: '600' },
    );
  });

  it('a second bridge on the taken port ends at once and says why', () => {
    const run = spawnSync(exampleBinary, [], { env: sandbox.env(bridge.port), encoding: 'utf8', timeout: 10000 });
    expectReached('start', 'the second bridge', [run.status, run.stdout, run.stderr], [
      1,
      '',
      `kestrovin-example-bridge: cannot listen on 127.0.0.1:${bridge.port}: Address already in use (os error 98);` +
        ' is the desktop application running already?\n',
    ]);
  });

  it('admits the host: relayed GET and POST arrive as sent; a wrong token is refused', async () => {
    const token = sandbox.token();
    const requests = [
      { id: 1, action: 'bridge', path: '/status' },
      { id: 2, action: 'bridge', path: '/echo?from=host', token },
      { id: 3, action: 'bridge', method: 'POST', path: '/echo', body: { b: [1, 'é'], a: null }, token },
      { id: 4, action: 'bridge', path: '/echo', token: 'not-the-token' },
    ];
    const run = await runHost(hostBinary, requests, sandbox.env(bridge.port));
    const echo = { contentType: 'application/json', host: `127.0.0.1:${bridge.port}` };
    expectReceived(
      'bridge',
      run.responses,
      [
        { id: 1, ok: true, data: status },
        { id: 2, ok: true, data: { ...echo, body: '', method: 'GET', target: '/echo?from=host' } },
        { id: 3, ok: true, data: { ...echo, body: '{"a":null,"b":[1,"é"]}', method: 'POST', target: '/echo' } },
        { id: 4, ok: false, error: `bridge request failed: ${bridge.url('/echo')}: status code 401` },
      ],
      secrets(),
    );
  });

  // Each case: a request as curl sends it, with `headers` (TOKEN stands for the real token,
  // PORT for the bridge's), and the door's answer: `error` the reason of a refusal.
  const refused = (status, error) => ({ status, error });
  const cases = [
    {
      name: 'a foreign Host (a DNS name rebound to 127.0.0.1)',
      target: '/status',
      headers: { Host: 'kestrovin.example:PORT' },
      ...refused(421, 'the Host header names another server'),
    },
    {
      name: 'an Origin, as web pages send',
      target: '/status',
      headers: { Origin: 'http://kestrovin.example' },
      ...refused(403, 'requests from web pages are refused'),
    },
    {
      name: 'an Origin and the right token',
      target: '/echo',
      headers: { Origin: 'null', Authorization: 'Bearer TOKEN' },
      ...refused(403, 'requests from web pages are refused'),
    },
    { name: 'no token', target: '/echo', headers: {}, ...refused(401, 'a valid bearer token is required') },
    {
      name: 'a wrong token',
      target: '/echo',
      headers: { Authorization: 'Bearer TOKENx' },
      ...refused(401, 'a valid bearer token is required'),
    },
    {
      name: 'no token, for a route it does not have',
      target: '/settings',
      headers: {},
      ...refused(401, 'a valid bearer token is required'),
    },
    {
      name: 'Host localhost:PORT and no token, where none is needed',
      target: '/status',
      headers: { Host: 'localhost:PORT' },
      status: 200,
      answer: status,
    },
  ];
  for (const c of cases) {
    it(`curl with ${c.name}: ${c.status}`, () => {
      const headers = Object.fromEntries(
        Object.entries(c.headers).map(([name, value]) => [
          name,
          value.replace('TOKEN', sandbox.token()).replace('PORT', String(bridge.port)),
        ]),
      );
      const answer = curl(c.target, headers);
      expectReceived(c.name, answer, { status: c.status, body: c.answer ?? { error: c.error } }, secrets());
    });
  }

  it('curl from another user is refused before anything is read', { skip: process.getuid() !== 0 && 'needs root' }, () => {
    const answer = curl('/status', {}, STRANGER);
    expectReceived('another user', answer, { status: 403, body: { error: 'the connection belongs to another user' } });
  });

  it('a request that repeats Host or Authorization is refused', async () => {
    const token = sandbox.token();
    const host = `Host: 127.0.0.1:${bridge.port}`;
    const heads = [
      `GET /status HTTP/1.1\r\n${host}\r\nHost: localhost:${bridge.port}\r\n\r\n`,
      `GET /echo HTTP/1.1\r\n${host}\r\nAuthorization: Bearer ${token}\r\nAuthorization: Bearer x\r\n\r\n`,
    ];
    for (const head of heads) {
      const [statusLine, ...rest] = (await exchange(bridge.port, head)).split('\r\n');
      expectReceived('a repeated header', { statusLine, body: rest.at(-1) }, {
        statusLine: 'HTTP/1.1 400 Bad Request',
        body: '{"error":"the request repeats a header that may come once"}',
      }, secrets());
    }
  });

  it('logs every request, never the token', () => {
    const log = bridge.summary().join('\n');
    if (log.includes(sandbox.token())) throw new Error('the bridge logged the token');
    expectReached('its log', 'the bridge', bridge.summary().slice(0, 4), [
      'GET /status (no token) 200',
      'GET /echo?from=host (token) 200',
      'POST /echo (token) 200',
      'GET /echo (token) 401 refused: the bearer token is not the stored one',
    ]);
  });
});

// Sends `text` on a new connection to 127.0.0.1:`port` and gives all that comes back.
function exchange(port, text) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const socket = net.connect(port, '127.0.0.1', () => socket.end(text));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    socket.on('error', reject);
  });
}
