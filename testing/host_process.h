#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/child_process.h"

namespace kestrovin::testing {

// The argument a browser passes when the extension starts the host.
inline constexpr std::string_view kExtensionOrigin =
    "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

// The 4-byte native-order length field of a frame announcing `length` bytes.
std::string length_field(std::uint32_t length);
// One frame: the length field, then `json` as it is.
std::string frame(std::string_view json);
// The texts of the consecutive frames in `bytes`; bytes left over after the last whole
// frame are a test failure.
std::vector<std::string> unframe(std::string_view bytes);

// An environment holding only HOME=`home` and XDG_CONFIG_HOME=`home`/.config.
std::vector<std::string> home_env(const std::string& home);

// Writes at `path` a script that runs `binary`, with the arguments it is given, as user and
// group 65534 without other groups (setpriv). False, with nothing written, when this
// process is not root or there is no setpriv: the caller then skips.
bool write_unprivileged_host(const std::string& path, const std::string& binary);

struct HostRun {
  int exit_status = -1;  // the exit code, or 128 + the signal number when killed
  std::string out;
  std::string err;
};

// Runs `binary` with `kExtensionOrigin` as its argument and exactly `env` ("NAME=value"
// entries) as its environment, writes `input` to its standard input and closes it, and
// collects both output streams until the program ends. A program still running after a
// generous deadline is killed and fails the test.
HostRun run_host(std::string_view input, const std::vector<std::string>& env,
                 const std::string& binary);

#ifdef KV_HOST_BINARY
// The host built with the process-level tests.
inline std::string default_host_binary() { return KV_HOST_BINARY; }
inline HostRun run_host(std::string_view input, const std::vector<std::string>& env) {
  return run_host(input, env, default_host_binary());
}
#endif

// A host started like `run_host` starts it, for a conversation step by step. Both output
// streams are drained while sending, so neither side can block the other. A host still
// running when the object dies is killed.
class HostProcess {
 public:
  // `in`: the host's standard input; on anything but a pipe, `send` has nowhere to write.
  HostProcess(const std::vector<std::string>& env, const std::string& binary,
              const ChildStream& in = ChildStream::pipe());
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Writes one frame holding `json`.
  void send(std::string_view json);
  // Writes `bytes` as they are (partial or malformed frames). Bytes the host no longer
  // accepts (its standard input closed) are dropped.
  void send_bytes(std::string_view bytes);
  // The text of the next frame the host writes. A test failure and "" when the host closes
  // its output first or nothing arrives before a generous deadline.
  std::string receive();
  // Ends the host's input, as a browser does when the extension disconnects.
  void close_stdin();
  // Closes the reading end of the host's output, as a browser does when it goes away.
  void close_stdout();
  // Reads both output streams to their end and gives the exit status (as in `HostRun`).
  // The host must end on its own: call `close_stdin` first unless it exits by itself.
  int wait();
  // Output bytes written but not yet taken by `receive`; everything written to stderr.
  const std::string& unread_output() const { return out_; }
  const std::string& err() const { return err_; }
  // The host's process id (for a look at /proc while it runs).
  pid_t pid() const { return child_.pid(); }

 private:
  // Moves bytes in both directions until `done` holds; false when the deadline passes first.
  bool pump_until(const std::function<bool()>& done);
  void pump_once(int timeout_ms);
  void write_ready();
  // Appends what `fd` has to `into`; false when the stream has ended (or failed).
  static bool read_ready(int fd, std::string& into);

  ChildProcess child_;
  std::string pending_;
  std::size_t pending_offset_ = 0;
  std::string out_;
  std::string err_;
  int status_ = -1;
};

}  // namespace kestrovin::testing
