// Chrome starts a host for every one-off message, so several hosts may append to the log at
// once. Each line goes out in one write() on a descriptor opened with O_APPEND, which the
// kernel places at the end of the file whole. Rotation is a rename: only a host holding the
// lock of the file it renames may rename it, and it checks first that "host.log" still
// names that file; every host looks before each line whether "host.log" still names the
// file it writes to, and opens the new one when it does not.

#include "native_messaging/host_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>
#include <utility>

#include "base/safe_path.h"

namespace kestrovin {
namespace {

// Enough of an error text to tell what went wrong: its start names the failure, its end
// the system's reason.
constexpr std::size_t kMaxErrorBytes = 400;
constexpr std::size_t kMaxOriginBytes = 100;
constexpr std::string_view kCut = "...";
constexpr mode_t kLogMode = 0600;
constexpr int kRotationLockAttempts = 100;
constexpr std::chrono::milliseconds kRotationLockPause{10};

// `text` with every byte outside printable ASCII as \xNN and "\" doubled; a text longer
// than `max` loses its middle.
std::string loggable(std::string_view text, std::size_t max) {
  std::string out;
  auto append = [&out](std::string_view part) {
    for (const char c : part) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\\') {
        out += "\\\\";
      } else if (byte >= 0x20 && byte < 0x7F) {
        out += c;
      } else {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        out += escaped;
      }
    }
  };
  if (text.size() <= max) {
    append(text);
  } else {
    const std::size_t half = (max - kCut.size()) / 2;
    append(text.substr(0, half));
    out += kCut;
    append(text.substr(text.size() - half));
  }
  return out;
}

// "{time} pid {pid} {origin}", what every line starts with.
std::string line_start(std::string_view time, long pid, std::string_view origin) {
  std::string line(time);
  line.append(" pid ").append(std::to_string(pid)).append(" ");
  return line.append(origin.empty() ? "(no origin)" : loggable(origin, kMaxOriginBytes));
}

// An action the host does not know is named by the extension alone, so it is not logged.
std::string action_text(std::optional<std::string_view> action) {
  if (!action) return "(no request)";
  if (action->empty()) return "(unknown action)";
  return std::string(*action);
}

std::string milliseconds_text(std::chrono::steady_clock::duration took) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms",
                std::chrono::duration<double, std::milli>(took).count());
  return text;
}

// "host.log" in `dir`, opened for appending (created owner-only); -1 when it cannot be.
// Only a regular file is written: O_NONBLOCK keeps a FIFO planted there from holding the
// host in open() until a reader comes, and whatever opens that is not a regular file is
// let go. A log left readable to others is made owner-only before a line goes into it.
int open_log(int dir) {
  const std::string name(ConfigPaths::kHostLogFile);
  UniqueFd fd(::openat(
      dir, name.c_str(),
      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, kLogMode));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if ((st.st_mode & 07777) != kLogMode && ::fchmod(fd.get(), kLogMode) != 0) return -1;
  return fd.release();
}

// The size of the file `fd` is open on, when "host.log" in `dir` still names that file.
std::optional<std::size_t> size_if_named(int fd, int dir) {
  const std::string name(ConfigPaths::kHostLogFile);
  struct stat held;
  struct stat named;
  if (::fstat(fd, &held) != 0 || ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return std::nullopt;
  return static_cast<std::size_t>(held.st_size);
}

// Takes the lock of the log open on `fd` for a rotation, which holds it only for a rename;
// false when another process holds it for longer than a rotation could take.
bool lock_for_rotation(int fd) {
  for (int attempt = 0; attempt < kRotationLockAttempts; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    std::this_thread::sleep_for(kRotationLockPause);
  }
  return false;
}

}  // namespace

std::string log_error_text(const RequestError& error) {
  return loggable(error.for_log(), kMaxErrorBytes);
}

