#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/os_error.h"
#include "base/text.h"

namespace kestrovin {
namespace {

constexpr mode_t kLockMode = 0600;
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{50};
// Rounds of finding the lock file gone or replaced by the time it was opened or locked.
constexpr int kMaxRounds = 16;

// What stands at the lock file's name, by its own status (a link is not followed) and the
// owner of the directory that holds it.
enum class Standing { kLockFile, kDirectory, kMisplaced };

// A lock file is a regular file of this user or of the directory's owner, which nobody else
// can open (mode 0600). Anything else would turn locking off or hand it to
// someone else: a link (even the user's own) or a FIFO cannot be opened as the lock file,
// and another user's file could be held by that user for ever.
Standing standing_of(const struct stat& st, uid_t dir_owner) {
  if (S_ISDIR(st.st_mode)) return Standing::kDirectory;
  if (S_ISREG(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == dir_owner)) {
    return Standing::kLockFile;
  }
  return Standing::kMisplaced;
}

// What an entry that is no lock file is, in words.
std::string kind_of(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISDIR(st.st_mode)) return "a directory";
  return "another user's file";
}

std::expected<struct stat, int> entry_status(int dir) {
  struct stat st;
  if (::fstatat(dir, std::string(kLockFileName).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(errno);
  }
  return st;
}

uid_t owner_of(int dir) {
  struct stat st;
  return ::fstat(dir, &st) == 0 ? st.st_uid : ::geteuid();
}

// Makes the lock file, unless an entry stands there. A file made by root in another user's
// directory is given to that user, so that root's run leaves nothing that locks the user
// out. Failure: the errno (EEXIST when an entry stands there).
std::expected<UniqueFd, int> make_lock_file(int dir) {
  UniqueFd fd(::openat(dir, std::string(kLockFileName).c_str(),
                       O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLockMode));
  if (!fd) return std::unexpected(errno);
  struct stat owner;
  if (::geteuid() == 0 && ::fstat(dir, &owner) == 0 && owner.st_uid != 0) {
    static_cast<void>(::fchown(fd.get(), owner.st_uid, owner.st_gid));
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

std::unexpected<std::string> timed_out(const std::string& shown_name) {
  return fail("timed out waiting for the lock " + shown_name +
              ": another process has held it for " + std::to_string(kLockWait.count()) + " s");
}

// Removes what stands at the lock file's name in `dir` unless it has become a lock file.
// Lockers that found the same misplaced entry take turns under the directory's own lock,
// each looking again first: so a lock file that one of them has made meanwhile, and that
// someone may hold, is never removed.
Result<void> remove_misplaced(int dir, const std::string& shown_name) {
  const UniqueFd whole(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!whole) return fail("cannot lock " + shown_name + ": " + os_error_text(errno));
  if (!lock_within_wait(whole.get())) return timed_out(shown_name);
  const std::expected<struct stat, int> st = entry_status(dir);
  const uid_t owner = owner_of(dir);
  if (!st || standing_of(*st, owner) != Standing::kMisplaced) return {};
  if (::unlinkat(dir, std::string(kLockFileName).c_str(), 0) != 0 && errno != ENOENT) {
    return fail("cannot lock " + shown_name + ": " + kind_of(*st) +
                " stands there and cannot be removed (" + os_error_text(errno) + ")");
  }
  return {};
}

// How one round of looking for the lock file ended.
enum class Round {
  kOpened,     // `fd` holds the lock file
  kLookAgain,  // it changed meanwhile, or what stood there was removed
  kNoFile,     // no file can be made there: the directory takes no new files, or has gone
};
struct Opened {
  Round round;
  UniqueFd fd;
};

// The lock file in `dir`, opened: made when missing, put in place of anything else but a
// directory. Failure: a directory stands there, or the text of what else went wrong.
Result<Opened> open_lock_file(int dir, const std::string& shown_name) {
  std::expected<UniqueFd, int> made = make_lock_file(dir);
  if (made) return Opened{Round::kOpened, std::move(*made)};
  if (made.error() != EEXIST) return Opened{Round::kNoFile, {}};
  const std::expected<struct stat, int> st = entry_status(dir);
  if (!st) return Opened{st.error() == ENOENT ? Round::kLookAgain : Round::kNoFile, {}};
  switch (standing_of(*st, owner_of(dir))) {
    case Standing::kDirectory:
      return fail("cannot lock " + shown_name + ": it is a directory");
    case Standing::kMisplaced:
      KV_TRY(remove_misplaced(dir, shown_name));
      return Opened{Round::kLookAgain, {}};
    case Standing::kLockFile:
      break;
  }
  UniqueFd fd(::openat(dir, std::string(kLockFileName).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd && (errno == ENOENT || errno == ELOOP)) return Opened{Round::kLookAgain, {}};
  if (!fd) return fail("cannot lock " + shown_name + ": " + os_error_text(errno));
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0 || opened.st_ino != st->st_ino ||
      opened.st_dev != st->st_dev) {
    return Opened{Round::kLookAgain, {}};
  }
  // Made readable to others by hand: nobody else may open it from now on.
  if ((opened.st_mode & 077) != 0 && opened.st_uid == ::geteuid()) {
    static_cast<void>(::fchmod(fd.get(), kLockMode));
  }
  return Opened{Round::kOpened, std::move(fd)};
}

// True when the lock file that `fd` holds still stands at its name in `dir`.
bool still_in_place(int dir, int fd) {
  struct stat held;
  const std::expected<struct stat, int> st = entry_status(dir);
  return st && ::fstat(fd, &held) == 0 && held.st_ino == st->st_ino && held.st_dev == st->st_dev;
}

}  // namespace

Result<std::optional<FileLock>> FileLock::lock_in(int dir, const std::string& shown_name) {
  for (int round = 0; round < kMaxRounds; ++round) {
    Result<Opened> opened = open_lock_file(dir, shown_name);
    if (!opened) return fail(std::move(opened.error()));
    if (opened->round == Round::kNoFile) return std::optional<FileLock>();
    if (opened->round == Round::kLookAgain) continue;
    if (!lock_within_wait(opened->fd.get())) return timed_out(shown_name);
    // What this process opened may have been taken away while it waited (by hand, or by a
    // locker of another user that found it misplaced): a lock on a file that no other
    // locker can find any more holds nobody off.
    if (still_in_place(dir, opened->fd.get())) {
      return std::optional<FileLock>(FileLock(std::move(opened->fd)));
    }
  }
  return fail("cannot lock " + shown_name + ": it keeps being replaced");
}

FileLock::~FileLock() {
  if (fd_) static_cast<void>(::flock(fd_.get(), LOCK_UN));
}

Result<std::optional<FileLock>> FileLock::in_directory(const std::string& path) {
  const std::expected<UniqueFd, int> dir = open_directory(path, MissingDirectories::kFail);
  if (!dir) return std::optional<FileLock>();
  return lock_in(dir->get(), join_path(path, kLockFileName));
}

Result<std::optional<FileLock>> FileLock::in_directory_of(const PathAt& where) {
  return lock_in(where.dir(), std::string(kLockFileName));
}

std::optional<MisplacedLockFile> misplaced_lock_file(const std::string& dir) {
  const std::expected<UniqueFd, int> opened = open_directory(dir, MissingDirectories::kFail);
  if (!opened) return std::nullopt;
  const std::expected<struct stat, int> st = entry_status(opened->get());
  if (!st) return std::nullopt;
  const uid_t owner = owner_of(opened->get());
  switch (standing_of(*st, owner)) {
    case Standing::kLockFile:
      return std::nullopt;
    case Standing::kDirectory:
      return MisplacedLockFile{.what = kind_of(*st), .locking = Locking::kRefused};
    case Standing::kMisplaced:
      break;
  }
  return MisplacedLockFile{.what = kind_of(*st), .locking = Locking::kReplaces};
}

}  // namespace kestrovin
