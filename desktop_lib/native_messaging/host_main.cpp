#include "native_messaging/host_main.h"

#include <signal.h>
#include <unistd.h>

#include <string>

#include "base/env.h"
#include "native_messaging/frames.h"
#include "native_messaging/host_loop.h"

namespace kestrovin {

int native_host_main() {
  // A browser that has gone away must show up as a failed write, not kill the host.
  signal(SIGPIPE, SIG_IGN);
  FdSource in(STDIN_FILENO);
  FdSink out(STDOUT_FILENO);
  FrameReader reader(in);
  Result<void> ended = run_host_loop(process_env(), reader, out);
  if (ended) return 0;
  FdSink err(STDERR_FILENO);
  // Nothing is left to report a failure to write this line to.
  static_cast<void>(err.write("kestrovin-native-host: " + ended.error() + "\n"));
  return 1;
}

}  // namespace kestrovin
