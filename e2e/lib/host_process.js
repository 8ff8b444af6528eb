// The host binary run directly, as the desktop application does to bootstrap the
// registration, and the host processes found running on the machine.
import { spawn } from 'node:child_process';
import fs from 'node:fs';

// One native message: 4-byte little-endian length, then the JSON text.
export function encodeFrame(message) {
  const text = Buffer.from(JSON.stringify(message), 'utf8');
  const length = Buffer.alloc(4);
  length.writeUInt32LE(text.length, 0);
  return Buffer.concat([length, text]);
}

// Splits `bytes` into frames; gives {messages, rest} with the bytes of an unfinished frame.
export function decodeFrames(bytes) {
  const messages = [];
  let offset = 0;
  while (bytes.length - offset >= 4) {
    const length = bytes.readUInt32LE(offset);
    if (bytes.length - offset - 4 < length) break;
    messages.push(JSON.parse(bytes.subarray(offset + 4, offset + 4 + length).toString('utf8')));
    offset += 4 + length;
  }
  return { messages, rest: bytes.subarray(offset) };
}

// Runs the host with `env`, sends `requests` as frames, ends its input and waits for it to
// exit. Gives {responses, status, signal, stderr, rest}.
export function runHost(binary, requests, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    child.on('error', reject);
    child.on('close', (status, signal) => {
      let decoded;
      try {
        decoded = decodeFrames(Buffer.concat(out));
      } catch (e) {
        reject(new Error(`the host wrote a frame that is not JSON: ${e.message}`));
        return;
      }
      resolve({
        responses: decoded.messages,
        rest: decoded.rest.length,
        status,
        signal,
        stderr: Buffer.concat(err).toString('utf8'),
      });
    });
    child.stdin.on('error', () => {}); // a host that exits early shows in its status
    child.stdin.end(Buffer.concat(requests.map(encodeFrame)));
  });
}

// The ids of running processes of `binary` whose environment holds `marker` (a
// "NAME=value" entry), so that hosts of other runs on the same machine are not counted.
export function runningHosts(binary, marker) {
  const target = fs.realpathSync(binary);
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = fs.readlinkSync(`/proc/${entry}/exe`).replace(/ \(deleted\)$/, '');
      if (exe !== target) continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(marker)) found.push(Number(entry));
    } catch {
      // Gone meanwhile, a zombie, or not ours to look at.
    }
  }
  return found;
}