std::string request_log_line(std::string_view time, long pid, std::string_view origin,
                             const AnsweredFrame& frame) {
  const HostResponse& response = frame.response;
  std::string line = line_start(time, pid, origin);
  line.append(" id ").append(std::to_string(response.id)).append(" ");
  line.append(action_text(frame.action)).append(": ");
  if (!frame.refusal.empty()) {
    line.append(loggable(frame.refusal, kMaxErrorBytes));
  } else {
    line.append(response.ok() ? "ok" : log_error_text(response.result.error()));
  }
  return line.append(" (").append(milliseconds_text(frame.took)).append(")\n");
}

std::string log_time(std::chrono::system_clock::time_point when) {
  const auto since_epoch = when.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  if (::localtime_r(&whole, &local) == nullptr) return "(no time)";
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%c%02ld:%02ld", date, static_cast<int>(millis),
                offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

bool host_log_is_on(const ConfigPaths& paths) {
  return ::access(paths.host_log_switch().c_str(), F_OK) == 0;
}

std::optional<HostLog> HostLog::open_if_on(const ConfigPaths& paths, std::string_view origin,
                                           std::size_t max_bytes) {
  // The one system call that the log costs a host while it is off.
  if (!host_log_is_on(paths)) return std::nullopt;
  std::expected<UniqueFd, int> dir = open_directory(paths.dir(), MissingDirectories::kFail);
  if (!dir) return std::nullopt;
  UniqueFd file(open_log(dir->get()));
  if (!file) return std::nullopt;
  return HostLog(std::move(*dir), std::move(file), origin, max_bytes);
}

HostLog::HostLog(UniqueFd dir, UniqueFd file, std::string_view origin, std::size_t max_bytes)
    : dir_(std::move(dir)),
      file_(std::move(file)),
      origin_(origin),
      max_bytes_(max_bytes),
      pid_(::getpid()) {}

void HostLog::answered(const AnsweredFrame& frame) {
  append(request_log_line(log_time(std::chrono::system_clock::now()), pid_, origin_, frame));
}

void HostLog::ended(std::string_view line) {
  std::string text = line_start(log_time(std::chrono::system_clock::now()), pid_, origin_);
  append(text.append(" ended: ").append(loggable(line, kMaxErrorBytes)).append("\n"));
}

void HostLog::append(std::string_view line) {
  if (!file_) return;
  // Switched off meanwhile: a host on a long-lived port stops logging as well.
  const std::string switch_name(ConfigPaths::kHostLogSwitchFile);
  struct stat st;
  if (::fstatat(dir_.get(), switch_name.c_str(), &st, 0) != 0) {
    file_ = UniqueFd();
    return;
  }
  // A few rounds at most: other hosts may rotate the log between two looks at it.
  for (int round = 0; round < 3 && file_; ++round) {
    const std::optional<std::size_t> size = size_if_named(file_.get(), dir_.get());
    if (!size) {
      reopen();
    } else if (*size > 0 && *size + line.size() > max_bytes_) {
      rotate();
    } else {
      break;
    }
  }
  if (!file_) return;
  // One write, so that the line lands whole; a short write (a full disk) is let be.
  while (::write(file_.get(), line.data(), line.size()) < 0 && errno == EINTR) {
  }
}

void HostLog::reopen() { file_ = UniqueFd(open_log(dir_.get())); }

void HostLog::rotate() {
  if (!lock_for_rotation(file_.get())) {
    // Held for so long by another process: this host stops logging rather than wait.
    file_ = UniqueFd();
    return;
  }
  if (size_if_named(file_.get(), dir_.get())) {
    const std::string log(ConfigPaths::kHostLogFile);
    const std::string old(ConfigPaths::kHostLogOldFile);
    // Whatever stands at "host.log.1" (a directory, say) must not let the log grow past its
    // bound: where the log cannot be renamed over it, the log starts anew.
    if (::renameat(dir_.get(), log.c_str(), dir_.get(), old.c_str()) != 0) {
      static_cast<void>(::ftruncate(file_.get(), 0));
      static_cast<void>(::flock(file_.get(), LOCK_UN));
      return;
    }
  }
  reopen();  // closing the renamed file releases its lock
}

}  // namespace kestrovin
