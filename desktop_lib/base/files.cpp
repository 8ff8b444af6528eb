#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include "base/ascii.h"
#include "base/byte_stream.h"
#include "base/os_error.h"
#include "base/text.h"

namespace kestrovin {
namespace {

constexpr int kMaxTemporaryNameAttempts = 100;
constexpr std::string_view kTemporarySuffix = ".tmp";

std::unexpected<std::string> fail_errno(int error_number) {
  return fail(os_error_text(error_number));
}

// Why a file of this kind cannot be read or replaced as a file; 0 for a regular file.
int not_a_file_error(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  return S_ISDIR(mode) ? EISDIR : ENXIO;
}

// Opens the regular file at `where` for reading. O_NONBLOCK: a FIFO would otherwise wait
// for a writer; it is refused once open, and a regular file ignores the flag.
std::expected<UniqueFd, int> open_regular_file(const PathAt& where, int flags) {
  UniqueFd fd(::openat(where.dir(), where.name().c_str(),
                       flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::unexpected(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (const int error_number = not_a_file_error(st.st_mode)) return std::unexpected(error_number);
  return fd;
}

Result<std::string> read_to_end(int fd, std::size_t max_bytes) {
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (got == 0) return content;
    // Checked while reading, not only by the size first seen: a file may grow meanwhile.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) return fail_errno(EFBIG);
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

// ".{target}.{pid}.{n}.tmp": unique within a process by its counter, among processes by
// the pid, which also tells a later writer whether the one that made it still runs.
std::string temporary_name(std::string_view target) {
  static std::atomic<unsigned long> counter{0};
  return "." + std::string(target) + "." + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + std::string(kTemporarySuffix);
}

// True when `entry` is a temporary file for `target` left by a process that has ended.
bool is_stale_temporary(std::string_view entry, std::string_view target) {
  if (!entry.starts_with('.') || !entry.ends_with(kTemporarySuffix)) return false;
  entry.remove_prefix(1);
  entry.remove_suffix(kTemporarySuffix.size());
  if (!entry.starts_with(target) || entry.size() <= target.size() || entry[target.size()] != '.') {
    return false;
  }
  entry.remove_prefix(target.size() + 1);
  const std::size_t dot = entry.find('.');
  if (dot == std::string_view::npos || !is_ascii_digits(entry.substr(0, dot)) ||
      !is_ascii_digits(entry.substr(dot + 1)) || dot > 9) {
    return false;
  }
  const pid_t pid = static_cast<pid_t>(std::stol(std::string(entry.substr(0, dot))));
  // EPERM means that the process runs, as another user.
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the temporary files for `where` that writers killed mid-write left behind.
void sweep_stale_temporaries(const PathAt& where) {
  const int listing = ::openat(where.dir(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* directory = ::fdopendir(listing);
  if (directory == nullptr) {
    ::close(listing);
    return;
  }
  while (const struct dirent* entry = ::readdir(directory)) {
    if (is_stale_temporary(entry->d_name, where.name())) {
      (void)::unlinkat(where.dir(), entry->d_name, 0);
    }
  }
  ::closedir(directory);
}

using Errno = std::unexpected<int>;

std::expected<void, int> fill_and_close(int fd, std::string_view content,
                                        std::optional<mode_t> exact_mode) {
  std::expected<void, int> done;
  if (exact_mode && ::fchmod(fd, *exact_mode) != 0) done = Errno(errno);
  if (done) done = write_all(fd, content);
  // Nothing may be published whose data is not on disk yet.
  if (done && ::fsync(fd) != 0) done = Errno(errno);
  if (::close(fd) != 0 && done) done = Errno(errno);
  return done;
}

// A complete file with a unique name beside `where`'s entry, removed when the object dies
// unless it was moved into place. `where` must outlive it.
class TemporaryFile {
 public:
  static std::expected<TemporaryFile, int> create(const PathAt& where, std::string_view content,
                                                  std::optional<mode_t> exact_mode) {
    sweep_stale_temporaries(where);
    for (int attempt = 0; attempt < kMaxTemporaryNameAttempts; ++attempt) {
      std::string name = temporary_name(where.name());
      const int fd =
          ::openat(where.dir(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                   exact_mode.value_or(0666));
      if (fd < 0) {
        if (errno == EEXIST) continue;  // a stale file of an earlier process with this pid
        return Errno(errno);
      }
      TemporaryFile file(where.dir(), std::move(name));
      if (std::expected<void, int> filled = fill_and_close(fd, content, exact_mode); !filled) {
        return Errno(filled.error());
      }
      return file;
    }
    return Errno(EEXIST);
  }
  TemporaryFile(TemporaryFile&& other) noexcept
      : dir_(other.dir_), name_(std::exchange(other.name_, std::string())) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!name_.empty()) (void)::unlinkat(dir_, name_.c_str(), 0);
  }

  std::expected<void, int> rename_over(const PathAt& where) {
    if (::renameat(dir_, name_.c_str(), where.dir(), where.name().c_str()) != 0) {
      return Errno(errno);
    }
    name_.clear();
    return {};
  }
  // True when linked as `where`, false when an entry was there first.
  std::expected<bool, int> link_as_new(const PathAt& where) const {
    if (::linkat(dir_, name_.c_str(), where.dir(), where.name().c_str(), 0) == 0) return true;
    if (errno == EEXIST) return false;
    return Errno(errno);
  }

 private:
  TemporaryFile(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  int dir_;
  std::string name_;  // empty once moved into place or moved from
};

// Truncates the regular file at `where` and writes `content` into it: a reader may see it
// half-written, so only for a directory that takes no new files.
std::expected<void, int> overwrite_in_place(const PathAt& where, std::string_view content,
                                            std::optional<mode_t> exact_mode) {
  std::expected<UniqueFd, int> fd = open_regular_file(where, O_WRONLY);
  if (!fd) return Errno(fd.error());
  if (::ftruncate(fd->get(), 0) != 0) return Errno(errno);
  if (exact_mode && ::fchmod(fd->get(), *exact_mode) != 0) return Errno(errno);
  std::expected<void, int> done = write_all(fd->get(), content);
  if (::close(fd->release()) != 0 && done) done = Errno(errno);
  return done;
}

// No hard links: the file is made exclusively and filled under its directory's lock.
std::expected<bool, int> create_exclusively_under_lock(const PathAt& where,
                                                       std::string_view content,
                                                       mode_t exact_mode) {
  // Best effort: unlocked, a reader may replace a file still being written; that is all.
  const Result<std::optional<FileLock>> lock = FileLock::in_directory_of(where);
  const int fd = ::openat(where.dir(), where.name().c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exact_mode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return Errno(errno);
  }
  if (std::expected<void, int> filled = fill_and_close(fd, content, exact_mode); !filled) {
    // Still under the lock: nobody has taken the half-written file for a finished one.
    (void)::unlinkat(where.dir(), where.name().c_str(), 0);
    return Errno(filled.error());
  }
  return true;
}

Result<void> set_mode_at(const PathAt& where, mode_t mode) {
  const std::expected<UniqueFd, int> readable = open_regular_file(where, O_RDONLY);
  if (readable) {
    if (::fchmod(readable->get(), mode) != 0) return fail_errno(errno);
    return {};
  }
  if (readable.error() != EACCES) return fail_errno(readable.error());
  // Its owner may change the mode of a file it cannot read. An O_PATH descriptor needs no
  // permission, and while fchmod refuses one, its /proc entry names that very file.
  const UniqueFd fd(::openat(where.dir(), where.name().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) return fail_errno(errno);
  if (const int error_number = not_a_file_error(st.st_mode)) return fail_errno(error_number);
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (::chmod(self.c_str(), mode) != 0) return fail_errno(errno);
  return {};
}

}  // namespace

Result<std::string> read_file_bytes(const std::string& path, std::size_t max_bytes) {
  const std::expected<PathAt, int> where = locate(path, LastLink::kFollow);
  if (!where) return fail_errno(where.error());
  return read_file_bytes(*where, max_bytes);
}

Result<std::string> read_file_bytes(const PathAt& where, std::size_t max_bytes) {
  const std::expected<UniqueFd, int> fd = open_regular_file(where, O_RDONLY);
  if (!fd) return fail_errno(fd.error());
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return fail_errno(errno);
  if (static_cast<std::size_t>(st.st_size) > max_bytes) return fail_errno(EFBIG);
  return read_to_end(fd->get(), max_bytes);
}

Result<std::string> read_text_file(const std::string& path) {
  Result<std::string> content = read_file_bytes(path);
  if (content && !is_valid_utf8(*content)) return fail(std::string(kNotUtf8Text));
  return content;
}

Result<std::string> read_text_file(const PathAt& where) {
  Result<std::string> content = read_file_bytes(where);
  if (content && !is_valid_utf8(*content)) return fail(std::string(kNotUtf8Text));
  return content;
}

Result<std::optional<OwnedText>> read_owned_text_file(const std::string& path) {
  const std::expected<PathAt, int> where = locate(path, LastLink::kFollow);
  if (!where && where.error() == ENOENT) return std::nullopt;
  if (!where) return fail_errno(where.error());
  const std::expected<UniqueFd, int> fd = open_regular_file(*where, O_RDONLY);
  if (!fd && fd.error() == ENOENT) return std::nullopt;
  if (!fd) return fail_errno(fd.error());
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return fail_errno(errno);
  if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes) return fail_errno(EFBIG);
  Result<std::string> text = read_to_end(fd->get(), kMaxFileBytes);
  if (!text) return fail(std::move(text.error()));
  if (!is_valid_utf8(*text)) return fail(std::string(kNotUtf8Text));
  return OwnedText{std::move(*text), st.st_uid};
}

Result<void> create_directories(const std::string& path, std::optional<mode_t> new_mode) {
  if (path.empty()) return {};
  std::expected<UniqueFd, int> dir = open_directory(path, MissingDirectories::kCreate, new_mode);
  if (!dir) return fail_errno(dir.error());
  return {};
}

Result<void> set_file_mode(const std::string& path, mode_t mode) {
  const std::expected<PathAt, int> where = locate(path, LastLink::kFollow);
  if (!where) return fail_errno(where.error());
  return set_mode_at(*where, mode);
}

Result<void> replace_file_atomically(const std::string& path, std::string_view content,
                                     std::optional<mode_t> exact_mode) {
  std::expected<PathAt, int> where = locate(path, LastLink::kFollow);
  if (!where) return fail_errno(where.error());
  std::optional<mode_t> kept_mode = exact_mode;
  if (std::expected<struct stat, int> st = where->status()) {
    if (const int error_number = not_a_file_error(st->st_mode)) return fail_errno(error_number);
    // A file its owner made read-only is left alone, as writing it in place would.
    if (::faccessat(where->dir(), where->name().c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) !=
        0) {
      return fail_errno(errno);
    }
    if (!exact_mode) kept_mode = st->st_mode & 07777;
  } else if (st.error() != ENOENT) {
    return fail_errno(st.error());
  }
  return replace_file_at(*where, content, kept_mode);
}

Result<void> replace_file_at(const PathAt& where, std::string_view content,
                             std::optional<mode_t> exact_mode) {
  std::expected<TemporaryFile, int> temporary = TemporaryFile::create(where, content, exact_mode);
  std::expected<void, int> done =
      temporary ? temporary->rename_over(where) : Errno(temporary.error());
  // A directory that takes no new files still lets its writable file be rewritten.
  if (!temporary && (done.error() == EACCES || done.error() == EPERM || done.error() == EROFS)) {
    if (const std::expected<struct stat, int> st = where.status(); st && S_ISREG(st->st_mode)) {
      done = overwrite_in_place(where, content, exact_mode);
    }
  }
  if (!done) return fail_errno(done.error());
  return {};
}

Result<bool> create_file_exclusively(const PathAt& where, std::string_view content,
                                     mode_t exact_mode) {
  std::expected<TemporaryFile, int> temporary = TemporaryFile::create(where, content, exact_mode);
  if (!temporary) return fail_errno(temporary.error());
  std::expected<bool, int> linked = temporary->link_as_new(where);
  // Any failure but EEXIST: where hard links are not supported vfat says EPERM, others
  // EOPNOTSUPP, ENOSYS or EXDEV; the exclusive create then reports whatever else is wrong.
  if (!linked) linked = create_exclusively_under_lock(where, content, exact_mode);
  if (!linked) return fail_errno(linked.error());
  return *linked;
}

Result<bool> remove_file(const std::string& path) {
  const std::expected<PathAt, int> where = locate(path, LastLink::kKeep);
  if (!where) return where.error() == ENOENT ? Result<bool>(false) : fail_errno(where.error());
  if (::unlinkat(where->dir(), where->name().c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  // unlink says EISDIR on Linux but EPERM elsewhere; a directory is named as one.
  return fail_errno(errno);
}

Result<FileTail> read_file_tail(const std::string& path, std::size_t max_bytes) {
  const std::expected<PathAt, int> where = locate(path, LastLink::kFollow);
  if (!where && where.error() == ENOENT) return FileTail{};
  if (!where) return fail_errno(where.error());
  const std::expected<UniqueFd, int> fd = open_regular_file(*where, O_RDONLY);
  if (!fd && fd.error() == ENOENT) return FileTail{};
  if (!fd) return fail_errno(fd.error());
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return fail_errno(errno);
  // The end as it was when the file was opened: lines added since are not waited for.
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t want = std::min(size, max_bytes);
  std::string bytes(want, '\0');
  std::size_t have = 0;
  while (have < want) {
    const ssize_t got = ::pread(fd->get(), bytes.data() + have, want - have,
                                static_cast<off_t>(size - want + have));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail_errno(errno);
    if (got == 0) break;  // cut short meanwhile
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return FileTail{std::move(bytes), want == size};
}

}  // namespace kestrovin
