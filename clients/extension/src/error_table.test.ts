import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { ERROR_TABLE, HINTS, classify, errorFromText } from './error_table.js';

// One text per row of the table, as the browsers and the host write them, and what it must
// come to. The last ones fall through every row.
const CASES = [
  { text: 'Specified native messaging host not found.', code: 'HOST_NOT_FOUND' },
  { text: 'Access to the specified native messaging host is forbidden.', code: 'FORBIDDEN' },
  { text: 'Native host has exited.', code: 'HOST_EXITED' },
  { text: 'Error when communicating with the native messaging host.', code: 'COMMUNICATION' },
  { text: 'No such native application com.kestrovin.bridge', code: 'HOST_NOT_FOUND' },
  {
    text: 'Native application tried to send a message of 2000012 bytes, which exceeds the limit of 1048576 bytes.',
    code: 'COMMUNICATION',
  },
  { text: 'An unexpected error occurred', code: 'HOST_EXITED' },
  { text: 'response too large: 2000036 bytes', code: 'RESPONSE_TOO_LARGE' },
  { text: 'message too large', code: 'REQUEST_TOO_LARGE' },
  {
    text: 'bridge request failed: http://127.0.0.1:37421/extension/session: status code 401',
    code: 'BRIDGE_HTTP',
    status: 401,
  },
  {
    text: 'bridge request failed: http://127.0.0.1:37421/status: status code 404 (redirected from http://127.0.0.1:37421/old)',
    code: 'BRIDGE_HTTP',
    status: 404,
  },
  { text: 'bridge HTTP 304: ', code: 'BRIDGE_HTTP', status: 304 },
  // The bridge's own text may hold the token in any encoding: it is not shown.
  {
    text: 'bridge HTTP 302: moved\nsee /status',
    code: 'BRIDGE_HTTP',
    status: 302,
    message: 'bridge HTTP 302: <bridge body>',
  },
  {
    text: 'bridge request failed: http://127.0.0.1:37421/status: Connection Failed: 127.0.0.1:37421 belongs to another user (uid 1001)',
    code: 'BRIDGE_FOREIGN',
  },
  {
    text: 'bridge request failed: http://127.0.0.1:37421/status: Connection Failed: Connect error: Connection refused (os error 111)',
    code: 'BRIDGE_UNREACHABLE',
  },
  {
    text: 'bridge request failed: http://127.0.0.1:37421/status: Network Error: timed out reading response',
    code: 'BRIDGE_UNREACHABLE',
  },
  { text: 'timed out reading response body', code: 'BRIDGE_UNREACHABLE' },
  { text: 'Native host path is not registered yet', code: 'NOT_REGISTERED' },
  { text: 'Kestrovin desktop path is not registered', code: 'NOT_REGISTERED' },
  { text: 'unknown action: Ping', code: 'HOST_ERROR' },
  { text: 'invalid request: missing field `action`', code: 'HOST_ERROR' },
  { text: 'Invalid Chromium extension id', code: 'HOST_ERROR' },
  { text: 'unsupported method: DELETE', code: 'HOST_ERROR' },
  { text: 'bridge request failed: Bad Header: invalid value for header Authorization', code: 'HOST_ERROR' },
  { text: 'expected value at line 1 column 1', code: 'HOST_ERROR' },
  // Not the whole text of a row: a reworded text must not pass for it.
  { text: 'Native host has exited', code: 'HOST_ERROR' },
  { text: 'the host said: Native host has exited.', code: 'HOST_ERROR' },
  { text: 'An unexpected error occurred.', code: 'HOST_ERROR' },
] as const;

describe('the error table', () => {
  for (const c of CASES) {
    it(`${JSON.stringify(c.text)} is ${c.code}`, () => {
      const status = 'status' in c ? c.status : undefined;
      const row = ERROR_TABLE.find((r) => r.pattern.test(c.text));
      assert.deepEqual(classify(c.text), { code: c.code, hint: row?.hint ?? HINTS.HOST_ERROR, status });
      const error = errorFromText(c.text);
      const message = 'message' in c ? c.message : c.text;
      assert.deepEqual([error.code, error.message, error.status], [c.code, message, status]);
    });
  }

  it('has a case above for every row', () => {
    const untested = ERROR_TABLE.filter((row) => !CASES.some((c) => row.pattern.test(c.text)));
    assert.deepEqual(untested.map((row) => String(row.pattern)), []);
  });

  it("gives Firefox's texts advice of their own where Chromium's does not fit", () => {
    assert.match(classify('No such native application com.kestrovin.bridge').hint, /allowed_extensions/);
    assert.match(classify('An unexpected error occurred').hint, /not JSON/);
  });

  it("says what another user's program on the bridge's port means", () => {
    const { hint } = classify(
      'bridge request failed: http://127.0.0.1:37421/status: Connection Failed: 127.0.0.1:37421 belongs to another user (uid 1001)',
    );
    for (const says of [/^Another user's program/, /sent it nothing/, /cannot serve/, /kestrovin-host-tool doctor/]) {
      assert.match(hint, says);
    }
  });

  it('gives each not-registered text the advice for its own file', () => {
    assert.match(classify('Native host path is not registered yet').hint, /kestrovin-host-tool register --host-path/);
    assert.match(classify('Kestrovin desktop path is not registered').hint, /^Start the Kestrovin desktop application once/);
  });
});
