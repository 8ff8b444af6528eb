#include "host_tool/tool_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "base/files.h"
#include "base/os_error.h"
#include "native_messaging/host_log.h"

namespace kestrovin {
namespace {

// What a user who lists the configuration directory finds in the switch.
constexpr std::string_view kSwitchText =
    "While this file exists, every kestrovin-native-host that a browser starts appends one\n"
    "line per request to host.log beside it. Turn it off with: kestrovin-host-tool log off\n";

// The most of each file read: far more than any count of lines asked for, so that a log
// grown past its bound (or replaced by a huge file) is read from its end, not whole.
constexpr std::size_t kMaxTailBytes = 2 * kHostLogMaxBytes;

// The whole lines at the end of `path` ("" when it does not exist), each ended by a line
// feed. Failure: "could not read {path}: {os error}".
Result<std::string> log_file(const std::string& path) {
  Result<FileTail> tail = read_file_tail(path, kMaxTailBytes);
  if (!tail) return fail("could not read " + path + ": " + tail.error());
  std::string& content = tail->bytes;
  // A tail that begins inside a line begins after it.
  if (!tail->whole) content.erase(0, std::min(content.size(), content.find('\n') + 1));
  if (!content.empty() && !content.ends_with('\n')) content.push_back('\n');
  return std::move(content);
}

// The last `count` lines of `text`, whose lines each end with a line feed.
std::string_view last_lines(std::string_view text, std::size_t count) {
  std::size_t start = text.empty() ? 0 : text.size() - 1;  // before the last line feed
  std::size_t seen = 0;
  while (start > 0 && !(text[start - 1] == '\n' && ++seen == count)) --start;
  return text.substr(start);
}

}  // namespace

Result<bool> switch_host_log(const ConfigPaths& paths, bool on) {
  const std::string file = paths.host_log_switch();
  if (host_log_is_on(paths) == on) return false;
  if (on) {
    Result<void> written = paths.create_dir();
    if (written) written = replace_file_atomically(file, kSwitchText);
    if (!written) return fail("could not write " + file + ": " + written.error());
  } else if (const Result<bool> removed = remove_file(file); !removed) {
    return fail("could not remove " + file + ": " + removed.error());
  }
  return true;
}

LogLines last_log_lines(const ConfigPaths& paths, std::size_t count) {
  LogLines result;
  std::string both;
  for (const std::string& file : {paths.host_log_old(), paths.host_log()}) {
    Result<std::string> lines = log_file(file);
    if (lines) {
      both += *lines;
    } else {
      result.unreadable.push_back(std::move(lines.error()));
    }
  }
  result.lines = last_lines(both, count);
  return result;
}

}  // namespace kestrovin
