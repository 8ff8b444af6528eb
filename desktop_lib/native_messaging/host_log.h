#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/config_paths.h"
#include "base/unique_fd.h"
#include "native_messaging/host_loop.h"
#include "native_messaging/request_error.h"

namespace kestrovin {

// The size at which "host.log" becomes "host.log.1" (replacing the older one) and a new
// log is begun, so the two files never hold much more than twice this.
inline constexpr std::size_t kHostLogMaxBytes = 1024 * 1024;

// The text that stands for a failed request's error in the log: the form of it that its
// maker allows (`RequestError::for_log`), without what the extension or the bridge sent.
// Bytes outside printable ASCII are written as \xNN (and "\" as "\\"), so a line stays one
// line; a long text keeps its start and its end.
std::string log_error_text(const RequestError& error);

// The log line for one answered frame, line feed included: "{time} pid {pid} {origin}
// id {id} {action}: {ok or error text} ({milliseconds} ms)", with the error text of the
// refusal when one was sent instead; "(no request)" stands for the action of a frame that
// yielded none. `time` is a `log_time`.
std::string request_log_line(std::string_view time, long pid, std::string_view origin,
                             const AnsweredFrame& frame);

// "2026-12-16T05:30:44.123+01:00": `when` in local time with milliseconds and the offset.
std::string log_time(std::chrono::system_clock::time_point when);

// True when logging is switched on: the file "host.log.on" exists. One system call.
bool host_log_is_on(const ConfigPaths& paths);

// The request log of one host. Logging is switched on by the file "host.log.on" in the
// configuration directory; while it is on, each answered frame adds one line to
// "host.log", written in one append so that the lines of hosts running at once never mix.
// Whatever goes wrong with the log is passed over: it never disturbs the conversation.
class HostLog : public LoopObserver {
 public:
  // The log of a host that a browser started for `origin` (its first argument), or nullopt
  // when logging is off (checked with one system call) or the log cannot be opened.
  // `max_bytes` is the size at which the log is rotated.
  static std::optional<HostLog> open_if_on(const ConfigPaths& paths, std::string_view origin,
                                           std::size_t max_bytes = kHostLogMaxBytes);
  HostLog(HostLog&& other) noexcept = default;
  HostLog& operator=(HostLog&&) = delete;
  HostLog(const HostLog&) = delete;
  ~HostLog() override = default;

  void answered(const AnsweredFrame& frame) override;
  // Records the host's fatal end: `line` is what it writes to standard error.
  void ended(std::string_view line);

 private:
  HostLog(UniqueFd dir, UniqueFd file, std::string_view origin, std::size_t max_bytes);
  // Appends `line` unless logging was switched off meanwhile, rotating first when the log
  // would grow past its bound.
  void append(std::string_view line);
  // Opens "host.log" anew (creating it), in place of the file this log writes to.
  void reopen();
  // Renames "host.log" to "host.log.1" under the lock of the file being renamed, unless
  // another host did so meanwhile, and goes on in the new "host.log". Where the rename
  // fails, the log is emptied instead; where the lock is held too long, this host stops
  // logging. Either way the log keeps its bound.
  void rotate();

  // The configuration directory, reached once through the checked walk: every later
  // operation names its file relative to it, so no link planted on the way is followed.
  UniqueFd dir_;
  UniqueFd file_;  // none once the log cannot be written any more
  std::string origin_;
  std::size_t max_bytes_;
  long pid_;
};

}  // namespace kestrovin
