// The test add-on's background page, a module. Firefox offers no way for a test to call into
// it, so the add-on calls the test instead: it announces itself to the test's channel (the URL
// in channel_url.js, written when the test assembles the add-on), then keeps asking the channel
// for the next command, runs each with the calls of native.js (through the client library,
// shared with the Chromium extension) and posts back exactly what they gave. A command runs on
// its own: one that never ends holds up no other.
import { KV_CHANNEL_URL } from './channel_url.js';
import { callThroughLibrary } from './native.js';

const COMMANDS = {
  call: ({ options, calls }) => callThroughLibrary(options, calls),
};

// While the test's channel cannot be reached (not yet, or no more), try again after this.
const RETRY_MS = 250;
// How often a result is offered before it is given up (the test then reports no result).
const RESULT_TRIES = 3;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function post(path, body) {
  const answer = await fetch(`${KV_CHANNEL_URL}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!answer.ok) throw new Error(`${path}: status ${answer.status}`);
}

// The next command, or null when the channel had none to give for a while.
async function nextCommand() {
  const answer = await fetch(`${KV_CHANNEL_URL}/next`, { cache: 'no-store' });
  if (answer.status === 204) return null;
  if (!answer.ok) throw new Error(`/next: status ${answer.status}`);
  return answer.json();
}

async function run(command) {
  const handler = COMMANDS[command.op];
  if (!handler) return { seq: command.seq, failure: `the add-on has no command "${command.op}"` };
  try {
    return { seq: command.seq, result: await handler(command.arg) };
  } catch (err) {
    return { seq: command.seq, failure: `${command.op} threw: ${err && err.message ? err.message : err}` };
  }
}

async function answer(command) {
  const message = await run(command);
  for (let tries = 1; ; tries += 1) {
    try {
      await post('/result', message);
      return;
    } catch {
      if (tries === RESULT_TRIES) return;
      await pause(RETRY_MS);
    }
  }
}

async function serve() {
  for (;;) {
    try {
      await post('/hello', { id: browser.runtime.id, userAgent: navigator.userAgent });
      break;
    } catch {
      await pause(RETRY_MS);
    }
  }
  for (;;) {
    try {
      const command = await nextCommand();
      if (command) answer(command);
    } catch {
      await pause(RETRY_MS);
    }
  }
}

serve();
