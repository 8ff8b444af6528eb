// A native host that answers with a message longer than the 1,048,576 bytes of JSON a browser
// accepts from a host, whatever it is asked; then it waits for its input to end.
import os from 'node:os';

const text = Buffer.from(JSON.stringify({ id: 1, ok: true, data: 'x'.repeat(1048576) }), 'utf8');
const length = Buffer.alloc(4);
if (os.endianness() === 'LE') length.writeUInt32LE(text.length);
else length.writeUInt32BE(text.length);
process.stdout.write(Buffer.concat([length, text]));
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
