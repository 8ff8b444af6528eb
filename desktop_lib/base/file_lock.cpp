#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/text.h"

namespace kestrovin {
namespace {

constexpr mode_t kLockMode = 0600;
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{50};

// Opens the lock file in `dir`, making it when missing. A file made by root in another
// user's directory is given to that user, so that root's run leaves nothing that locks the
// user out. nullopt when it cannot be had.
std::optional<UniqueFd> open_lock_file(int dir) {
  const std::string name(kLockFileName);
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  UniqueFd fd(::openat(dir, name.c_str(), kFlags | O_CREAT | O_EXCL, kLockMode));
  if (fd) {
    struct stat owner;
    if (::geteuid() == 0 && ::fstat(dir, &owner) == 0 && owner.st_uid != 0) {
      static_cast<void>(::fchown(fd.get(), owner.st_uid, owner.st_gid));
    }
  } else if (errno == EEXIST) {
    fd = UniqueFd(::openat(dir, name.c_str(), kFlags));
  }
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Made readable to others by hand: nobody else may open it from now on.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
    static_cast<void>(::fchmod(fd.get(), kLockMode));
  }
  return fd;
}

// Takes the exclusive lock on `fd`, waiting at most `kLockWait`: false when it is held
// elsewhere all that time.
bool lock_within_wait(int fd) {
  // flock cannot be given a time limit, so the waiter asks again with growing pauses.
  const auto deadline = std::chrono::steady_clock::now() + kLockWait;
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    // Any other failure (a file system without locks) lets the writer go on unserialised.
    if (errno != EWOULDBLOCK) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace

Result<std::optional<FileLock>> FileLock::lock_in(int dir, const std::string& shown_name) {
  std::optional<UniqueFd> fd = open_lock_file(dir);
  if (!fd) return std::optional<FileLock>();
  if (!lock_within_wait(fd->get())) {
    return fail("timed out waiting for the lock " + shown_name +
                ": another process has held it for " + std::to_string(kLockWait.count()) + " s");
  }
  return std::optional<FileLock>(FileLock(std::move(*fd)));
}

Result<std::optional<FileLock>> FileLock::in_directory(const std::string& path) {
  const std::expected<UniqueFd, int> dir = open_directory(path, MissingDirectories::kFail);
  if (!dir) return std::optional<FileLock>();
  return lock_in(dir->get(), join_path(path, kLockFileName));
}

Result<std::optional<FileLock>> FileLock::in_directory_of(const PathAt& where) {
  return lock_in(where.dir(), std::string(kLockFileName));
}

}  // namespace kestrovin
