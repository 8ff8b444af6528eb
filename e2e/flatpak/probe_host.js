// A native host that records how it was started, then answers one message: its arguments,
// working directory, environment and the command name of the process that started it, as
// one JSON line appended to the file named by its first argument (the launcher passes it
// before the browser's arguments). The answer is {"id":1,"ok":true,"data":"probed"}.
import fs from 'node:fs';
import os from 'node:os';

const [record, ...browserArgs] = process.argv.slice(2);

function parentCommand() {
  try {
    const stat = fs.readFileSync(`/proc/${process.ppid}/stat`, 'utf8');
    return stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
  } catch (err) {
    return `unreadable: ${err.code}`;
  }
}

fs.appendFileSync(
  record,
  `${JSON.stringify({ argv: browserArgs, cwd: process.cwd(), env: process.env, parent: parentCommand() })}\n`,
);

const text = Buffer.from(JSON.stringify({ id: 1, ok: true, data: 'probed' }), 'utf8');
const length = Buffer.alloc(4);
if (os.endianness() === 'LE') length.writeUInt32LE(text.length);
else length.writeUInt32BE(text.length);
// Answers once the message is there, and ends with its input.
process.stdin.once('data', () => process.stdout.write(Buffer.concat([length, text])));
process.stdin.on('end', () => process.exit(0));
