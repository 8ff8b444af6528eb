#include "host_tool/tool_log.h"

#include <sys/stat.h>
#include <unistd.h>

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

// Hosts appending at once may take a log a few lines past its bound before one of them
// rotates it.
constexpr std::size_t kMaxLogFileBytes = 2 * kHostLogMaxBytes;

// The content of `path`, "" when it does not exist.
Result<std::string> log_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  Result<std::string> content = read_file_bytes(path, kMaxLogFileBytes);
  if (!content) return fail("could not read " + path + ": " + content.error());
  if (!content->empty() && !content->ends_with('\n')) content->push_back('\n');
  return content;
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
  } else if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    const int error_number = errno;
    return fail("could not remove " + file + ": " + os_error_text(error_number));
  }
  return true;
}

Result<std::string> last_log_lines(const ConfigPaths& paths, std::size_t count) {
  Result<std::string> old_lines = log_file(paths.host_log_old());
  if (!old_lines) return old_lines;
  Result<std::string> lines = log_file(paths.host_log());
  if (!lines) return lines;
  const std::string both = *old_lines + *lines;
  return std::string(last_lines(both, count));
}

}  // namespace kestrovin
