#include "native_messaging/host_main.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/standard_streams.h"
#include "native_messaging/frames.h"
#include "native_messaging/host_context.h"
#include "native_messaging/host_log.h"
#include "native_messaging/host_loop.h"
#include "registration/extension_ids.h"

namespace kestrovin {
namespace {

// A host on a long-lived port relays one answer after another, each read into blocks of a
// few hundred KiB that are freed before the next. glibc would hand such blocks back to
// the system as soon as they are freed and fault fresh pages in for the next answer,
// which costs more than the relay itself. Blocks below 1 MiB come from the heap, and up
// to 8 MiB of freed heap is kept for the next message; larger blocks (a frame or answer
// of a MiB or more, and its document) are still mapped for themselves and returned at
// once, so they do not stay resident.
constexpr int kMmapThreshold = 1 << 20;
constexpr int kTrimThreshold = 8 << 20;

// Chromium gives the caller's origin as the one argument; Firefox gives the manifest's path,
// then the add-on's id.
std::string_view caller_of(int argc, char** argv) {
  if (argc < 2) return "";
  const std::string_view first = argv[1];
  if (argc > 2 && !first.starts_with(kExtensionOriginPrefix)) return argv[2];
  return first;
}

}  // namespace

int native_host_main(int argc, char** argv) {
  open_closed_standard_streams();
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  // A browser that has gone away must show up as a failed write, not kill the host.
  signal(SIGPIPE, SIG_IGN);
  FdSource in(STDIN_FILENO);
  FdSink out(STDOUT_FILENO);
  FrameReader reader(in);
  const HostContext host = host_context(process_env());
  const std::string_view origin = caller_of(argc, argv);
  std::optional<HostLog> log = HostLog::open_if_on(host.paths, origin);
  Result<void> ended = run_host_loop(host, reader, out, log ? &*log : nullptr);
  if (ended) return 0;
  const std::string line = "kestrovin-native-host: " + ended.error();
  FdSink err(STDERR_FILENO);
  // Nothing is left to report a failure to write this line to.
  static_cast<void>(err.write(line + "\n"));
  if (log) log->ended(line);
  return 1;
}

}  // namespace kestrovin
