// The test desktop application: the program "desktop-exe.path" names. When the host wakes
// the desktop it starts this program; it records how it was started (its arguments and
// where its standard streams lead) as one JSON line in the file KV_E2E_DESKTOP_RECORD names,
// then exits.
import fs from 'node:fs';

function streamTarget(fd) {
  try {
    return fs.readlinkSync(`/proc/self/fd/${fd}`);
  } catch (err) {
    return `unreadable: ${err.code}`;
  }
}

const record = {
  argv: process.argv.slice(2),
  stdin: streamTarget(0),
  stdout: streamTarget(1),
  stderr: streamTarget(2),
  pid: process.pid,
};

const file = process.env.KV_E2E_DESKTOP_RECORD;
if (file) fs.appendFileSync(file, `${JSON.stringify(record)}\n`);
